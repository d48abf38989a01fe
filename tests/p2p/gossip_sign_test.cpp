/*
 * Exercises message signing. SignGossipMessage puts the author's peer id bytes in from and the
 * seqno as 8 big-endian bytes, then signs "libp2p-pubsub:" followed by the message encoded without
 * signature and key. VerifyGossipMessage returns the author or refuses altered and incomplete
 * messages. Each changed message is resealed before it is checked, and a decoded message keeps the
 * bytes it arrived with, which verification checks.
 */
#include "p2p/libp2p/gossip_sign.h"

#include <gtest/gtest.h>

#include <functional>

#include "p2p/libp2p/key_codec.h"
#include "p2p/libp2p/protobuf_wire.h"

namespace kiv::p2p {
namespace {

std::string Text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

TEST(GossipSignTest, SignedMessageCarriesAuthorAndSeqnoAndVerifies) {
  const Ed25519PrivateKey key = *Ed25519PrivateKey::Generate();
  const PeerId author = PeerId::FromPublicKey(key.public_key());
  // Seqno 0x0102030405060708 must come out as bytes 01 through 08, most significant first.
  auto m = SignGossipMessage(key, "topic", "payload", 0x0102030405060708ull);
  ASSERT_TRUE(m.ok()) << m.status().message();
  EXPECT_EQ(m->from, Text(author.bytes()));
  EXPECT_EQ(m->seqno, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  // No key is attached, yet verification succeeds below, so the key comes from the author's id.
  EXPECT_TRUE(m->key.empty());
  EXPECT_EQ(m->signature.size(), kEd25519SignatureSize);
  // A message id is from followed by seqno.
  EXPECT_EQ(GossipMessageId(*m), m->from + m->seqno);
  // The signature covers the prefix and the message without signature and key.
  const std::string unsigned_part = EncodeGossipMessage(*m, false);
  const std::string prefixed = "libp2p-pubsub:" + unsigned_part;
  EXPECT_TRUE(key.public_key().Verify(
      {reinterpret_cast<const uint8_t*>(prefixed.data()), prefixed.size()},
      {reinterpret_cast<const uint8_t*>(m->signature.data()), m->signature.size()}));
  auto checked = VerifyGossipMessage(*m);
  ASSERT_TRUE(checked.ok()) << checked.status().message();
  EXPECT_EQ(*checked, author);

  // Decoded from the wire, as a receiver sees it.
  auto rpc = DecodeRpc(EncodeRpc(GossipRpc{.publish = {*m}}));
  ASSERT_TRUE(rpc.ok());
  EXPECT_TRUE(VerifyGossipMessage(rpc->publish[0]).ok());
}

TEST(GossipSignTest, TamperedOrIncompleteMessagesAreRefused) {
  const Ed25519PrivateKey key = *Ed25519PrivateKey::Generate();
  const Ed25519PrivateKey other = *Ed25519PrivateKey::Generate();
  const GossipMessage good = *SignGossipMessage(key, "topic", "payload", 7);
  const struct {
    const char* name;
    std::function<void(GossipMessage&)> change;
  } cases[] = {
      {"data changed", [](GossipMessage& m) { m.data = "payloaD"; }},
      {"topic changed", [](GossipMessage& m) { m.topic = "other"; }},
      {"seqno changed", [](GossipMessage& m) { m.seqno[7] ^= 1; }},
      {"signature bit flipped", [](GossipMessage& m) { m.signature[10] ^= 0x40; }},
      {"no signature", [](GossipMessage& m) { m.signature.clear(); }},
      {"seqno of 7 bytes", [](GossipMessage& m) { m.seqno.resize(7); }},
      {"no from", [](GossipMessage& m) { m.from.clear(); }},
      {"another author claimed",
       [&](GossipMessage& m) { m.from = Text(PeerId::FromPublicKey(other.public_key()).bytes()); }},
      {"key of another peer",
       [&](GossipMessage& m) { m.key = Text(MarshalPublicKey(other.public_key())); }},
      {"key that does not decode", [](GossipMessage& m) { m.key = "junk"; }},
  };
  // Each case changes one thing on a copy of the good message, reseals it, and must fail
  // verification.
  for (const auto& c : cases) {
    GossipMessage m = good;
    c.change(m);
    SealMessage(m);
    EXPECT_FALSE(VerifyGossipMessage(m).ok()) << c.name;
  }
  // The author's own key given explicitly is fine.
  GossipMessage with_key = good;
  // Attaching the author's own marshalled key is accepted.
  with_key.key = Text(MarshalPublicKey(key.public_key()));
  SealMessage(with_key);
  EXPECT_TRUE(VerifyGossipMessage(with_key).ok());
}

TEST(GossipSignTest, FieldsUnknownToTheRelayStayCoveredByTheSignature) {
  // An author whose messages carry a field we do not know (a later version's) signs it too; we
  // must check and forward the bytes as they came.
  const Ed25519PrivateKey key = *Ed25519PrivateKey::Generate();
  GossipMessage m = *SignGossipMessage(key, "topic", "payload", 1);
  // 0x3a is field 7, length-delimited, holding the two bytes "xy", and it is signed along with the
  // rest.
  std::string unsigned_part = EncodeGossipMessage(m, false) + std::string("\x3a\x02xy", 4);
  const std::string prefixed = "libp2p-pubsub:" + unsigned_part;
  const Bytes signature =
      *key.Sign({reinterpret_cast<const uint8_t*>(prefixed.data()), prefixed.size()});
  Bytes raw(unsigned_part.begin(), unsigned_part.end());
  // 0x2a tags field 5, length-delimited. The one-byte length after it works because a 64-byte
  // signature is below 0x80.
  raw.push_back(0x2a);  // field 5, the signature
  raw.push_back(static_cast<uint8_t>(signature.size()));
  raw.insert(raw.end(), signature.begin(), signature.end());
  Bytes rpc;
  pb::AppendBytesField(rpc, 2, raw);  // RPC.publish
  auto decoded = DecodeRpc(rpc);
  ASSERT_TRUE(decoded.ok());
  EXPECT_TRUE(VerifyGossipMessage(decoded->publish[0]).ok());
  // Re-encoding reproduces the received RPC byte for byte, so the unknown field is forwarded.
  EXPECT_EQ(EncodeRpc(*decoded), rpc);

  // Dropping the unknown field breaks the signature.
  GossipMessage stripped = decoded->publish[0];
  // Resealing rebuilds the message from its known fields and drops field 7, so the signature no
  // longer matches.
  SealMessage(stripped);
  EXPECT_FALSE(VerifyGossipMessage(stripped).ok());
}

}  // namespace
}  // namespace kiv::p2p
