/*
 * Encodes and decodes the Identify protobuf. Optional fields are written only when set and
 * repeated fields once per entry, in field-number order. Decoding reads only length-delimited
 * fields and ignores the rest.
 */
#include "p2p/libp2p/identify_message.h"

#include "p2p/libp2p/protobuf_wire.h"

namespace kiv::p2p {
namespace {

enum Field : uint32_t {
  kPublicKey = 1,
  kListenAddrs = 2,
  kProtocols = 3,
  kObservedAddr = 4,
  kProtocolVersion = 5,
  kAgentVersion = 6,
};

std::string Text(std::span<const uint8_t> b) {
  return std::string(b.begin(), b.end());
}

}  // namespace

Bytes EncodeIdentify(const IdentifyMessage& m) {
  Bytes out;
  if (m.public_key) pb::AppendBytesField(out, kPublicKey, *m.public_key);
  for (const Multiaddr& a : m.listen_addrs) pb::AppendBytesField(out, kListenAddrs, a.ToBytes());
  for (const std::string& p : m.protocols) pb::AppendStringField(out, kProtocols, p);
  if (m.observed_addr) pb::AppendBytesField(out, kObservedAddr, m.observed_addr->ToBytes());
  if (m.protocol_version) pb::AppendStringField(out, kProtocolVersion, *m.protocol_version);
  if (m.agent_version) pb::AppendStringField(out, kAgentVersion, *m.agent_version);
  return out;
}

Result<IdentifyMessage> DecodeIdentify(std::span<const uint8_t> data) {
  IdentifyMessage m;
  pb::Reader reader(data);
  while (!reader.done()) {
    auto f = reader.Next();
    if (!f.ok()) return f.status().Wrap("identify");
    // Any field not sent as bytes is skipped, even under a known number.
    if (f->type != pb::WireType::kBytes) continue;
    switch (f->number) {
      case kPublicKey:
        // A repeated public key field replaces the earlier one.
        m.public_key = Bytes(f->bytes.begin(), f->bytes.end());
        break;
      case kListenAddrs: {
        // Set even when the address fails to decode, so "present but empty" stays distinct from
        // "absent".
        m.has_listen_addrs = true;
        auto a = Multiaddr::FromBytes(f->bytes);
        if (a.ok()) m.listen_addrs.push_back(std::move(a).value());
        break;
      }
      case kProtocols:
        m.has_protocols = true;
        // Text copies the bytes as they are, with no UTF-8 check.
        m.protocols.push_back(Text(f->bytes));
        break;
      case kObservedAddr: {
        auto a = Multiaddr::FromBytes(f->bytes);
        // The last decodable observed address wins. An undecodable one leaves the earlier value.
        if (a.ok()) m.observed_addr = std::move(a).value();
        break;
      }
      case kProtocolVersion:
        m.protocol_version = Text(f->bytes);
        break;
      case kAgentVersion:
        m.agent_version = Text(f->bytes);
        break;
      default:
        break;  // signed peer records and later fields
    }
  }
  return m;
}

}  // namespace kiv::p2p
