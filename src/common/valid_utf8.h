// Stored bytes as UTF-8 text, for pages that show chain and peer data as text.
#pragma once

#include <string>
#include <string_view>

namespace kiv::json {

// `bytes` with each maximal ill-formed part replaced by one U+FFFD and nothing escaped: the
// text a JSON reader gets back from AppendString (json_string.h), which shares the decoder.
std::string ValidUtf8(std::string_view bytes);

}  // namespace kiv::json
