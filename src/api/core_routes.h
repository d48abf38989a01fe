// Routes of the server itself, present whatever else is mounted: the health check, the
// explorer's embedded assets and the API documentation.
#pragma once

#include "api/router.h"

namespace kiv::api {

// GET /health: {"status":"ok","version":<build version>} (no envelope).
// GET /assets/*filepath: the embedded files of web/static.
// GET /swagger/*any: the API documentation.
void InstallCoreRoutes(Router& router);

}  // namespace kiv::api
