/*
 * Registers the whole JSON API and the explorer in one pass: each installer below adds its routes
 * to the groups or the router held in `routes`, every one reading the same context.
 */
#include "api/api_routes.h"

#include "api/explorer/explorer_routes.h"
#include "api/routes/installers.h"

namespace kiv::api {

void InstallApiRoutes(ApiRoutes& routes, const ApiContext& ctx) {
  routes::InstallPinRoutes(routes, ctx);
  routes::InstallProfileRoutes(routes, ctx);
  routes::InstallNotifcationRoutes(routes, ctx);
  routes::InstallBlockFileRoutes(routes, ctx);
  routes::InstallContentRoutes(routes, ctx);
  routes::InstallDebugRoutes(routes, ctx);
  routes::InstallP2PRoutes(routes, ctx);
  routes::InstallVyn20Routes(routes, ctx);
  routes::InstallMetricsRoutes(routes, ctx);
  routes::InstallAdminRoutes(routes, ctx);
  explorer::InstallExplorerRoutes(routes, ctx);
}

}  // namespace kiv::api
