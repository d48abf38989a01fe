/*
 * Encodes and decodes Kademlia RPC messages as Protocol Buffers through the pb wire helpers, with
 * nested Peer and Record messages carried as length-delimited bytes fields. EncodeKadMessage
 * builds each peer with EncodePeer and the record inline into its own buffer. DecodeKadMessage
 * walks the fields with pb::Reader and passes embedded peers and records to DecodePeer and
 * DecodeRecord. Fields whose number or wire type does not match are skipped, so additions from
 * other peers are ignored. A reader error anywhere, including inside a nested message, fails the
 * whole decode.
 */
#include "p2p/libp2p/kad_message.h"

#include "p2p/libp2p/protobuf_wire.h"

namespace kiv::p2p {
namespace {

// Message
constexpr uint32_t kTypeField = 1;
constexpr uint32_t kKeyField = 2;
constexpr uint32_t kRecordField = 3;
constexpr uint32_t kCloserPeersField = 8;
constexpr uint32_t kProviderPeersField = 9;
constexpr uint32_t kClusterLevelField = 10;
// Message.Peer
constexpr uint32_t kPeerIdField = 1;
constexpr uint32_t kPeerAddrsField = 2;
constexpr uint32_t kPeerConnectionField = 3;
// Record
constexpr uint32_t kRecordKeyField = 1;
constexpr uint32_t kRecordValueField = 2;
constexpr uint32_t kRecordTimeField = 5;

Bytes EncodePeer(const KadPeer& p) {
  Bytes out;
  pb::AppendBytesField(out, kPeerIdField, p.id);
  // One field occurrence per address; DecodePeer appends them back in the same order.
  for (const Bytes& a : p.addrs) pb::AppendBytesField(out, kPeerAddrsField, a);
  // kNotConnected is omitted rather than written as zero, and DecodePeer's default restores it
  // when the field is absent, so encode and decode round-trip.
  if (p.connection != KadConnection::kNotConnected)
    pb::AppendVarintField(out, kPeerConnectionField, static_cast<uint64_t>(p.connection));
  return out;
}

Result<KadPeer> DecodePeer(std::span<const uint8_t> data) {
  KadPeer p;
  pb::Reader r(data);
  while (!r.done()) {
    auto f = r.Next();
    if (!f.ok()) return f.status().Wrap("kad peer");
    // A repeated id field overwrites the earlier one, so the last occurrence wins. A field with a
    // matching number but the wrong wire type falls through every branch and is ignored.
    if (f->number == kPeerIdField && f->type == pb::WireType::kBytes) {
      p.id.assign(f->bytes.begin(), f->bytes.end());
    } else if (f->number == kPeerAddrsField && f->type == pb::WireType::kBytes) {
      p.addrs.emplace_back(f->bytes.begin(), f->bytes.end());
    } else if (f->number == kPeerConnectionField && f->type == pb::WireType::kVarint) {
      // Values from a newer peer that this node does not know read as "no information".
      p.connection =
          f->varint <= 3 ? static_cast<KadConnection>(f->varint) : KadConnection::kNotConnected;
    }
  }
  return p;
}

Result<KadRecord> DecodeRecord(std::span<const uint8_t> data) {
  KadRecord rec;
  pb::Reader r(data);
  while (!r.done()) {
    auto f = r.Next();
    if (!f.ok()) return f.status().Wrap("kad record");
    // Only length-delimited fields are considered: a varint in field 1 or 2 is skipped rather than
    // rejected, and a missing field leaves its member empty.
    if (f->type != pb::WireType::kBytes) continue;
    if (f->number == kRecordKeyField) rec.key.assign(f->bytes.begin(), f->bytes.end());
    if (f->number == kRecordValueField) rec.value.assign(f->bytes.begin(), f->bytes.end());
    if (f->number == kRecordTimeField) rec.time_received.assign(f->bytes.begin(), f->bytes.end());
  }
  return rec;
}

}  // namespace

Bytes EncodeKadMessage(const KadMessage& m) {
  Bytes out;
  // Written even when zero: proto2 readers treat an absent type as a missing field.
  pb::AppendVarintField(out, kTypeField, static_cast<uint64_t>(m.type));
  // An empty key is not written and decodes back as empty, so the two cannot be told apart on the
  // wire.
  if (!m.key.empty()) pb::AppendBytesField(out, kKeyField, m.key);
  // Record key and value are always written, even when empty, but the time only when set. The
  // record goes into its own buffer first because the embedded message is written with a length
  // prefix.
  if (m.record) {
    Bytes rec;
    pb::AppendBytesField(rec, kRecordKeyField, m.record->key);
    pb::AppendBytesField(rec, kRecordValueField, m.record->value);
    if (!m.record->time_received.empty())
      pb::AppendStringField(rec, kRecordTimeField, m.record->time_received);
    pb::AppendBytesField(out, kRecordField, rec);
  }
  for (const KadPeer& p : m.closer_peers)
    pb::AppendBytesField(out, kCloserPeersField, EncodePeer(p));
  for (const KadPeer& p : m.provider_peers)
    pb::AppendBytesField(out, kProviderPeersField, EncodePeer(p));
  // A negative level is sign-extended to 64 bits before the varint, as protobuf does for int32: -1
  // becomes 0xFFFFFFFFFFFFFFFF, and the decoder's cast to int32_t truncates it back to -1.
  if (m.cluster_level != 0)
    pb::AppendVarintField(out, kClusterLevelField,
                          static_cast<uint64_t>(static_cast<int64_t>(m.cluster_level)));
  return out;
}

Result<KadMessage> DecodeKadMessage(std::span<const uint8_t> data) {
  KadMessage m;
  pb::Reader r(data);
  while (!r.done()) {
    auto f = r.Next();
    if (!f.ok()) return f.status().Wrap("kad message");
    const bool bytes = f->type == pb::WireType::kBytes;
    const bool varint = f->type == pb::WireType::kVarint;
    if (f->number == kTypeField && varint) {
      // Types above kPing (5) fail the decode. A message with no type field keeps the default
      // kPutValue.
      if (f->varint > static_cast<uint64_t>(KadMessageType::kPing))
        return Status::Corruption("kad message: unknown type " + std::to_string(f->varint));
      m.type = static_cast<KadMessageType>(f->varint);
    } else if (f->number == kKeyField && bytes) {
      m.key.assign(f->bytes.begin(), f->bytes.end());
    } else if (f->number == kRecordField && bytes) {
      auto rec = DecodeRecord(f->bytes);
      if (!rec.ok()) return rec.status();
      m.record = std::move(rec).value();
    } else if ((f->number == kCloserPeersField || f->number == kProviderPeersField) && bytes) {
      auto peer = DecodePeer(f->bytes);
      if (!peer.ok()) return peer.status();
      // Closer and provider peers share the Peer decoding and differ only in the list they are
      // added to.
      auto& list = f->number == kCloserPeersField ? m.closer_peers : m.provider_peers;
      list.push_back(std::move(peer).value());
    } else if (f->number == kClusterLevelField && varint) {
      m.cluster_level = static_cast<int32_t>(f->varint);
    }
  }
  return m;
}

}  // namespace kiv::p2p
