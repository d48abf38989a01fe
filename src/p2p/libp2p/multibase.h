// Multibase text: one prefix character naming the base, then the encoded bytes. Only the bases
// peer IDs are written in are known: base32 lower/upper without padding ('b', 'B'),
// base58btc ('z') and lower-case hex ('f').
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"
#include "common/strings.h"

namespace kiv::p2p {

// RFC 4648 base32, lower case, no padding, with the 'b' prefix.
std::string MultibaseBase32Encode(const Bytes& data);
Result<Bytes> MultibaseDecode(std::string_view text);

}  // namespace kiv::p2p
