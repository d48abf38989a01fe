// The hole-punching (DCUtR) message: CONNECT with the addresses a peer is seen at, and SYNC,
// the signal to dial. Length-prefixed protobuf on a /libp2p/dcutr stream.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "common/strings.h"
#include "p2p/libp2p/multiaddr.h"

namespace kiv::p2p {

inline constexpr std::string_view kDcutrProtocol = "/libp2p/dcutr";
inline constexpr size_t kMaxDcutrMessageSize = 4096;

struct HolePunchMessage {
  enum class Type : uint32_t { kConnect = 100, kSync = 300 };
  Type type = Type::kConnect;
  std::vector<Multiaddr> addrs;  // ObsAddrs; those that do not decode are dropped
};

Bytes EncodeHolePunch(const HolePunchMessage& m);
Result<HolePunchMessage> DecodeHolePunch(std::span<const uint8_t> data);

}  // namespace kiv::p2p
