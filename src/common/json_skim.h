// A walk over the members of one JSON object that builds no document: each member's key and
// the raw text of its value. Readers that want a few members of a large record take only
// those; the values they skip (Base64 bodies, long texts) are passed over by a byte search.
#pragma once

#include <string_view>
#include <vector>

namespace kiv::json {

struct MemberText {
  std::string_view key;    // as written; the walk refuses keys with escapes
  std::string_view value;  // the value's whole text: "…" with its quotes, a number, {…}, […]
};

// Fills `members` with the members of the object `text`, in order. False when the text is not
// an object the walk can take: a syntax error, a key with an escape, or anything after the
// object but white space. Skipped values are delimited, not validated: a caller that must
// refuse malformed text parses it fully instead.
bool SkimObject(std::string_view text, std::vector<MemberText>& members);

}  // namespace kiv::json
