/*
 * Encodes and decodes AutoNAT messages as nested protobuf: an outer type plus an embedded dial or
 * dial response, where the dial embeds a peer info holding the id and repeated addresses. Decoding
 * walks fields with pb::Reader, ignores unknown numbers and unexpected wire types, and fails only
 * when the reader does. Encoding builds each inner message in its own buffer before appending it
 * as a bytes field.
 */
#include "p2p/libp2p/autonat_message.h"

#include "p2p/libp2p/protobuf_wire.h"

namespace kiv::p2p {
namespace {

// Message
constexpr uint32_t kType = 1, kDial = 2, kDialResponse = 3;
// Dial
constexpr uint32_t kDialPeer = 1;
// PeerInfo
constexpr uint32_t kPeerId = 1, kPeerAddrs = 2;
// DialResponse
constexpr uint32_t kStatus = 1, kStatusText = 2, kAddr = 3;

Status DecodePeerInfo(std::span<const uint8_t> data, AutonatMessage& m) {
  pb::Reader reader(data);
  while (!reader.done()) {
    auto f = reader.Next();
    if (!f.ok()) return f.status();
    if (f->type != pb::WireType::kBytes) continue;
    // A repeated id field keeps the last value; each address field adds one address, and one that
    // does not decode is only counted.
    if (f->number == kPeerId) {
      m.dial->peer_id.assign(f->bytes.begin(), f->bytes.end());
    } else if (f->number == kPeerAddrs) {
      auto addr = Multiaddr::FromBytes(f->bytes);
      if (addr.ok()) {
        m.dial->addrs.push_back(std::move(addr).value());
      } else {
        ++m.undecoded_addrs;
      }
    }
  }
  return Status::OK();
}

Status DecodeDial(std::span<const uint8_t> data, AutonatMessage& m) {
  // Emplaced before reading, so a dial field with no peer info still yields a dial with an empty
  // id and no addresses.
  m.dial.emplace();
  pb::Reader reader(data);
  while (!reader.done()) {
    auto f = reader.Next();
    if (!f.ok()) return f.status();
    if (f->number == kDialPeer && f->type == pb::WireType::kBytes) {
      if (Status s = DecodePeerInfo(f->bytes, m); !s.ok()) return s;
    }
  }
  return Status::OK();
}

Status DecodeResponse(std::span<const uint8_t> data, AutonatMessage& m) {
  // A response without a status field keeps the default kInternalError; a status varint is cast as
  // it is, and an address that does not decode is left out.
  AutonatResponse& r = m.response.emplace();
  pb::Reader reader(data);
  while (!reader.done()) {
    auto f = reader.Next();
    if (!f.ok()) return f.status();
    if (f->number == kStatus && f->type == pb::WireType::kVarint) {
      r.status = static_cast<AutonatStatus>(f->varint);
    } else if (f->number == kStatusText && f->type == pb::WireType::kBytes) {
      r.status_text.assign(f->bytes.begin(), f->bytes.end());
    } else if (f->number == kAddr && f->type == pb::WireType::kBytes) {
      auto addr = Multiaddr::FromBytes(f->bytes);
      if (addr.ok()) r.addr = std::move(addr).value();
    }
  }
  return Status::OK();
}

}  // namespace

Bytes EncodeAutonat(const AutonatMessage& m) {
  Bytes out;
  // The type is always written, even kDial's 0.
  pb::AppendVarintField(out, kType, static_cast<uint32_t>(m.type));
  if (m.dial) {
    Bytes peer;
    pb::AppendBytesField(peer, kPeerId, m.dial->peer_id);
    for (const Multiaddr& a : m.dial->addrs) pb::AppendBytesField(peer, kPeerAddrs, a.ToBytes());
    Bytes dial;
    pb::AppendBytesField(dial, kDialPeer, peer);
    pb::AppendBytesField(out, kDial, dial);
  }
  if (m.response) {
    Bytes r;
    pb::AppendVarintField(r, kStatus, static_cast<uint32_t>(m.response->status));
    // An empty text is left out; decoding then gives the same empty string.
    if (!m.response->status_text.empty()) {
      pb::AppendStringField(r, kStatusText, m.response->status_text);
    }
    if (m.response->addr) pb::AppendBytesField(r, kAddr, m.response->addr->ToBytes());
    pb::AppendBytesField(out, kDialResponse, r);
  }
  return out;
}

Result<AutonatMessage> DecodeAutonat(std::span<const uint8_t> data) {
  AutonatMessage m;
  pb::Reader reader(data);
  while (!reader.done()) {
    auto f = reader.Next();
    // Reader errors and inner decoding errors are both prefixed with "autonat"; a message without
    // a type field reads as kDial.
    if (!f.ok()) return f.status().Wrap("autonat");
    Status s;
    if (f->number == kType && f->type == pb::WireType::kVarint) {
      m.type = static_cast<AutonatMessage::Type>(f->varint);
    } else if (f->number == kDial && f->type == pb::WireType::kBytes) {
      s = DecodeDial(f->bytes, m);
    } else if (f->number == kDialResponse && f->type == pb::WireType::kBytes) {
      s = DecodeResponse(f->bytes, m);
    }
    if (!s.ok()) return s.Wrap("autonat");
  }
  return m;
}

}  // namespace kiv::p2p
