// The entry of the HTTP server: builds the routes and serves until the process ends.
#pragma once

#include <functional>

#include "api/router.h"
#include "api/server.h"
#include "common/config.h"
#include "common/status.h"

namespace kiv::api {

// What a route installer mounts its routes on. Both groups carry the API's CORS layer.
struct ApiRoutes {
  Router& router;
  RouteGroup api;     // "/api"
  RouteGroup api_v1;  // "/api/v1"
};
using RouteInstaller = std::function<void(ApiRoutes&)>;

// The global layers (CORS; the recovery of failing handlers is built into the router), the
// core routes, the two API groups, then whatever `install` adds.
void BuildRoutes(Router& router, const RouteInstaller& install);

// Logs "Server Start <port>", then serves on `web.Port` (TLS when both `web.PemFile` and
// `web.KeyFile` are set) and blocks while serving. When serving cannot start, logs
// "Server Start failed: <error>" and returns the error. `on_serving`, when given, is called
// once the server listens (tests use it to find the server and stop it).
Status Start(const WebConfig& web, const RouteInstaller& install, const ServerOptions& options = {},
             const std::function<void(Server&)>& on_serving = nullptr);

}  // namespace kiv::api
