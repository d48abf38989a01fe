/*
 * Builds the route context from the runtime and the configuration, then starts the server with the
 * API routes installed first and any `extra` routes after them.
 */
#include "api/api_server.h"

#include "api/api_routes.h"
#include "common/config.h"
#include "kiv/runtime.h"

namespace kiv::api {

Status StartApiServer(indexer::Runtime& runtime, const RouteInstaller& extra,
                      const ServerOptions& options,
                      const std::function<void(Server&)>& on_serving) {
  const WebConfig& web = Config().Web;
  ApiContext ctx{&runtime.pebble(), &runtime, web.Host, web.MaxPageSize, Config().AdminToken};
  auto install = [ctx, extra](ApiRoutes& routes) {
    InstallApiRoutes(routes, ctx);
    if (extra) extra(routes);
  };
  // The caller's options pass through except these two limits, which always come from the
  // configuration.
  ServerOptions served = options;
  served.max_conns_per_addr = static_cast<size_t>(web.MaxConnsPerAddr);
  served.request_line_timeout = std::chrono::seconds(web.RequestLineTimeoutSeconds);
  return Start(web, install, served, on_serving);
}

}  // namespace kiv::api
