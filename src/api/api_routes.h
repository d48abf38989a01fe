// The node's JSON API, content, stream and debug routes.
#pragma once

#include "api/api_context.h"
#include "api/start.h"

namespace kiv::api {

// Registers the API routes on the groups BuildRoutes made: PIN, mempool, path and identity
// lists, profiles and notifications under /api (and the profile routes under /api/v1), and
// /content, /stream and /debug and the explorer pages on the router itself.
void InstallApiRoutes(ApiRoutes& routes, const ApiContext& ctx);

}  // namespace kiv::api
