/*
 * Builds and checks signed pubsub messages. SignGossipMessage fills the author, data, seqno and
 * topic, encodes the message without a signature, signs the bytes SignedBytes derives from that
 * encoding and seals the result. VerifyGossipMessage derives the same bytes from the message as
 * received and checks them against the author's key. Both sides run the same SignedBytes, so they
 * agree on what was signed.
 */
#include "p2p/libp2p/gossip_sign.h"

#include "p2p/libp2p/key_codec.h"
#include "p2p/libp2p/protobuf_wire.h"

namespace kiv::p2p {
namespace {

constexpr std::string_view kSignPrefix = "libp2p-pubsub:";
constexpr uint32_t kSignatureField = 5;
constexpr uint32_t kKeyField = 6;

// The prefix and the encoded message with every signature and key field cut out, the other
// fields copied byte for byte as they came.
Result<Bytes> SignedBytes(const std::string& raw) {
  Bytes out(kSignPrefix.begin(), kSignPrefix.end());
  const std::span<const uint8_t> all = BytesOf(raw);
  pb::Reader reader(all);
  while (!reader.done()) {
    // Offsets come from what the reader has left, so start and end cover each whole field, tag and
    // length included.
    const size_t start = all.size() - reader.remaining();
    auto f = reader.Next();
    if (!f.ok()) return f.status().Wrap("pubsub message");
    const size_t end = all.size() - reader.remaining();
    // Fields 5 and 6 are left out wherever they appear. Every other field, known or not, is kept
    // in its received order.
    if (f->number == kSignatureField || f->number == kKeyField) continue;
    out.insert(out.end(), all.begin() + start, all.begin() + end);
  }
  return out;
}

// Big-endian in kGossipSeqnoSize bytes: seqno 258 gives six zero bytes, then 0x01 and 0x02.
std::string SeqnoBytes(uint64_t seqno) {
  std::string out(kGossipSeqnoSize, '\0');
  for (size_t i = 0; i < kGossipSeqnoSize; ++i)
    out[i] = static_cast<char>(seqno >> (8 * (kGossipSeqnoSize - 1 - i)));
  return out;
}

}  // namespace

Result<GossipMessage> SignGossipMessage(const Ed25519PrivateKey& key, std::string topic,
                                        std::string data, uint64_t seqno) {
  GossipMessage m;
  const PeerId author = PeerId::FromPublicKey(key.public_key());
  m.from.assign(author.bytes().begin(), author.bytes().end());
  m.data = std::move(data);
  m.seqno = SeqnoBytes(seqno);
  m.topic = std::move(topic);
  auto to_sign = SignedBytes(EncodeGossipMessage(m, false));
  if (!to_sign.ok()) return to_sign.status();
  auto signature = key.Sign(*to_sign);
  if (!signature.ok()) return signature.status().Wrap("pubsub sign");
  m.signature.assign(signature->begin(), signature->end());
  SealMessage(m);
  return m;
}

Result<PeerId> VerifyGossipMessage(const GossipMessage& m) {
  if (m.signature.empty()) return Status::InvalidArgument("pubsub: unsigned message");
  if (m.seqno.size() != kGossipSeqnoSize)
    return Status::InvalidArgument("pubsub: seqno is not 8 bytes");
  auto author = PeerId::FromBytes(BytesOf(m.from));
  if (!author.ok()) return author.status().Wrap("pubsub: from");
  // Without a key field, the key comes from the peer id, and that may yield none.
  std::optional<Ed25519PublicKey> public_key = author->ExtractPublicKey();
  if (!m.key.empty()) {
    auto key = UnmarshalPublicKey(BytesOf(m.key));
    if (!key.ok()) return key.status().Wrap("pubsub: key");
    // An explicit key must hash to the claimed author, or it could vouch for someone else.
    if (PeerId::FromPublicKey(*key) != *author)
      return Status::InvalidArgument("pubsub: key does not match from");
    public_key = *key;
  }
  if (!public_key) return Status::InvalidArgument("pubsub: no key for the author");
  // Checked over m.raw rather than a re-encoding, so fields this code does not decode are covered
  // by the signature too.
  auto signed_bytes = SignedBytes(m.raw);
  if (!signed_bytes.ok()) return signed_bytes.status();
  if (!public_key->Verify(*signed_bytes, BytesOf(m.signature)))
    return Status::InvalidArgument("pubsub: bad signature");
  return author;
}

}  // namespace kiv::p2p
