#include "api/docs/swagger.h"

#include "api/static_files.h"

namespace kiv::api::docs {

void InstallSwagger(Router& router) {
  // The page is small and changes with the binary: always revalidate it.
  Handler files = EmbeddedDirHandler("swagger/", "any", "no-cache");
  router.Get("/swagger/*any", [files](const Request& req) {
    if (req.Param("any").empty()) {
      Response r(301);
      r.SetHeader("Location", "/swagger/index.html");
      return r;
    }
    return files(req);
  });
}

}  // namespace kiv::api::docs
