// Signed pubsub messages: the author signs "libp2p-pubsub:" followed by the message's protobuf
// without its signature and key fields, and every receiver checks that signature against the
// key of the peer id in `from` before the message is delivered or relayed.
#pragma once

#include <cstdint>
#include <string>

#include "common/status.h"
#include "p2p/libp2p/ed25519.h"
#include "p2p/libp2p/gossip_rpc.h"
#include "p2p/libp2p/peer_id.h"

namespace kiv::p2p {

inline constexpr size_t kGossipSeqnoSize = 8;

// A sealed message from the key's peer id. The key field is left out: the identity multihash
// of an Ed25519 peer id already carries the public key.
Result<GossipMessage> SignGossipMessage(const Ed25519PrivateKey& key, std::string topic,
                                        std::string data, uint64_t seqno);

// The author when `from`, `seqno` and `signature` are present and the signature is the
// author's over the message as received (fields unknown to us included).
Result<PeerId> VerifyGossipMessage(const GossipMessage& m);

// The default message id: the author's peer id bytes followed by the seqno.
inline std::string GossipMessageId(const GossipMessage& m) {
  return m.from + m.seqno;
}

}  // namespace kiv::p2p
