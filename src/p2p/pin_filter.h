// Which announced PINs a node takes: its block lists first, then its sync mode.
#pragma once

#include <string_view>

#include "p2p/pin_announcement.h"
#include "p2p/sync_config.h"

namespace kiv::p2p {

// Shell-style matching of a whole path: "*" is any run of characters other than "/", "?" one
// such character, "[...]" a class ("[^...]" negated, "a-z" ranges) and "\\" quotes the next
// character. A malformed pattern matches nothing.
bool PathPatternMatch(std::string_view pattern, std::string_view path);

// The address is on the block list, or a blocked path pattern matches the path.
bool isBlocked(const PinAnnouncement& ann, const P2PSyncConfig& cfg);
// The address is listed, or a selective path matches the path or, holding no "*", begins it.
bool isInSelectiveList(const PinAnnouncement& ann, const P2PSyncConfig& cfg);
// Blocked PINs never; then "full" all, "self" our own addresses, "selective" the lists, and
// any other mode (names compared exactly, the empty one included) nothing.
bool ShouldSync(const PinAnnouncement& ann, const P2PSyncConfig& cfg);

}  // namespace kiv::p2p
