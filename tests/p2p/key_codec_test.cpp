/*
 * Tests key marshalling against a published Ed25519 key pair: byte-exact round trips, the older
 * private form that repeats the public key, the exact error text for each malformed or unsupported
 * input, and that signatures verify only for the signed message and key.
 */
#include "p2p/libp2p/key_codec.h"

#include <gtest/gtest.h>

namespace kiv::p2p {
namespace {

// The published Ed25519 key pair of the libp2p key serialisation.
constexpr char kPrivateKeyHex[] =
    "080112407e0830617c4a7de83925dfb2694556b12936c477a0e1feb2e148ec9da60fee7d1ed1e8fae2c4a144b8be"
    "8fd4b47bf3d3b34b871c3cacf6010f0e42d474fce27e";
constexpr char kPublicKeyHex[] =
    "080112201ed1e8fae2c4a144b8be8fd4b47bf3d3b34b871c3cacf6010f0e42d474fce27e";

TEST(KeyCodecTest, PublishedKeyPairRoundTrips) {
  auto priv = UnmarshalPrivateKey(*HexDecode(kPrivateKeyHex));
  ASSERT_TRUE(priv.ok()) << priv.status().message();
  // Marshalling must reproduce the published bytes exactly, not just an equal key.
  EXPECT_EQ(HexEncode(MarshalPublicKey(priv->public_key())), kPublicKeyHex);
  EXPECT_EQ(HexEncode(MarshalPrivateKey(*priv)), kPrivateKeyHex);

  auto pub = UnmarshalPublicKey(*HexDecode(kPublicKeyHex));
  ASSERT_TRUE(pub.ok()) << pub.status().message();
  EXPECT_EQ(*pub, priv->public_key());
}

TEST(KeyCodecTest, AcceptsTheOlderPrivateKeyFormWithTheRepeatedPublicKey) {
  // substr(8) drops the first four bytes, leaving the 64 key bytes.
  const Bytes data = *HexDecode(std::string(kPrivateKeyHex).substr(8));  // seed || public
  Bytes message = *HexDecode("08011260");
  message.insert(message.end(), data.begin(), data.end());
  // Appends data from byte 32 onward, the public half, a second time, which gives the older
  // 96-byte body. Marshalling it again yields the 64-byte form.
  message.insert(message.end(), data.begin() + 32, data.end());
  auto priv = UnmarshalPrivateKey(message);
  ASSERT_TRUE(priv.ok()) << priv.status().message();
  EXPECT_EQ(HexEncode(MarshalPrivateKey(*priv)), kPrivateKeyHex);

  // Flipping a bit in the repeated copy makes it disagree with the derived public half.
  message.back() ^= 1;
  EXPECT_EQ(UnmarshalPrivateKey(message).status().message(),
            "private key: public half does not match the private half");
}

TEST(KeyCodecTest, RefusesOtherKeyTypesAndMalformedMessages) {
  const struct {
    std::string hex;
    bool is_private;
    std::string error;
  } cases[] = {
      // the published secp256k1 public key
      {"08021221037777e994e452c21604f91de093ce415f5432f701dd8cd1a7a6fea0e630bfca99", false,
       "public key: unsupported key type 2"},
      {"0801", false, "public key: missing type or data"},
      {"08011203010203", false, "public key: ed25519 key must be 32 bytes"},
      {"080112ff", false, "bad public key: protobuf: bad varint"},
      {"0801122001", false, "bad public key: protobuf: field runs past the end"},
      {"08011220" + std::string(64, '1'), true, "private key: ed25519 key must be 64 bytes"},
      // the public half of the published private key changed in one bit
      {std::string(kPrivateKeyHex).substr(0, 134) + "7f", true,
       "private key: public half does not match the private half"},
  };
  for (const auto& c : cases) {
    const Bytes data = *HexDecode(c.hex);
    // Protobuf parse errors carry a "bad ... key: protobuf:" prefix, while semantic checks use
    // "public key:" or "private key:".
    const Status s =
        c.is_private ? UnmarshalPrivateKey(data).status() : UnmarshalPublicKey(data).status();
    EXPECT_EQ(s.message(), c.error) << c.hex;
  }
}

TEST(Ed25519Test, SignaturesVerifyOnlyForTheSignedMessageAndKey) {
  auto key = Ed25519PrivateKey::Generate();
  auto other = Ed25519PrivateKey::Generate();
  ASSERT_TRUE(key.ok() && other.ok());
  const Bytes message = {'h', 'e', 'l', 'l', 'o'};
  auto sig = key->Sign(message);
  ASSERT_TRUE(sig.ok());
  EXPECT_TRUE(key->public_key().Verify(message, *sig));
  EXPECT_FALSE(other->public_key().Verify(message, *sig));
  EXPECT_FALSE(key->public_key().Verify(Bytes{'h', 'e', 'l', 'l', 'O'}, *sig));
  Bytes tampered = *sig;
  // A single flipped bit in byte 10 must break verification, as must a signature one byte short.
  tampered[10] ^= 0x01;
  EXPECT_FALSE(key->public_key().Verify(message, tampered));
  EXPECT_FALSE(key->public_key().Verify(message, Bytes(sig->begin(), sig->end() - 1)));
}

}  // namespace
}  // namespace kiv::p2p
