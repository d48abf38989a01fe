// The identities presence speaks of: global identity addresses in one canonical text form.
// They are claims a peer makes about itself; nothing here proves them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::p2p {

// Longer texts are not identities: the longest address form (a 15-key multisig) stays well
// below this.
inline constexpr size_t kMaxPresenceIdentityLength = 1024;

// Trimmed and lower-cased; none unless it has the head of a global identity address ("id",
// a version letter of p, q, r, t, y or z, then "1"), is at most kMaxPresenceIdentityLength
// long and holds only ASCII letters and digits.
std::optional<std::string> canonicalPresenceGlobalZorbit(std::string_view text);

// Canonical forms of `list`, invalid ones dropped, each once, sorted ascending.
std::vector<std::string> canonicalizePresenceGlobalZorbits(const std::vector<std::string>& list);

}  // namespace kiv::p2p
