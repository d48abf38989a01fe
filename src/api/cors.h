// Cross-origin layers of the HTTP server.
#pragma once

#include "api/http.h"

namespace kiv::api {

// Global layer: a request with an Origin may come from any origin; a preflight (OPTIONS with
// an Origin) is answered at once with 204, the allowed methods and request headers, and a
// 12-hour cache time.
Middleware GlobalCors();

// Layer of the /api and /api/v1 groups: the fixed set of CORS answer headers on every answer
// (a handler's own value of one of them wins); an OPTIONS request ends here with 204.
Middleware ApiGroupCors();

}  // namespace kiv::api
