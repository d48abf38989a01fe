// The AutoNAT v1 message: a request that the peer dial us back at the addresses we list, and
// its answer. Length-prefixed protobuf on a /libp2p/autonat/1.0.0 stream.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "common/strings.h"
#include "p2p/libp2p/multiaddr.h"

namespace kiv::p2p {

inline constexpr std::string_view kAutonatProtocol = "/libp2p/autonat/1.0.0";
inline constexpr size_t kMaxAutonatMessageSize = 8192;

enum class AutonatStatus : uint32_t {
  kOk = 0,
  kDialError = 100,
  kDialRefused = 101,
  kBadRequest = 200,
  kInternalError = 300,
};

struct AutonatDial {
  Bytes peer_id;  // the multihash of the peer asking
  std::vector<Multiaddr> addrs;
};

struct AutonatResponse {
  AutonatStatus status = AutonatStatus::kInternalError;
  std::string status_text;
  std::optional<Multiaddr> addr;  // the address dialled
};

struct AutonatMessage {
  enum class Type : uint32_t { kDial = 0, kDialResponse = 1 };
  Type type = Type::kDial;
  std::optional<AutonatDial> dial;
  std::optional<AutonatResponse> response;
  // Addresses in the request that did not decode; they are not dialled, but a request made
  // only of them is a bad request rather than an empty one.
  size_t undecoded_addrs = 0;
};

Bytes EncodeAutonat(const AutonatMessage& m);
Result<AutonatMessage> DecodeAutonat(std::span<const uint8_t> data);

}  // namespace kiv::p2p
