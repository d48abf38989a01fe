/*
 * Round-trip and robustness tests for the Identify protobuf codec. `EncodeIdentify` and
 * `DecodeIdentify` must carry every field through unchanged and report which repeated fields were
 * present. While decoding, unreadable addresses and unknown fields are skipped, but malformed
 * protobuf is an error.
 */
#include "p2p/libp2p/identify_message.h"

#include <gtest/gtest.h>

#include "p2p/libp2p/protobuf_wire.h"

namespace kiv::p2p {
namespace {

// Every field is set to a distinct value so any field lost or swapped shows up.
TEST(IdentifyMessageTest, EveryFieldSurvivesTheRoundTrip) {
  IdentifyMessage m;
  m.protocol_version = "ipfs/0.1.0";
  m.agent_version = "kiv/test";
  // Arbitrary bytes: the codec carries the key as it is and does not parse it.
  m.public_key = Bytes{8, 1, 18, 32, 7, 7};
  m.listen_addrs = {*Multiaddr::Parse("/ip4/10.0.0.1/tcp/4001"),
                    *Multiaddr::Parse("/ip6/::1/tcp/4002")};
  m.observed_addr = *Multiaddr::Parse("/ip4/192.0.2.7/tcp/55000");
  m.protocols = {"/ipfs/id/1.0.0", "/ipfs/ping/1.0.0"};
  auto back = DecodeIdentify(EncodeIdentify(m));
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(back->protocol_version, m.protocol_version);
  EXPECT_EQ(back->agent_version, m.agent_version);
  EXPECT_EQ(back->public_key, m.public_key);
  EXPECT_EQ(back->listen_addrs, m.listen_addrs);
  EXPECT_EQ(back->observed_addr, m.observed_addr);
  EXPECT_EQ(back->protocols, m.protocols);
  // The `has_` flags record that the repeated fields were present on the wire.
  EXPECT_TRUE(back->has_listen_addrs && back->has_protocols);

  // An empty buffer is a valid message with nothing set.
  auto empty = DecodeIdentify({});
  ASSERT_TRUE(empty.ok());
  // `agent_version` is tested for presence, so an absent string field stays distinct from an empty
  // one.
  EXPECT_FALSE(empty->agent_version || empty->has_protocols || empty->has_listen_addrs);
}

TEST(IdentifyMessageTest, UnknownAddressesAndFieldsAreSkippedBrokenProtobufIsNot) {
  Bytes wire;
  // Field 2 is a listen address. This entry does not parse as a multiaddress and is dropped
  // without failing the decode.
  pb::AppendBytesField(wire, 2, Bytes{0xff, 0xff, 0x03, 1, 2, 3});  // an address we cannot read
  pb::AppendBytesField(wire, 2, Multiaddr::Parse("/ip4/10.0.0.1/tcp/1")->ToBytes());
  // Fields 8 and 9 are not decoded into the message and must be skipped whatever their wire type.
  pb::AppendBytesField(wire, 8, Bytes{1, 2, 3});  // a signed peer record
  pb::AppendVarintField(wire, 9, 5);
  auto m = DecodeIdentify(wire);
  ASSERT_TRUE(m.ok()) << m.status().message();
  // Only the readable address survives.
  EXPECT_EQ(m->listen_addrs, std::vector{*Multiaddr::Parse("/ip4/10.0.0.1/tcp/1")});

  // Replacing the last byte with one that has its continuation bit set leaves the final varint
  // unfinished, which must fail.
  wire.pop_back();
  wire.push_back(0x80);  // a varint cut short
  EXPECT_FALSE(DecodeIdentify(wire).ok());
}

}  // namespace
}  // namespace kiv::p2p
