// The multiaddr protocols this node can read and write: code, name and how the value is kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/status.h"
#include "common/strings.h"

namespace kiv::p2p {

enum class ValueKind : uint8_t {
  kNone,      // no value (p2p-circuit, tls, ...)
  kIp4,       // 4 bytes
  kIp6,       // 16 bytes
  kPort,      // 2 bytes, big-endian
  kHostName,  // varint length + UTF-8 name (dns*, sni)
  kPeerId,    // varint length + multihash, shown in base58btc
};

struct MultiaddrProtocol {
  uint64_t code;
  std::string_view name;
  ValueKind kind;
};

namespace proto {
inline constexpr uint64_t kIp4 = 4;
inline constexpr uint64_t kTcp = 6;
inline constexpr uint64_t kIp6 = 41;
inline constexpr uint64_t kDns = 53;
inline constexpr uint64_t kDns4 = 54;
inline constexpr uint64_t kDns6 = 55;
inline constexpr uint64_t kDnsaddr = 56;
inline constexpr uint64_t kUdp = 273;
inline constexpr uint64_t kP2pCircuit = 290;
inline constexpr uint64_t kP2p = 421;
}  // namespace proto

// "ipfs" is read as the p2p protocol; names and codes not in the table give no entry.
const MultiaddrProtocol* ProtocolByName(std::string_view name);
const MultiaddrProtocol* ProtocolByCode(uint64_t code);

// The value text to binary and back; errors say what is wrong with the value.
Result<Bytes> ValueFromText(const MultiaddrProtocol& p, std::string_view text);
Result<std::string> ValueToText(const MultiaddrProtocol& p, std::span<const uint8_t> value);

}  // namespace kiv::p2p
