/*
 * Encodes a hole-punch message as a type varint followed by repeated address fields, and decodes
 * it by walking the protobuf fields.
 */
#include "p2p/libp2p/dcutr_message.h"

#include "p2p/libp2p/protobuf_wire.h"

namespace kiv::p2p {

Bytes EncodeHolePunch(const HolePunchMessage& m) {
  Bytes out;
  pb::AppendVarintField(out, 1, static_cast<uint32_t>(m.type));
  for (const Multiaddr& a : m.addrs) pb::AppendBytesField(out, 2, a.ToBytes());
  return out;
}

Result<HolePunchMessage> DecodeHolePunch(std::span<const uint8_t> data) {
  HolePunchMessage m;
  bool typed = false;
  pb::Reader reader(data);
  while (!reader.done()) {
    auto f = reader.Next();
    if (!f.ok()) return f.status().Wrap("dcutr");
    if (f->number == 1 && f->type == pb::WireType::kVarint) {
      // Only CONNECT (100) and SYNC (300) are accepted; any other type fails the whole message.
      if (f->varint != 100 && f->varint != 300) {
        return Status::Corruption("dcutr: unknown message type " + std::to_string(f->varint));
      }
      m.type = static_cast<HolePunchMessage::Type>(f->varint);
      typed = true;
    } else if (f->number == 2 && f->type == pb::WireType::kBytes) {
      auto a = Multiaddr::FromBytes(f->bytes);
      if (a.ok()) m.addrs.push_back(std::move(a).value());
    }
  }
  // A type is required on decode even though the struct has a default, so an empty message is
  // rejected.
  if (!typed) return Status::Corruption("dcutr: the message has no type");
  return m;
}

}  // namespace kiv::p2p
