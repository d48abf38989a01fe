/*
 * Converts between GossipRpc structs and the protobuf bytes of one RPC frame. Decoding walks
 * nested length-delimited fields through ForEachBytesField, going from the RPC to its
 * subscriptions, published messages and control part, then to IHAVE, IWANT, GRAFT and PRUNE
 * entries and PRUNE's peer infos. Unknown field numbers and unexpected wire types are passed over,
 * while a field that cannot be read fails the whole frame. Encoding writes the same layout back,
 * but published messages go out as their stored raw bytes.
 */
#include "p2p/libp2p/gossip_rpc.h"

#include "p2p/libp2p/protobuf_wire.h"
#include "p2p/libp2p/varint.h"

namespace kiv::p2p {
namespace {

// Field numbers of the pubsub protobuf schema; they must match what peers put on the wire, so
// changing one breaks decoding in both directions.
enum RpcField : uint32_t { kSubscriptions = 1, kPublish = 2, kControl = 3 };
enum SubOptsField : uint32_t { kSubscribe = 1, kTopicId = 2 };
enum MessageField : uint32_t {
  kFrom = 1,
  kData = 2,
  kSeqno = 3,
  kTopic = 4,
  kSignature = 5,
  kKey = 6,
};
enum ControlField : uint32_t { kIHave = 1, kIWant = 2, kGraft = 3, kPrune = 4 };
// IHAVE, GRAFT and PRUNE carry the topic in field 1; IHAVE's ids are field 2, IWANT's field 1.
enum ControlItemField : uint32_t {
  kItemTopic = 1,
  kIHaveIds = 2,
  kIWantIds = 1,
  kPrunePeers = 2,
  kPruneBackoff = 3,
};
enum PeerInfoField : uint32_t { kInfoPeerId = 1, kSignedPeerRecord = 2 };

// Copies the bytes unchanged into a std::string, zero bytes included, since ids, signatures and
// keys are binary.
std::string Text(std::span<const uint8_t> b) {
  return std::string(b.begin(), b.end());
}

void AppendMessage(Bytes& out, uint32_t field, const Bytes& body) {
  pb::AppendBytesField(out, field, body);
}

// Calls `f` for every length-delimited field; other wire types are skipped.
template <typename F>
Status ForEachBytesField(std::span<const uint8_t> data, const char* what, F&& f) {
  pb::Reader reader(data);
  while (!reader.done()) {
    auto field = reader.Next();
    // Read errors get wrapped with `what`, naming the level that failed; errors from `f` come back
    // as they are, already wrapped by the nested call that produced them.
    if (!field.ok()) return field.status().Wrap(what);
    Status s = f(*field);
    if (!s.ok()) return s;
  }
  return Status::OK();
}

Result<GossipMessage> DecodeMessage(std::span<const uint8_t> data) {
  GossipMessage m;
  // Kept before parsing so the exact received bytes, unknown fields included, can be relayed and
  // checked against the signature.
  m.raw = Text(data);
  Status s = ForEachBytesField(data, "pubsub message", [&](const pb::Field& f) {
    if (f.type != pb::WireType::kBytes) return Status::OK();
    // A repeated field number overwrites the earlier value, so the last occurrence wins.
    switch (f.number) {
      case kFrom:
        m.from = Text(f.bytes);
        break;
      case kData:
        m.data = Text(f.bytes);
        break;
      case kSeqno:
        m.seqno = Text(f.bytes);
        break;
      case kTopic:
        m.topic = Text(f.bytes);
        break;
      case kSignature:
        m.signature = Text(f.bytes);
        break;
      case kKey:
        m.key = Text(f.bytes);
        break;
      default:
        break;
    }
    return Status::OK();
  });
  if (!s.ok()) return s;
  return m;
}

Result<GossipSubOpts> DecodeSubOpts(std::span<const uint8_t> data) {
  GossipSubOpts o;
  Status s = ForEachBytesField(data, "pubsub subscription", [&](const pb::Field& f) {
    // Any nonzero varint means subscribe; a body without field 1 leaves `subscribe` false and
    // reads as an unsubscribe.
    if (f.number == kSubscribe && f.type == pb::WireType::kVarint) o.subscribe = f.varint != 0;
    if (f.number == kTopicId && f.type == pb::WireType::kBytes) o.topic = Text(f.bytes);
    return Status::OK();
  });
  if (!s.ok()) return s;
  return o;
}

Result<GossipPrunePeer> DecodePeerInfo(std::span<const uint8_t> data) {
  GossipPrunePeer p;
  Status s = ForEachBytesField(data, "prune peer", [&](const pb::Field& f) {
    if (f.type != pb::WireType::kBytes) return Status::OK();
    if (f.number == kInfoPeerId) p.peer_id = Text(f.bytes);
    if (f.number == kSignedPeerRecord) p.signed_peer_record = Text(f.bytes);
    return Status::OK();
  });
  if (!s.ok()) return s;
  return p;
}

Result<GossipPrune> DecodePrune(std::span<const uint8_t> data) {
  GossipPrune p;
  Status s = ForEachBytesField(data, "prune", [&](const pb::Field& f) {
    if (f.number == kItemTopic && f.type == pb::WireType::kBytes) p.topic = Text(f.bytes);
    // Each peer is a nested PeerInfo message; one malformed entry fails the PRUNE and with it the
    // whole frame.
    if (f.number == kPrunePeers && f.type == pb::WireType::kBytes) {
      auto peer = DecodePeerInfo(f.bytes);
      if (!peer.ok()) return peer.status();
      p.peers.push_back(std::move(peer).value());
    }
    // Left unset when absent, which keeps a missing backoff apart from a zero one; EncodeControl
    // writes it back only when set.
    if (f.number == kPruneBackoff && f.type == pb::WireType::kVarint) p.backoff_seconds = f.varint;
    return Status::OK();
  });
  if (!s.ok()) return s;
  return p;
}

// Appends into `c` instead of replacing it, so several control fields in one frame accumulate.
Status DecodeControl(std::span<const uint8_t> data, GossipControl& c) {
  return ForEachBytesField(data, "pubsub control", [&](const pb::Field& f) -> Status {
    if (f.type != pb::WireType::kBytes) return Status::OK();
    switch (f.number) {
      case kIHave: {
        GossipIHave& h = c.ihave.emplace_back();
        return ForEachBytesField(f.bytes, "ihave", [&](const pb::Field& g) {
          if (g.type != pb::WireType::kBytes) return Status::OK();
          if (g.number == kItemTopic) h.topic = Text(g.bytes);
          // Every id is its own repeated field: a body holding topic "t" and two ids yields two
          // message_ids.
          if (g.number == kIHaveIds) h.message_ids.push_back(Text(g.bytes));
          return Status::OK();
        });
      }
      case kIWant: {
        GossipIWant& w = c.iwant.emplace_back();
        return ForEachBytesField(f.bytes, "iwant", [&](const pb::Field& g) {
          if (g.type == pb::WireType::kBytes && g.number == kIWantIds)
            w.message_ids.push_back(Text(g.bytes));
          return Status::OK();
        });
      }
      case kGraft: {
        GossipGraft& g = c.graft.emplace_back();
        return ForEachBytesField(f.bytes, "graft", [&](const pb::Field& h) {
          if (h.type == pb::WireType::kBytes && h.number == kItemTopic) g.topic = Text(h.bytes);
          return Status::OK();
        });
      }
      case kPrune: {
        auto p = DecodePrune(f.bytes);
        if (!p.ok()) return p.status();
        c.prune.push_back(std::move(p).value());
        return Status::OK();
      }
      default:
        return Status::OK();
    }
  });
}

// Writes all IHAVEs, then IWANTs, GRAFTs and PRUNEs, whatever order a decoded frame had them in.
Bytes EncodeControl(const GossipControl& c) {
  Bytes out;
  for (const GossipIHave& h : c.ihave) {
    Bytes body;
    pb::AppendStringField(body, kItemTopic, h.topic);
    for (const std::string& id : h.message_ids) pb::AppendStringField(body, kIHaveIds, id);
    AppendMessage(out, kIHave, body);
  }
  for (const GossipIWant& w : c.iwant) {
    Bytes body;
    for (const std::string& id : w.message_ids) pb::AppendStringField(body, kIWantIds, id);
    AppendMessage(out, kIWant, body);
  }
  for (const GossipGraft& g : c.graft) {
    Bytes body;
    pb::AppendStringField(body, kItemTopic, g.topic);
    AppendMessage(out, kGraft, body);
  }
  for (const GossipPrune& p : c.prune) {
    Bytes body;
    pb::AppendStringField(body, kItemTopic, p.topic);
    for (const GossipPrunePeer& peer : p.peers) {
      Bytes info;
      pb::AppendStringField(info, kInfoPeerId, peer.peer_id);
      // Omitted when empty, so a decode gives back the same empty string.
      if (!peer.signed_peer_record.empty())
        pb::AppendStringField(info, kSignedPeerRecord, peer.signed_peer_record);
      AppendMessage(body, kPrunePeers, info);
    }
    if (p.backoff_seconds) pb::AppendVarintField(body, kPruneBackoff, *p.backoff_seconds);
    AppendMessage(out, kPrune, body);
  }
  return out;
}

}  // namespace

// Empty from, data and seqno are left out, so empty and absent encode alike; the topic is always
// written. With `with_signature` false the output is the same bytes minus signature and key.
std::string EncodeGossipMessage(const GossipMessage& m, bool with_signature) {
  Bytes out;
  if (!m.from.empty()) pb::AppendStringField(out, kFrom, m.from);
  if (!m.data.empty()) pb::AppendStringField(out, kData, m.data);
  if (!m.seqno.empty()) pb::AppendStringField(out, kSeqno, m.seqno);
  pb::AppendStringField(out, kTopic, m.topic);
  if (with_signature && !m.signature.empty()) pb::AppendStringField(out, kSignature, m.signature);
  if (with_signature && !m.key.empty()) pb::AppendStringField(out, kKey, m.key);
  return Text(out);
}

// `raw` is derived from the fields at this moment only; changing a field afterwards without
// resealing makes EncodeRpc send the old bytes.
void SealMessage(GossipMessage& m) {
  m.raw = EncodeGossipMessage(m, true);
}

Bytes EncodeRpc(const GossipRpc& rpc) {
  Bytes out;
  for (const GossipSubOpts& o : rpc.subscriptions) {
    Bytes body;
    // Written as 0 or 1 on every entry, unsubscribes included.
    pb::AppendVarintField(body, kSubscribe, o.subscribe ? 1 : 0);
    pb::AppendStringField(body, kTopicId, o.topic);
    AppendMessage(out, kSubscriptions, body);
  }
  for (const GossipMessage& m : rpc.publish) {
    pb::AppendBytesField(out, kPublish, BytesOf(m.raw));
  }
  // Field 3 is left out entirely when there is no control content.
  if (!rpc.control.empty()) AppendMessage(out, kControl, EncodeControl(rpc.control));
  return out;
}

// One tag byte, because field 2 with the bytes wire type encodes as the single byte 18, then the
// varint length and the body: a 300-byte raw gives 1 + 2 + 300 = 303.
size_t PublishedSize(const GossipMessage& m) {
  return 1 + EncodeUvarint(m.raw.size()).size() + m.raw.size();
}

// Any failure anywhere returns an error and no partial RPC; each published message keeps its
// received bytes in `raw`.
Result<GossipRpc> DecodeRpc(std::span<const uint8_t> frame) {
  GossipRpc rpc;
  Status s = ForEachBytesField(frame, "pubsub rpc", [&](const pb::Field& f) -> Status {
    if (f.type != pb::WireType::kBytes) return Status::OK();
    switch (f.number) {
      case kSubscriptions: {
        auto o = DecodeSubOpts(f.bytes);
        if (!o.ok()) return o.status();
        rpc.subscriptions.push_back(std::move(o).value());
        return Status::OK();
      }
      case kPublish: {
        auto m = DecodeMessage(f.bytes);
        if (!m.ok()) return m.status();
        rpc.publish.push_back(std::move(m).value());
        return Status::OK();
      }
      case kControl:
        // A frame may hold several control fields; each one adds to rpc.control.
        return DecodeControl(f.bytes, rpc.control);
      default:
        return Status::OK();
    }
  });
  if (!s.ok()) return s;
  return rpc;
}

}  // namespace kiv::p2p
