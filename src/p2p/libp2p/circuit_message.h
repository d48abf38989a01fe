// The circuit relay v2 messages: HopMessage between a client and the relay (reserve a slot,
// connect through it) and StopMessage from the relay to the peer a connection is for.
// Length-prefixed protobuf on the hop and stop streams.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "common/strings.h"
#include "p2p/libp2p/multiaddr.h"

namespace kiv::p2p {

inline constexpr std::string_view kRelayHopProtocol = "/libp2p/circuit/relay/0.2.0/hop";
inline constexpr std::string_view kRelayStopProtocol = "/libp2p/circuit/relay/0.2.0/stop";
inline constexpr size_t kMaxCircuitMessageSize = 4096;

enum class CircuitStatus : uint32_t {
  kUnused = 0,
  kOk = 100,
  kReservationRefused = 200,
  kResourceLimitExceeded = 201,
  kPermissionDenied = 202,
  kConnectionFailed = 203,
  kNoReservation = 204,
  kMalformedMessage = 400,
  kUnexpectedMessage = 401,
};

struct CircuitPeer {
  Bytes id;  // a peer ID multihash
  std::vector<Multiaddr> addrs;
};

struct CircuitReservation {
  uint64_t expire = 0;  // Unix seconds
  std::vector<Multiaddr> addrs;  // the relay's, with its /p2p but without /p2p-circuit
  Bytes voucher;
};

// What the relay allows a relayed connection; 0 in a field means no limit of that kind.
struct CircuitLimit {
  uint32_t duration_s = 0;
  uint64_t data = 0;  // bytes in each direction
};

struct HopMessage {
  enum class Type : uint32_t { kReserve = 0, kConnect = 1, kStatus = 2 };
  Type type = Type::kReserve;
  std::optional<CircuitPeer> peer;
  std::optional<CircuitReservation> reservation;
  std::optional<CircuitLimit> limit;
  std::optional<CircuitStatus> status;
};

struct StopMessage {
  enum class Type : uint32_t { kConnect = 0, kStatus = 1 };
  Type type = Type::kConnect;
  std::optional<CircuitPeer> peer;
  std::optional<CircuitLimit> limit;
  std::optional<CircuitStatus> status;
};

Bytes EncodeHop(const HopMessage& m);
Result<HopMessage> DecodeHop(std::span<const uint8_t> data);
Bytes EncodeStop(const StopMessage& m);
Result<StopMessage> DecodeStop(std::span<const uint8_t> data);

}  // namespace kiv::p2p
