/*
 * Holds the fixed table of multiaddr protocols this node knows and converts each protocol's value
 * between text and bytes according to its ValueKind. Lookups by name or code scan the table and
 * hand out pointers into it; the table is static, so those pointers stay valid and
 * MultiaddrComponent can keep one. ValueFromText serves text parsing, ValueToText serves both
 * display and checking of binary input, and they report InvalidArgument for bad text and
 * Corruption for bad bytes.
 */
#include "p2p/libp2p/multiaddr_protocols.h"

#include <arpa/inet.h>

#include <array>

#include "p2p/libp2p/peer_id.h"

namespace kiv::p2p {
namespace {

// Lookups scan in table order and return the first match, so each name and code must appear only
// once.
constexpr std::array kProtocols = {
    MultiaddrProtocol{proto::kIp4, "ip4", ValueKind::kIp4},
    MultiaddrProtocol{proto::kTcp, "tcp", ValueKind::kPort},
    MultiaddrProtocol{proto::kUdp, "udp", ValueKind::kPort},
    MultiaddrProtocol{proto::kIp6, "ip6", ValueKind::kIp6},
    MultiaddrProtocol{proto::kDns, "dns", ValueKind::kHostName},
    MultiaddrProtocol{proto::kDns4, "dns4", ValueKind::kHostName},
    MultiaddrProtocol{proto::kDns6, "dns6", ValueKind::kHostName},
    MultiaddrProtocol{proto::kDnsaddr, "dnsaddr", ValueKind::kHostName},
    MultiaddrProtocol{proto::kP2p, "p2p", ValueKind::kPeerId},
    MultiaddrProtocol{proto::kP2pCircuit, "p2p-circuit", ValueKind::kNone},
    MultiaddrProtocol{448, "tls", ValueKind::kNone},
    MultiaddrProtocol{449, "sni", ValueKind::kHostName},
    MultiaddrProtocol{454, "noise", ValueKind::kNone},
    MultiaddrProtocol{460, "quic", ValueKind::kNone},
    MultiaddrProtocol{461, "quic-v1", ValueKind::kNone},
    MultiaddrProtocol{465, "webtransport", ValueKind::kNone},
    MultiaddrProtocol{477, "ws", ValueKind::kNone},
    MultiaddrProtocol{478, "wss", ValueKind::kNone},
    MultiaddrProtocol{480, "http", ValueKind::kNone},
    MultiaddrProtocol{280, "webrtc-direct", ValueKind::kNone},
    MultiaddrProtocol{281, "webrtc", ValueKind::kNone},
};

Status BadValue(const MultiaddrProtocol& p, std::string_view text, std::string_view why) {
  return Status::InvalidArgument("invalid value \"" + std::string(text) + "\" for protocol " +
                                 std::string(p.name) + ": " + std::string(why));
}

Status BadBytes(const MultiaddrProtocol& p, std::string_view why) {
  return Status::Corruption("invalid " + std::string(p.name) + " value: " + std::string(why));
}

}  // namespace

const MultiaddrProtocol* ProtocolByName(std::string_view name) {
  // ipfs is taken as an alias of p2p, so it parses to the same entry and prints back as p2p.
  if (name == "ipfs") name = "p2p";
  for (const auto& p : kProtocols) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

const MultiaddrProtocol* ProtocolByCode(uint64_t code) {
  for (const auto& p : kProtocols) {
    if (p.code == code) return &p;
  }
  return nullptr;
}

Result<Bytes> ValueFromText(const MultiaddrProtocol& p, std::string_view text) {
  switch (p.kind) {
    case ValueKind::kNone:
      return Bytes{};
    case ValueKind::kIp4:
    case ValueKind::kIp6: {
      const bool v4 = p.kind == ValueKind::kIp4;
      Bytes out(v4 ? 4 : 16);
      // Copied into a std::string because inet_pton needs a NUL-terminated string, which a
      // string_view does not promise.
      const std::string s(text);
      if (inet_pton(v4 ? AF_INET : AF_INET6, s.c_str(), out.data()) != 1) {
        return BadValue(p, text, v4 ? "not an IPv4 address" : "not an IPv6 address");
      }
      return out;
    }
    case ValueKind::kPort: {
      // At most five digits keeps the arithmetic below from overflowing; the range check then
      // rejects 65536 to 99999. Example: "4001" becomes bytes 0x0F 0xA1.
      if (text.empty() || text.size() > 5 ||
          text.find_first_not_of("0123456789") != std::string_view::npos) {
        return BadValue(p, text, "not a port number");
      }
      unsigned port = 0;
      for (char c : text) port = port * 10 + static_cast<unsigned>(c - '0');
      if (port > 65535) return BadValue(p, text, "port out of range");
      return Bytes{static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    }
    case ValueKind::kHostName:
      if (text.empty()) return BadValue(p, text, "empty name");
      // Stored as the raw characters without a length; ToBytes adds the varint length.
      return Bytes(text.begin(), text.end());
    case ValueKind::kPeerId: {
      auto id = PeerId::Parse(text);
      if (!id.ok()) return BadValue(p, text, id.status().message());
      // Stored as the peer ID's binary bytes, not its text.
      return id->bytes();
    }
  }
  // Reached only if p.kind holds a value outside the enum.
  return Status::Error("unreachable");
}

Result<std::string> ValueToText(const MultiaddrProtocol& p, std::span<const uint8_t> value) {
  switch (p.kind) {
    case ValueKind::kNone:
      if (!value.empty()) return BadBytes(p, "unexpected value");
      return std::string();
    case ValueKind::kIp4:
    case ValueKind::kIp6: {
      const bool v4 = p.kind == ValueKind::kIp4;
      if (value.size() != (v4 ? 4u : 16u)) return BadBytes(p, "wrong address size");
      // INET6_ADDRSTRLEN is long enough for the text of either address family.
      char buf[INET6_ADDRSTRLEN];
      inet_ntop(v4 ? AF_INET : AF_INET6, value.data(), buf, sizeof buf);
      return std::string(buf);
    }
    case ValueKind::kPort:
      if (value.size() != 2) return BadBytes(p, "port must be 2 bytes");
      // Big-endian: bytes 0x0F 0xA1 print as 4001.
      return std::to_string(value[0] << 8 | value[1]);
    case ValueKind::kHostName: {
      std::string name(value.begin(), value.end());
      // A name containing '/' would split into extra parts in the text form, so binary input
      // carrying one is rejected, as are empty names.
      if (name.empty() || name.find('/') != std::string::npos) {
        return BadBytes(p, "bad name");
      }
      return name;
    }
    case ValueKind::kPeerId: {
      auto id = PeerId::FromBytes(value);
      if (!id.ok()) return BadBytes(p, id.status().message());
      return id->ToString();
    }
  }
  return Status::Error("unreachable");
}

}  // namespace kiv::p2p
