// The display helpers of the explorer pages: short identities and addresses, times, PoP levels
// and outpoints, and the text and link forms every stored value passes through before a
// template sees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::api::explorer {

// The first 6 characters; "" when the text has 5 or fewer.
std::string formatRootId(std::string_view text);
// First 6 characters, "...", last 3; "" when shorter than 6.
std::string formatAddress(std::string_view text);
// Local time as "YYYY-MM-DD hh:mm:ss".
std::string formatTime(int64_t unix_seconds);
// "--" for a PoP that reaches no level, otherwise "Lv<level>".
std::string popLevelCount(std::string_view chain, std::string_view pop);
// The first 8 characters of the PoP after the level cut (all of it when shorter), then "...".
std::string popStrShow(std::string_view chain, std::string_view pop);
// The txid part of "<txid>:<vout>"; "erro" unless the text splits into exactly two parts.
std::string outpointToTxId(std::string_view outpoint);
int64_t add(int64_t a, int64_t b, int64_t c);

// Stored and peer-supplied bytes as UTF-8 text: each ill-formed part becomes U+FFFD, so a
// summary cut inside a character still shows as text.
std::string DisplayText(std::string_view bytes);
// The text as one URL path segment: everything but unreserved characters percent-encoded, so
// an id can never leave the path it is put under.
std::string PathSegment(std::string_view text);

// Content types the list pages show as pictures.
bool IsListImageType(std::string_view type, bool with_gif);

}  // namespace kiv::api::explorer
