/*
 * Renders the explorer's mustache templates from the embedded web files. A page is looked up under
 * template/, every .html under template/public/ is offered to it as a partial, and the HTML goes
 * out with the page security headers. A missing or failing template is logged and answered with
 * the plain text "fail".
 */
#include "api/explorer/page_render.h"

#include <exception>

#include "api/embedded.h"
#include "common/log.h"

namespace kiv::api::explorer {
namespace {

constexpr std::string_view kTemplateDir = "template/";
constexpr std::string_view kPartialDir = "template/public/";
// Scripts, styles, images and connections come only from this server (images also as data: URLs);
// pages cannot be framed or submit forms elsewhere, and have no base URL override.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

const EmbeddedFile* Template(std::string_view name) {
  return FindWebFile(std::string(kTemplateDir) + std::string(name));
}

// Every shared part as a partial named "public/<file name without .html>".
PageData WithPartials(const PageData& data) {
  PageData root = data;
  for (const EmbeddedFile& f : EmbeddedWebFiles()) {
    if (!f.path.starts_with(kPartialDir) || !f.path.ends_with(".html")) continue;
    // Example: "template/public/header.html" becomes the partial "public/header".
    std::string_view name = f.path.substr(kTemplateDir.size());
    name.remove_suffix(5);
    const std::string text(f.data);
    root.set(std::string(name), kainjow::mustache::partial([text] { return text; }));
  }
  return root;
}

}  // namespace

Result<std::string> RenderPage(std::string_view name, const PageData& data) {
  const EmbeddedFile* file = Template(name);
  // A name with no embedded template is NotFound, which PageAnswer logs like any other failure.
  if (file == nullptr) return Status::NotFound("no template " + std::string(name));
  return RenderText(name, std::string(file->data), data);
}

Result<std::string> RenderText(std::string_view name, const std::string& text,
                               const PageData& data) {
  try {
    kainjow::mustache::mustache tmpl{text};
    if (!tmpl.is_valid()) {
      return Status::InvalidArgument(std::string(name) + ": " + tmpl.error_message());
    }
    std::string out = tmpl.render(WithPartials(data));
    // A partial that fails to parse stops the rendering and leaves its error here.
    if (!tmpl.is_valid()) {
      return Status::InvalidArgument(std::string(name) + ": " + tmpl.error_message());
    }
    return out;
  } catch (const std::exception& e) {
    return Status::Error(std::string(name) + ": " + e.what());
  }
}

void SetPageHeaders(Response& r) {
  r.SetHeader("X-Content-Type-Options", "nosniff");
  r.SetHeader("Content-Security-Policy", kPolicy);
  r.SetHeader("Referrer-Policy", "no-referrer");
}

Response FailAnswer() {
  Response r = Response::Text("fail");
  SetPageHeaders(r);
  return r;
}

Response PageAnswer(std::string_view name, const PageData& data) {
  Result<std::string> html = RenderPage(name, data);
  if (!html.ok()) {
    log::Printf("[ERROR] explorer page %s: %s", std::string(name).c_str(),
                html.status().message().c_str());
    return FailAnswer();
  }
  Response r = Response::Html(std::move(*html));
  SetPageHeaders(r);
  return r;
}

}  // namespace kiv::api::explorer
