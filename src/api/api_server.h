// The HTTP server of a running node: the core routes and the JSON API over the runtime's
// stores, served on the [web] section's port.
#pragma once

#include <functional>

#include "api/server.h"
#include "api/start.h"
#include "common/status.h"

namespace kiv::indexer {
class Runtime;
}

namespace kiv::api {

// Serves the core routes, the API routes over `runtime`'s stores (links built from the
// configured [web] host) and whatever `extra` installs, on Config().Web (TLS when pemFile and
// keyFile are both set). Blocks while the server runs, so the caller gives it a thread of its
// own; returns the error when serving cannot start (after logging "Server Start failed: ...").
// Call it after the stores are open.
Status StartApiServer(indexer::Runtime& runtime, const RouteInstaller& extra = {},
                      const ServerOptions& options = {},
                      const std::function<void(Server&)>& on_serving = nullptr);

}  // namespace kiv::api
