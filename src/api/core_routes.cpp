#include "api/core_routes.h"

#include <rapidjson/document.h>

#include "api/docs/swagger.h"
#include "api/static_files.h"

namespace kiv::api {

void InstallCoreRoutes(Router& router) {
  router.Get("/health", [](const Request&) {
    rapidjson::Document doc(rapidjson::kObjectType);
    doc.AddMember("status", "ok", doc.GetAllocator());
    doc.AddMember("version", rapidjson::StringRef(KIV_VERSION), doc.GetAllocator());
    return Response::Json(doc);
  });
  // Asset names carry no version, so browsers revalidate them after an hour.
  router.Get("/assets/*filepath",
             EmbeddedDirHandler("static/", "filepath", "public, max-age=3600"));
  docs::InstallSwagger(router);
}

}  // namespace kiv::api
