// The hex SHA-256 digests that name identities, paths and PoP inputs.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

// Lower-case hex SHA-256 of the text's bytes (64 characters, also for the empty text).
// Identities are the digest of an address; path keys are the digest of a path.
std::string GetZorbitByAddress(std::string_view text);

// Lower-case hex SHA-256 of the bytes of a followed by those of b.
std::string CalculateHash(std::string_view a, std::string_view b);

}  // namespace kiv
