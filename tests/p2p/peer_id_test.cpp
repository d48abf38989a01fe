/*
 * Tests parsing and printing of peer IDs in their two text forms, legacy and CID, and how an ID
 * relates to the public key it comes from. An ID that inlines its key gives that key back, while a
 * hashed one can only be compared. Parsing must refuse malformed text with a message that quotes
 * it.
 */
#include "p2p/libp2p/peer_id.h"

#include <gtest/gtest.h>

#include "p2p/libp2p/key_codec.h"

namespace kiv::p2p {
namespace {

// The examples of the peer ID text forms: one Ed25519 key inline, one hashed key in both forms.
constexpr char kEd25519Id[] = "12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA";
constexpr char kHashedId[] = "QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N";
constexpr char kHashedCid[] = "bafzbeie5745rpv2m6tjyuugywy4d5ewrqgqqhfnf445he3omzpjbx5xqxe";

TEST(PeerIdTest, InlineKeyIdRoundTripsThroughItsKey) {
  auto id = PeerId::Parse(kEd25519Id);
  ASSERT_TRUE(id.ok()) << id.status().message();
  EXPECT_EQ(id->ToString(), kEd25519Id);
  // The key is recovered from the ID bytes themselves, with no outside lookup.
  auto key = id->ExtractPublicKey();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(PeerId::FromPublicKey(*key), *id);
  // The ID bytes are a two-byte prefix followed by the marshalled key, which is why the key can be
  // extracted.
  EXPECT_EQ(HexEncode(id->bytes()), "0024" + HexEncode(MarshalPublicKey(*key)));

  // Printing as a CID and parsing that text back must give the same ID.
  auto from_cid = PeerId::Parse(id->ToCidString());
  ASSERT_TRUE(from_cid.ok()) << id->ToCidString();
  EXPECT_EQ(*from_cid, *id);
}

TEST(PeerIdTest, HashedKeyIdReadsTheSameInBothForms) {
  auto legacy = PeerId::Parse(kHashedId);
  auto cid = PeerId::Parse(kHashedCid);
  ASSERT_TRUE(legacy.ok()) << legacy.status().message();
  ASSERT_TRUE(cid.ok()) << cid.status().message();
  // Both texts parse to one ID, and each printer gives its own form back: ToString the legacy
  // text, ToCidString the CID.
  EXPECT_EQ(*legacy, *cid);
  EXPECT_EQ(cid->ToString(), kHashedId);
  EXPECT_EQ(legacy->ToCidString(), kHashedCid);
  EXPECT_FALSE(legacy->ExtractPublicKey().has_value());  // only its hash is known
}

TEST(PeerIdTest, PublishedPublicKeyGivesAnEd25519StyleId) {
  auto key = UnmarshalPublicKey(
      *HexDecode("080112201ed1e8fae2c4a144b8be8fd4b47bf3d3b34b871c3cacf6010f0e42d474fce27e"));
  ASSERT_TRUE(key.ok());
  const PeerId id = PeerId::FromPublicKey(*key);
  // IDs that inline an Ed25519 key share this text start, as kEd25519Id shows.
  EXPECT_TRUE(id.ToString().starts_with("12D3KooW")) << id.ToString();
  EXPECT_EQ(*PeerId::Parse(id.ToString()), id);
}

TEST(PeerIdTest, RefusesWhatIsNotAPeerId) {
  const char* cases[] = {
      "",
      "12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5S",          // digest cut short
      "12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5S0",         // not base58
      "QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5",                // sha2-256 digest too short
      "bafybeie5745rpv2m6tjyuugywy4d5ewrqgqqhfnf445he3omzpjbx5xqxe",  // CID of another codec
      "hello",
  };
  // Every refusal message begins with the input quoted, empty text included.
  for (const char* text : cases) {
    auto id = PeerId::Parse(text);
    ASSERT_FALSE(id.ok()) << text;
    EXPECT_TRUE(id.status().message().starts_with("invalid peer ID \"" + std::string(text) + "\""))
        << id.status().message();
  }
}

}  // namespace
}  // namespace kiv::p2p
