/*
 * Two CORS layers. The global one leaves requests without an Origin untouched, answers preflights
 * itself and adds an allow-any-origin header to other answers. The API-group one adds its fixed
 * header set to every answer, preflight or not.
 */
#include "api/cors.h"

namespace kiv::api {
namespace {

// An empty value counts as absent, so a handler's header is kept only when it is non-empty; one
// set to "" is replaced.
void SetIfAbsent(Response& r, std::string_view name, std::string_view value) {
  if (r.HeaderValue(name).empty()) r.SetHeader(name, value);
}

}  // namespace

Middleware GlobalCors() {
  return [](const Request& req, const Handler& next) {
    // Requests without an Origin pass straight through, with no CORS headers added by this layer.
    if (!req.HasHeader("Origin")) return next(req);
    if (req.method() == "OPTIONS") {
      Response r(204);
      r.SetHeader("Access-Control-Allow-Origin", "*");
      r.SetHeader("Access-Control-Allow-Methods", "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS");
      r.SetHeader("Access-Control-Allow-Headers", "Origin,Content-Length,Content-Type");
      r.SetHeader("Access-Control-Max-Age", "43200");
      return r;
    }
    Response r = next(req);
    SetIfAbsent(r, "Access-Control-Allow-Origin", "*");
    return r;
  };
}

Middleware ApiGroupCors() {
  return [](const Request& req, const Handler& next) {
    Response r = req.method() == "OPTIONS" ? Response(204) : next(req);
    SetIfAbsent(r, "Access-Control-Allow-Origin", "*");
    SetIfAbsent(r, "Access-Control-Allow-Credentials", "true");
    SetIfAbsent(r, "Access-Control-Allow-Headers", "*");
    SetIfAbsent(r, "Access-Control-Allow-Methods", "GET,HEAD,POST,PUT,DELETE,OPTIONS");
    SetIfAbsent(r, "Access-Control-Expose-Headers",
                "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers, "
                "Content-Type");
    return r;
  };
}

}  // namespace kiv::api
