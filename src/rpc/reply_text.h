// Finds a reply's text result in place. A block's answer is megabytes of hex in one JSON
// string; reading it as a document would copy it twice before it is decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <rapidjson/document.h>

namespace kiv::rpc::detail {

struct TextSpan {
  size_t offset = 0;
  size_t size = 0;
};

// Where the characters of "result" stand in the body, for the common answer only: "result" is
// the first member and a string without escapes or control characters, "error" is absent or
// null, "id" is absent or answers `id`, and the rest is well-formed JSON. nullopt for anything
// else, which the general reader then takes (and reports on).
std::optional<TextSpan> PlainTextResult(std::string_view body, uint64_t id);

// Whether a reply's "id" answers request `id` (a number, or its decimal text).
bool IdMatches(const rapidjson::Value& got, uint64_t id);

}  // namespace kiv::rpc::detail
