// Ping: the dialer sends 32 random bytes, the listener echoes them; the time until they are
// back is the round trip.
#pragma once

#include <chrono>
#include <string_view>

#include "p2p/libp2p/byte_stream.h"
#include "p2p/libp2p/host.h"

namespace kiv::p2p {

inline constexpr std::string_view kPingProtocol = "/ipfs/ping/1.0.0";
inline constexpr size_t kPingSize = 32;

// The listener side: echoes payloads until the dialer closes the stream.
Awaitable<void> ServePing(ByteStream& stream);

// One round trip on an open ping stream.
Awaitable<Result<std::chrono::nanoseconds>> PingOnce(ByteStream& stream);

// Opens a ping stream to `peer`, measures one round trip and closes it.
Awaitable<Result<std::chrono::nanoseconds>> Ping(Host& host, const PeerId& peer);

}  // namespace kiv::p2p
