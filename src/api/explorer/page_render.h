// Explorer pages rendered from the templates embedded under web/template: "home/<page>.html"
// with the shared parts of "public/" as partials ({{> public/head}}). A page is rendered whole
// into a buffer before anything is answered, so a failing template never leaves half a page.
#pragma once

#include <kainjow/mustache.hpp>

#include <string>
#include <string_view>

#include "api/http.h"
#include "common/status.h"

namespace kiv::api::explorer {

using PageData = kainjow::mustache::data;
using PageList = kainjow::mustache::list;

// The page `name` ("home/index.html") rendered with `data`; an error when the template or one
// of its partials is missing or malformed.
Result<std::string> RenderPage(std::string_view name, const PageData& data);
// The same for a template text; `name` only labels the error.
Result<std::string> RenderText(std::string_view name, const std::string& text,
                               const PageData& data);

// The rendered page as HTML, or the plain text "fail" when it does not render.
Response PageAnswer(std::string_view name, const PageData& data);
// The plain text "fail" every explorer route answers for what it cannot show.
Response FailAnswer();

// Headers of every explorer answer: no type sniffing, and scripts, styles and pictures only
// from this node (pictures also from data: URLs), so stored text can never run as script.
void SetPageHeaders(Response& r);

}  // namespace kiv::api::explorer
