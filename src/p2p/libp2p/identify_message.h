// The Identify message peers exchange about themselves: protocol and agent versions, public
// key, listen addresses, the address they see us at, and the protocols they speak.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"
#include "common/strings.h"
#include "p2p/libp2p/multiaddr.h"

namespace kiv::p2p {

inline constexpr std::string_view kIdentifyProtocolVersion = "ipfs/0.1.0";

struct IdentifyMessage {
  std::optional<std::string> protocol_version;
  std::optional<std::string> agent_version;
  std::optional<Bytes> public_key;  // the libp2p PublicKey serialisation
  std::vector<Multiaddr> listen_addrs;
  std::optional<Multiaddr> observed_addr;
  std::vector<std::string> protocols;
  // Present in the peer's message; kept only to tell a push that leaves a list out apart
  // from one that empties it.
  bool has_listen_addrs = false;
  bool has_protocols = false;
};

Bytes EncodeIdentify(const IdentifyMessage& m);

// Addresses that do not decode are skipped (a peer may speak transports we do not know);
// a message that is not valid protobuf is an error.
Result<IdentifyMessage> DecodeIdentify(std::span<const uint8_t> data);

}  // namespace kiv::p2p
