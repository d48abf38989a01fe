// Protocol negotiation with multistream-select 1.0: both sides send the /multistream/1.0.0
// header, the dialer proposes protocols one at a time, the listener echoes the one it accepts
// or answers "na" (and lists what it speaks when asked with "ls").
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "p2p/libp2p/byte_stream.h"

namespace kiv::p2p {

inline constexpr std::string_view kMultistreamProtocol = "/multistream/1.0.0";
// Protocol ids are short; anything longer is refused before it is read.
inline constexpr size_t kMaxMultistreamMessage = 1024;

// Dialer side. Sends the header together with the first proposal, then tries each protocol in
// order until one is accepted and returns it. Every protocol refused is an Unavailable error.
Awaitable<Result<std::string>> SelectProtocol(ByteStream& stream,
                                              std::span<const std::string> protocols);

// Listener side. Answers proposals until one of `supported` is named and returns it.
Awaitable<Result<std::string>> AnswerProtocol(ByteStream& stream,
                                              std::span<const std::string> supported);

}  // namespace kiv::p2p
