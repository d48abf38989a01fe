// The raw content of a PIN. Stored bodies come from anyone who writes a PIN, so they are never
// served in a form a browser would run as a page of this origin: text stays text/plain with
// sniffing off, and the only HTML answer (the video player) is built from a checked id.
#include <rapidjson/document.h>

#include "api/respond/respond.h"
#include "api/routes/installers.h"
#include "common/image_base64.h"

namespace kiv::api::routes {
namespace {

constexpr std::string_view kMp4Type = "application/mp4";

// "<64 lower-case hex>i<decimal>", the form of every PIN id.
bool IsPinId(std::string_view id) {
  if (id.size() < 66 || id[64] != 'i') return false;
  for (size_t i = 0; i < 64; ++i) {
    const char c = id[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  for (size_t i = 65; i < id.size(); ++i) {
    if (id[i] < '0' || id[i] > '9') return false;
  }
  return true;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Response NoSniff(Response r) {
  r.SetHeader("X-Content-Type-Options", "nosniff");
  return r;
}

Response Content(const Request& req, const store::PebbleData& pebble) {
  pin::PinInscription p;
  if (!pebble.GetPinById(req.Param("number"), p).ok() || p.Id.empty()) {
    return Response::JsonText(R"({"code":100,"message":"no pin found."})", 404);
  }
  const Bytes& body = pin::BytesOf(p.ContentBody);
  if (body.empty() && p.ContentLength > 0) {
    // Stored without its body (peer sync leaves large bodies behind).
    Response r(200);
    r.SetHeader("X-Kiv-Content-Status", "metadata-only");
    return r;
  }
  if (p.ContentType == kMp4Type) {
    if (!IsPinId(p.Id)) {
      Response refused = respond::ParameterError();
      refused.set_status(400);
      return NoSniff(std::move(refused));
    }
    return NoSniff(Response::Html(R"(<video controls autoplay muted src="/stream/)" +
                                  HtmlEscape(p.Id) + R"("></video>)"));
  }
  std::string text(body.begin(), body.end());
  if (Base64ImagePrefix image = IsBase64Image(text); image.ok) text.insert(0, image.prefix);
  return NoSniff(Response::Text(std::move(text)));
}

}  // namespace

void InstallContentRoutes(ApiRoutes& routes, const ApiContext& ctx) {
  routes.router.Get(
      "/content/:number",
      WithStore(
          ctx, [] { return Response::JsonText(R"({"code":100,"message":"no pin found."})", 404); },
          Content));
  // Video bytes are not streamed by this node; players get an empty answer.
  routes.router.Get("/stream/:number", [](const Request&) { return Response(200); });
}

}  // namespace kiv::api::routes
