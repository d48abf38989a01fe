/*
 * Checks the XX handshake state machine against a known-answer vector and against tampering. With
 * all static and ephemeral keys fixed, every handshake message, the final handshake hash and each
 * transport ciphertext after Split must match the vector byte for byte. Handshake messages pass
 * through WriteMessage on one side and ReadMessage on the other in turn. The cipher states are
 * split for transport only once both sides report done.
 */
#include "p2p/libp2p/noise_xx.h"

#include <gtest/gtest.h>

namespace kiv::p2p::noise {
namespace {

// The Noise_XX_25519_ChaChaPoly_SHA256 known-answer vector of the cacophony test suite:
// fixed static and ephemeral keys, prologue "John Galt", three handshake messages and three
// transport messages.
struct VectorMessage {
  // Both fields are hex; ciphertext is the whole message for that step as it goes on the wire.
  const char* payload;
  const char* ciphertext;
};
constexpr char kPrologue[] = "4a6f686e2047616c74";
constexpr char kInitStatic[] = "e61ef9919cde45dd5f82166404bd08e38bceb5dfdfded0a34c8df7ed542214d1";
constexpr char kInitEphemeral[] =
    "893e28b9dc6ca8d611ab664754b8ceb7bac5117349a4439a6b0569da977c464a";
constexpr char kRespStatic[] = "4a3acbfdb163dec651dfa3194dece676d437029c62a408b4c5ea9114246e4893";
constexpr char kRespEphemeral[] =
    "bbdb4cdbd309f1a1f2e1456967fe288cadd6f712d65dc7b7793d5e63da6b375b";
constexpr char kHandshakeHash[] =
    "c8e5f64e846193be2a834104c2a009868d6c9f3bd3c186299888b488b2f1f58e";
constexpr VectorMessage kMessages[] = {
    {"4c756477696720766f6e204d69736573",
     "ca35def5ae56cec33dc2036731ab14896bc4c75dbb07a61f879f8e3afa4c79444c756477696720766f6e204d6973"
     "6573"},
    {"4d757272617920526f746862617264",
     "95ebc60d2b1fa672c1f46a8aa265ef51bfe38e7ccb39ec5be34069f14480884381cbad1f276e038c48378ffce2b6"
     "5285e08d6b68aaa3629a5a8639392490e5b9bd5269c2f1e4f488ed8831161f19b7815528f8982ffe09be9b5c412f"
     "8a0db50f8814c7194e83f23dbd8d162c9326ad"},
    {"462e20412e20486179656b",
     "c7195ffacac1307ff99046f219750fc47693e23c3cb08b89c2af808b444850a80ae475b9df0f169ae80a89be0865"
     "b57f58c9fea0d4ec82a286427402f113e4b6ae769a1d95941d49b25030"},
    {"4361726c204d656e676572", "96763ed773f8e47bb3712f0e29b3060ffc956ffc146cee53d5e1df"},
    {"4a65616e2d426170746973746520536179",
     "3e40f15f6f3a46ae446b253bf8b1d9ffb6ed9b174d272328ff91a7e2e5c79c07f5"},
    {"457567656e2042f6686d20766f6e2042617765726b",
     "eb3f3515110702e047a6c9da4478b6ead94873c11c0f2d710ddb3f09fce024b3a58502ae3f"},
};

// Decodes a hex private key and derives its pair; the vector keys are fixed, so neither step's
// failure is checked.
X25519KeyPair Key(const char* hex) {
  return *X25519KeyPair::FromPrivate(*HexDecode(hex));
}

TEST(NoiseXXTest, MatchesTheKnownAnswerVector) {
  const Bytes prologue = *HexDecode(kPrologue);
  // The fourth argument supplies the ephemeral key instead of a random one, which makes every
  // message reproducible.
  auto init =
      XXHandshake::Create(Role::kInitiator, Key(kInitStatic), prologue, Key(kInitEphemeral));
  auto resp =
      XXHandshake::Create(Role::kResponder, Key(kRespStatic), prologue, Key(kRespEphemeral));
  ASSERT_TRUE(init.ok() && resp.ok());

  // Messages 0 and 2 are written by the initiator and 1 by the responder, the XX order; the other
  // side reads each one so its state advances too.
  for (int i = 0; i < 3; ++i) {
    XXHandshake& writer = i % 2 == 0 ? *init : *resp;
    XXHandshake& reader = i % 2 == 0 ? *resp : *init;
    auto msg = writer.WriteMessage(*HexDecode(kMessages[i].payload));
    ASSERT_TRUE(msg.ok()) << i << ": " << msg.status().message();
    EXPECT_EQ(HexEncode(*msg), kMessages[i].ciphertext) << "message " << i;
    auto payload = reader.ReadMessage(*msg);
    ASSERT_TRUE(payload.ok()) << i << ": " << payload.status().message();
    EXPECT_EQ(HexEncode(*payload), kMessages[i].payload);
  }
  // After three messages both sides are done and must agree on the 32-byte handshake hash.
  ASSERT_TRUE(init->done() && resp->done());
  EXPECT_EQ(HexEncode(init->handshake_hash().data(), 32), kHandshakeHash);
  EXPECT_EQ(HexEncode(resp->handshake_hash().data(), 32), kHandshakeHash);
  // Each side learned the other's static public key during the handshake.
  EXPECT_EQ(init->remote_static(), Key(kRespStatic).public_key);
  EXPECT_EQ(resp->remote_static(), Key(kInitStatic).public_key);

  auto init_ciphers = init->Split();
  auto resp_ciphers = resp->Split();
  // Transport messages keep alternating: 3 and 5 come from the responder, 4 from the initiator.
  for (int i = 3; i < 6; ++i) {
    const bool from_init = i % 2 == 0;  // the two sides keep taking turns
    CipherState& send = from_init ? init_ciphers.send : resp_ciphers.send;
    CipherState& receive = from_init ? resp_ciphers.receive : init_ciphers.receive;
    Bytes ciphertext;
    ASSERT_TRUE(send.EncryptWithAd({}, *HexDecode(kMessages[i].payload), ciphertext).ok());
    EXPECT_EQ(HexEncode(ciphertext), kMessages[i].ciphertext) << "message " << i;
    // Decryption writes into a buffer the size of the ciphertext minus the tag.
    Bytes plain(ciphertext.size() - kTagSize);
    ASSERT_TRUE(receive.DecryptWithAd({}, ciphertext, plain.data()).ok());
    EXPECT_EQ(HexEncode(plain), kMessages[i].payload);
  }
}

TEST(NoiseXXTest, TamperedHandshakeMessageFailsAuthentication) {
  // Random keys and an empty prologue; only the tampering matters here.
  auto init = XXHandshake::Create(Role::kInitiator, *X25519KeyPair::Generate(), {});
  auto resp = XXHandshake::Create(Role::kResponder, *X25519KeyPair::Generate(), {});
  ASSERT_TRUE(init.ok() && resp.ok());
  ASSERT_TRUE(resp->ReadMessage(*init->WriteMessage({})).ok());
  auto second = resp->WriteMessage(Bytes{1, 2, 3});
  ASSERT_TRUE(second.ok());
  (*second)[40] ^= 0x01;  // inside the encrypted static key
  // In this second message the responder's ephemeral key takes bytes 0 to 31, and its encrypted
  // static key with tag takes bytes 32 to 79, so byte 40 falls inside the latter.
  EXPECT_EQ(init->ReadMessage(*second).status().message(), "noise: message failed authentication");
  // 20 bytes cannot hold even the 32-byte ephemeral key that opens the message.
  EXPECT_EQ(init->ReadMessage(Bytes(20)).status().message(), "noise: handshake message too short");
}

}  // namespace
}  // namespace kiv::p2p::noise
