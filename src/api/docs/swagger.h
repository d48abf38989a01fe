// The API documentation: the node's OpenAPI 2.0 document (web/swagger/doc.json) and a page
// that renders it (web/swagger/index.html), both embedded and served without outside hosts.
#pragma once

#include "api/router.h"

namespace kiv::api::docs {

// Registers GET /swagger/*any: "doc.json", "index.html" and any other file of web/swagger;
// "/swagger" and "/swagger/" redirect to the page.
void InstallSwagger(Router& router);

}  // namespace kiv::api::docs
