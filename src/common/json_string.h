// The one way the node writes a byte string as a JSON string.
//
// Text taken from chain data (PIN bodies, profile fields) may be any bytes, yet a JSON text
// must be UTF-8 or strict readers reject the whole of it. Valid UTF-8 passes unchanged; each
// maximal subpart of an ill-formed sequence becomes one U+FFFD, as browsers decode such bytes:
// a lead byte followed by fewer continuation bytes than it needs (the prefix up to the first
// byte that cannot follow, or the end) is one U+FFFD, and every other byte that starts no
// valid sequence (a lone continuation byte, C0, C1, F5 to FF, the lead of an overlong form,
// of a surrogate or of a code point above U+10FFFF) is one U+FFFD by itself.
//
// Escapes: '"' and '\\' by a backslash; \b \t \n \f \r; other bytes below 0x20 as \u00XX
// (upper-case hex). Nothing else is escaped ('/' and DEL included).
#pragma once

#include <rapidjson/stringbuffer.h>

#include <string>
#include <string_view>

namespace kiv::json {

// Appends `bytes` as a JSON string, quotes included.
void AppendString(rapidjson::StringBuffer& out, std::string_view bytes);

// `bytes` as a JSON string, quotes included.
std::string QuotedString(std::string_view bytes);

}  // namespace kiv::json
