#include "api/core_routes.h"

#include "api/docs/swagger.h"
#include "api/static_files.h"
#include "common/json_string.h"

namespace kiv::api {

void InstallCoreRoutes(Router& router) {
  router.Get("/health", [](const Request&) {
    static const std::string text =
        R"({"status":"ok","version":)" + json::QuotedString(KIV_VERSION) + "}";
    return Response::JsonText(text);
  });
  // Asset names carry no version, so browsers revalidate them after an hour.
  router.Get("/assets/*filepath",
             EmbeddedDirHandler("static/", "filepath", "public, max-age=3600"));
  docs::InstallSwagger(router);
}

}  // namespace kiv::api
