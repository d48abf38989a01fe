// Identify over a stream: the answering side writes one length-prefixed message and closes
// its side; the asking side reads it and checks that the key in it is the peer's. Each side
// returns only once the other has closed too, so dropping the stream then resets nothing the
// other has yet to read.
#pragma once

#include <string_view>

#include "p2p/libp2p/byte_stream.h"
#include "p2p/libp2p/identify_message.h"
#include "p2p/libp2p/peer_id.h"

namespace kiv::p2p {

inline constexpr std::string_view kIdentifyProtocol = "/ipfs/id/1.0.0";
inline constexpr std::string_view kIdentifyPushProtocol = "/ipfs/id/push/1.0.0";
inline constexpr size_t kMaxIdentifySize = 64 * 1024;

Awaitable<Status> SendIdentify(ByteStream& stream, const IdentifyMessage& message);

// A public key that is not `peer`'s is refused.
Awaitable<Result<IdentifyMessage>> ReceiveIdentify(ByteStream& stream, const PeerId& peer);

}  // namespace kiv::p2p
