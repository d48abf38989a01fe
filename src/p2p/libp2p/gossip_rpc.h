// The pubsub RPC as it travels on "/meshsub/1.x" streams: subscription changes, published
// messages and the gossip control messages (IHAVE, IWANT, GRAFT, PRUNE), each RPC one
// varint-length-prefixed protobuf frame. Binary fields are kept in std::string.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"
#include "common/strings.h"

namespace kiv::p2p {

inline const std::string kMeshsubV11 = "/meshsub/1.1.0";
inline const std::string kMeshsubV10 = "/meshsub/1.0.0";

struct GossipMessage {
  std::string from;  // the author's peer id bytes
  std::string data;
  std::string seqno;  // 8 bytes, big-endian
  std::string topic;
  std::string signature;
  std::string key;  // the author's public key protobuf, when the peer id does not carry it
  // The message exactly as encoded on the wire, unknown fields included: signatures cover
  // these bytes, so relays forward them untouched. Filled by DecodeRpc and SealMessage.
  std::string raw;
};

struct GossipSubOpts {
  bool subscribe = false;
  std::string topic;
};

struct GossipIHave {
  std::string topic;
  std::vector<std::string> message_ids;
};

struct GossipIWant {
  std::vector<std::string> message_ids;
};

struct GossipGraft {
  std::string topic;
};

struct GossipPrunePeer {
  std::string peer_id;
  std::string signed_peer_record;
};

struct GossipPrune {
  std::string topic;
  std::vector<GossipPrunePeer> peers;
  std::optional<uint64_t> backoff_seconds;
};

struct GossipControl {
  std::vector<GossipIHave> ihave;
  std::vector<GossipIWant> iwant;
  std::vector<GossipGraft> graft;
  std::vector<GossipPrune> prune;
  bool empty() const { return ihave.empty() && iwant.empty() && graft.empty() && prune.empty(); }
};

struct GossipRpc {
  std::vector<GossipSubOpts> subscriptions;
  std::vector<GossipMessage> publish;
  GossipControl control;
  bool empty() const { return subscriptions.empty() && publish.empty() && control.empty(); }
};

inline std::span<const uint8_t> BytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The message's own fields in field order; `signature` and `key` only when `with_signature`.
std::string EncodeGossipMessage(const GossipMessage& m, bool with_signature);
// Sets `raw` from the fields.
void SealMessage(GossipMessage& m);

// Published messages are written as their `raw` bytes: seal messages built by hand first.
Bytes EncodeRpc(const GossipRpc& rpc);
Result<GossipRpc> DecodeRpc(std::span<const uint8_t> frame);

// The size EncodeRpc gives a frame holding only `m`, prefix excluded.
size_t PublishedSize(const GossipMessage& m);

}  // namespace kiv::p2p
