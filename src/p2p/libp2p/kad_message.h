// The /ipfs/kad/1.0.0 RPC message (Protocol Buffers, written by hand): one request and one
// answer per exchange, each length-prefixed on the stream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"
#include "common/strings.h"

namespace kiv::p2p {

inline constexpr const char* kKadProtocol = "/ipfs/kad/1.0.0";
// A full answer (20 peers with a few addresses each) fits many times over.
inline constexpr size_t kMaxKadMessage = 64 * 1024;

enum class KadMessageType : int32_t {
  kPutValue = 0,
  kGetValue = 1,
  kAddProvider = 2,
  kGetProviders = 3,
  kFindNode = 4,
  kPing = 5,
};

enum class KadConnection : int32_t {
  kNotConnected = 0,
  kConnected = 1,
  kCanConnect = 2,
  kCannotConnect = 3,
};

struct KadPeer {
  Bytes id;                  // binary peer ID
  std::vector<Bytes> addrs;  // binary multiaddresses
  KadConnection connection = KadConnection::kNotConnected;
  bool operator==(const KadPeer&) const = default;
};

struct KadRecord {
  Bytes key;
  Bytes value;
  std::string time_received;
  bool operator==(const KadRecord&) const = default;
};

struct KadMessage {
  KadMessageType type = KadMessageType::kPutValue;
  int32_t cluster_level = 0;
  Bytes key;
  std::optional<KadRecord> record;
  std::vector<KadPeer> closer_peers;
  std::vector<KadPeer> provider_peers;
  bool operator==(const KadMessage&) const = default;
};

Bytes EncodeKadMessage(const KadMessage& m);
// Unknown fields are skipped; a type outside the enumeration is an error.
Result<KadMessage> DecodeKadMessage(std::span<const uint8_t> data);

}  // namespace kiv::p2p
