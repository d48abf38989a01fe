/*
 * Encodes and decodes circuit relay v2 hop and stop messages as protobuf, field by field through
 * the pb helpers. Encoders write the type first and then each optional part that is set, embedding
 * peer, reservation and limit as nested byte fields. Decoders walk fields with EachField, ignore
 * unknown numbers and fields of the wrong wire type, and decode nested messages through
 * DecodeInto, which keeps the first nested error. A framing error from the reader or a nested one
 * fails the whole message, wrapped with the message name.
 */
#include "p2p/libp2p/circuit_message.h"

#include "p2p/libp2p/protobuf_wire.h"

namespace kiv::p2p {
namespace {

// HopMessage: type 1, peer 2, reservation 3, limit 4, status 5.
// StopMessage: type 1, peer 2, limit 3, status 4.
constexpr uint32_t kType = 1, kPeer = 2;
constexpr uint32_t kHopReservation = 3, kHopLimit = 4, kHopStatus = 5;
constexpr uint32_t kStopLimit = 3, kStopStatus = 4;

Bytes EncodePeer(const CircuitPeer& p) {
  Bytes out;
  pb::AppendBytesField(out, 1, p.id);
  for (const Multiaddr& a : p.addrs) pb::AppendBytesField(out, 2, a.ToBytes());
  return out;
}

Bytes EncodeLimit(const CircuitLimit& l) {
  Bytes out;
  // Zero fields are left out, and an absent field decodes back as zero, which means no limit of
  // that kind.
  if (l.duration_s) pb::AppendVarintField(out, 1, l.duration_s);
  if (l.data) pb::AppendVarintField(out, 2, l.data);
  return out;
}

Bytes EncodeReservation(const CircuitReservation& r) {
  Bytes out;
  // The expiry is written even when it is 0, unlike the limit's fields.
  pb::AppendVarintField(out, 1, r.expire);
  for (const Multiaddr& a : r.addrs) pb::AppendBytesField(out, 2, a.ToBytes());
  if (!r.voucher.empty()) pb::AppendBytesField(out, 3, r.voucher);
  return out;
}

// Walks one embedded message, handing each field to `take`.
template <typename F>
Status EachField(std::span<const uint8_t> data, F take) {
  pb::Reader reader(data);
  while (!reader.done()) {
    auto f = reader.Next();
    if (!f.ok()) return f.status();
    // Each field is handed over before the next one is read, so take sees the fields in wire
    // order.
    take(*f);
  }
  return Status::OK();
}

// Addresses that do not decode are dropped: a relay may list transports we do not speak.
void AddAddr(std::vector<Multiaddr>& out, std::span<const uint8_t> bytes) {
  auto a = Multiaddr::FromBytes(bytes);
  if (a.ok()) out.push_back(std::move(a).value());
}

Result<CircuitPeer> DecodePeer(std::span<const uint8_t> data) {
  CircuitPeer p;
  // Fields of the wrong wire type are skipped rather than rejected.
  Status s = EachField(data, [&](const pb::Field& f) {
    if (f.type != pb::WireType::kBytes) return;
    // A repeated id field replaces the earlier one, while addresses accumulate.
    if (f.number == 1) p.id.assign(f.bytes.begin(), f.bytes.end());
    if (f.number == 2) AddAddr(p.addrs, f.bytes);
  });
  if (!s.ok()) return s;
  return p;
}

Result<CircuitLimit> DecodeLimit(std::span<const uint8_t> data) {
  CircuitLimit l;
  Status s = EachField(data, [&](const pb::Field& f) {
    if (f.type != pb::WireType::kVarint) return;
    if (f.number == 1) l.duration_s = static_cast<uint32_t>(f.varint);
    if (f.number == 2) l.data = f.varint;
  });
  if (!s.ok()) return s;
  return l;
}

Result<CircuitReservation> DecodeReservation(std::span<const uint8_t> data) {
  CircuitReservation r;
  Status s = EachField(data, [&](const pb::Field& f) {
    if (f.number == 1 && f.type == pb::WireType::kVarint) r.expire = f.varint;
    if (f.number == 2 && f.type == pb::WireType::kBytes) AddAddr(r.addrs, f.bytes);
    if (f.number == 3 && f.type == pb::WireType::kBytes) r.voucher.assign(f.bytes.begin(), f.bytes.end());
  });
  if (!s.ok()) return s;
  return r;
}

// Decodes an embedded message field into `slot`, keeping the first error.
template <typename T, typename D>
void DecodeInto(Status& error, std::optional<T>& slot, std::span<const uint8_t> bytes, D decode) {
  auto v = decode(bytes);
  if (v.ok()) {
    // A later field with the same number replaces the value decoded earlier.
    slot = std::move(v).value();
  } else if (error.ok()) {
    error = v.status();
  }
}

}  // namespace

Bytes EncodeHop(const HopMessage& m) {
  Bytes out;
  // The type is always written, even at its default of zero.
  pb::AppendVarintField(out, kType, static_cast<uint32_t>(m.type));
  if (m.peer) pb::AppendBytesField(out, kPeer, EncodePeer(*m.peer));
  if (m.reservation) pb::AppendBytesField(out, kHopReservation, EncodeReservation(*m.reservation));
  if (m.limit) pb::AppendBytesField(out, kHopLimit, EncodeLimit(*m.limit));
  // The status is written only when set, so an absent status decodes back to nullopt.
  if (m.status) pb::AppendVarintField(out, kHopStatus, static_cast<uint32_t>(*m.status));
  return out;
}

Result<HopMessage> DecodeHop(std::span<const uint8_t> data) {
  HopMessage m;
  Status error;
  Status s = EachField(data, [&](const pb::Field& f) {
    const bool bytes = f.type == pb::WireType::kBytes;
    const bool varint = f.type == pb::WireType::kVarint;
    if (f.number == kType && varint) m.type = static_cast<HopMessage::Type>(f.varint);
    if (f.number == kPeer && bytes) DecodeInto(error, m.peer, f.bytes, DecodePeer);
    if (f.number == kHopReservation && bytes) {
      DecodeInto(error, m.reservation, f.bytes, DecodeReservation);
    }
    if (f.number == kHopLimit && bytes) DecodeInto(error, m.limit, f.bytes, DecodeLimit);
    if (f.number == kHopStatus && varint) m.status = static_cast<CircuitStatus>(f.varint);
  });
  // A framing error from the reader takes precedence over a nested decode error.
  if (s.ok()) s = error;
  if (!s.ok()) return s.Wrap("hop message");
  return m;
}

Bytes EncodeStop(const StopMessage& m) {
  Bytes out;
  pb::AppendVarintField(out, kType, static_cast<uint32_t>(m.type));
  // Stop messages put the limit at field 3 and the status at 4, one lower than hop messages,
  // because they carry no reservation.
  if (m.peer) pb::AppendBytesField(out, kPeer, EncodePeer(*m.peer));
  if (m.limit) pb::AppendBytesField(out, kStopLimit, EncodeLimit(*m.limit));
  if (m.status) pb::AppendVarintField(out, kStopStatus, static_cast<uint32_t>(*m.status));
  return out;
}

Result<StopMessage> DecodeStop(std::span<const uint8_t> data) {
  StopMessage m;
  Status error;
  Status s = EachField(data, [&](const pb::Field& f) {
    const bool bytes = f.type == pb::WireType::kBytes;
    const bool varint = f.type == pb::WireType::kVarint;
    if (f.number == kType && varint) m.type = static_cast<StopMessage::Type>(f.varint);
    if (f.number == kPeer && bytes) DecodeInto(error, m.peer, f.bytes, DecodePeer);
    if (f.number == kStopLimit && bytes) DecodeInto(error, m.limit, f.bytes, DecodeLimit);
    if (f.number == kStopStatus && varint) m.status = static_cast<CircuitStatus>(f.varint);
  });
  if (s.ok()) s = error;
  if (!s.ok()) return s.Wrap("stop message");
  return m;
}

}  // namespace kiv::p2p
