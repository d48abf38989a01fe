#include "api/api_routes.h"

#include "api/routes/installers.h"

namespace kiv::api {

void InstallApiRoutes(ApiRoutes& routes, const ApiContext& ctx) {
  routes::InstallPinRoutes(routes, ctx);
  routes::InstallProfileRoutes(routes, ctx);
  routes::InstallNotifcationRoutes(routes, ctx);
  routes::InstallBlockFileRoutes(routes, ctx);
  routes::InstallContentRoutes(routes, ctx);
  routes::InstallDebugRoutes(routes, ctx);
}

}  // namespace kiv::api
