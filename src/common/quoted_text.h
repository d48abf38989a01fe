// Text quoted for error messages: double quotes around it, backslash escapes for quotes,
// backslashes and control bytes, and \xNN for bytes that are not UTF-8, so an address with
// stray blanks or binary garbage shows exactly what was configured.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

std::string QuotedText(std::string_view text);

}  // namespace kiv
