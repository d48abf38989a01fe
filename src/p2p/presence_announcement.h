// The presence message: which identities a node hosts, and for how long the claim holds.
// One JSON object per gossip message on the presence topic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_codec.h"
#include "common/status.h"
#include "p2p/libp2p/pubsub.h"

namespace kiv::p2p {

inline constexpr char kPresenceTopic[] = "zorbit-presence-v1";

// What one message may carry. A bigger or fuller message is refused whole, so no single
// peer can make receivers hold or relay more than this per message.
inline constexpr size_t kMaxPresencePayloadBytes = 64 * 1024;
inline constexpr size_t kMaxPresenceIdentitiesPerMessage = 1024;

inline constexpr int64_t kMinPresenceTTLSec = 1;
inline constexpr int64_t kMaxPresenceTTLSec = 120;

struct PresenceAnnouncement {
  int64_t SchemaVersion = 0;
  std::string PeerID;
  int64_t SentAt = 0;
  int64_t TTLSec = 0;
  std::string RuntimeMode;
  std::vector<std::string> GlobalZorbits;

  bool operator==(const PresenceAnnouncement&) const = default;
};

// Into 1..120; 0 and below become 1.
int64_t ClampPresenceTTL(int64_t ttl);

// The announcement a received message carries, when the message is acceptable: within the
// size and identity limits, valid JSON of the right types, and naming its signing author as
// its peer. The author is what the router verified; the neighbour that relayed the message
// is never trusted for it.
Result<PresenceAnnouncement> DecodePresenceMessage(const PubSubMessage& msg);

}  // namespace kiv::p2p

KIV_JSON_SCHEMA(kiv::p2p::PresenceAnnouncement);
