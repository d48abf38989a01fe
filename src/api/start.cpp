/*
 * Builds the router and runs one server until it is stopped. BuildRoutes puts the global CORS
 * layer and the core routes first, then the two API groups with their own CORS layer, then the
 * installer's routes. Start listens, starts the I/O threads, hands the live server to on_serving
 * and blocks in Wait.
 */
#include "api/start.h"

#include "api/core_routes.h"
#include "api/cors.h"
#include "common/log.h"

namespace kiv::api {

void BuildRoutes(Router& router, const RouteInstaller& install) {
  router.Use(GlobalCors());
  InstallCoreRoutes(router);
  ApiRoutes routes{router, router.Group("/api"), router.Group("/api/v1")};
  routes.api.Use(ApiGroupCors());
  routes.api_v1.Use(ApiGroupCors());
  if (install) install(routes);
}

Status Start(const WebConfig& web, const RouteInstaller& install, const ServerOptions& options,
             const std::function<void(Server&)>& on_serving) {
  Server server(options);
  BuildRoutes(server.router(), install);
  kiv::log::Printf("Server Start %s", web.Port.c_str());

  TlsFiles files{web.PemFile, web.KeyFile};
  // When only one of the two files is set, the server falls back to plain HTTP with a warning
  // instead of failing.
  bool tls = !web.PemFile.empty() && !web.KeyFile.empty();
  if (!tls && (!web.PemFile.empty() || !web.KeyFile.empty())) {
    kiv::log::Printf("[WARN] TLS needs both pemFile and keyFile; serving plain HTTP");
  }
  Status st = server.Listen(web.Port, tls ? &files : nullptr);
  if (st.ok()) st = server.Start();
  if (!st.ok()) {
    kiv::log::Printf("Server Start failed: %s", st.message().c_str());
    return st;
  }
  if (on_serving) on_serving(server);
  server.Wait();
  return Status::OK();
}

}  // namespace kiv::api
