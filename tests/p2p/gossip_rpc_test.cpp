#include "p2p/libp2p/gossip_rpc.h"

#include <gtest/gtest.h>

namespace kiv::p2p {
namespace {

std::string Hex(const Bytes& b) {
  return HexEncode(b);
}

// One RPC of every kind, written out by hand from the protobuf schema.
const std::string kKnownRpcHex =
    "0a050801120174"                                // subscribe "t"
    "12140a0101120268691a080000000000000007220174"  // from 01, data "hi", seqno 7, topic "t"
    "1a20"                                          // control:
    "0a070a017412026964"                            //   ihave "t" ["id"]
    "12040a026964"                                  //   iwant ["id"]
    "1a030a0174"                                    //   graft "t"
    "220a0a017412030a0170183c";                     //   prune "t" peers ["p"] backoff 60

TEST(GossipRpcTest, DecodesAHandBuiltFrameAndWritesItBackByteForByte) {
  const Bytes wire = *HexDecode(kKnownRpcHex);
  auto rpc = DecodeRpc(wire);
  ASSERT_TRUE(rpc.ok()) << rpc.status().message();
  ASSERT_EQ(rpc->subscriptions.size(), 1u);
  EXPECT_TRUE(rpc->subscriptions[0].subscribe);
  EXPECT_EQ(rpc->subscriptions[0].topic, "t");
  ASSERT_EQ(rpc->publish.size(), 1u);
  const GossipMessage& m = rpc->publish[0];
  EXPECT_EQ(m.from, std::string("\x01", 1));
  EXPECT_EQ(m.data, "hi");
  EXPECT_EQ(m.seqno, std::string("\0\0\0\0\0\0\0\x07", 8));
  EXPECT_EQ(m.topic, "t");
  EXPECT_TRUE(m.signature.empty());
  const GossipControl& c = rpc->control;
  ASSERT_EQ(c.ihave.size(), 1u);
  EXPECT_EQ(c.ihave[0].topic, "t");
  EXPECT_EQ(c.ihave[0].message_ids, std::vector<std::string>{"id"});
  ASSERT_EQ(c.iwant.size(), 1u);
  EXPECT_EQ(c.iwant[0].message_ids, std::vector<std::string>{"id"});
  ASSERT_EQ(c.graft.size(), 1u);
  EXPECT_EQ(c.graft[0].topic, "t");
  ASSERT_EQ(c.prune.size(), 1u);
  EXPECT_EQ(c.prune[0].topic, "t");
  ASSERT_EQ(c.prune[0].peers.size(), 1u);
  EXPECT_EQ(c.prune[0].peers[0].peer_id, "p");
  EXPECT_EQ(c.prune[0].backoff_seconds, 60u);
  EXPECT_EQ(Hex(EncodeRpc(*rpc)), kKnownRpcHex);
}

TEST(GossipRpcTest, BuiltRpcSurvivesTheRoundTrip) {
  GossipRpc rpc;
  rpc.subscriptions = {{true, "a"}, {false, "b"}};
  GossipMessage m;
  m.from = "author";
  m.data = std::string("\0bin\xff", 5);
  m.seqno = std::string(8, '\x01');
  m.topic = "a";
  m.signature = std::string(64, 's');
  m.key = "key";
  SealMessage(m);
  rpc.publish.push_back(m);
  GossipMessage bare{.topic = "only a topic"};
  SealMessage(bare);
  rpc.publish.push_back(bare);
  rpc.control.ihave.push_back({"a", {"1", "2"}});
  rpc.control.prune.push_back({"b", {}, std::nullopt});
  auto back = DecodeRpc(EncodeRpc(rpc));
  ASSERT_TRUE(back.ok()) << back.status().message();
  ASSERT_EQ(back->subscriptions.size(), 2u);
  EXPECT_FALSE(back->subscriptions[1].subscribe);
  EXPECT_EQ(back->subscriptions[1].topic, "b");
  ASSERT_EQ(back->publish.size(), 2u);
  const GossipMessage& got = back->publish[0];
  EXPECT_EQ(got.from, m.from);
  EXPECT_EQ(got.data, m.data);
  EXPECT_EQ(got.seqno, m.seqno);
  EXPECT_EQ(got.signature, m.signature);
  EXPECT_EQ(got.key, m.key);
  EXPECT_EQ(got.raw, EncodeGossipMessage(m, true));
  EXPECT_EQ(back->publish[1].topic, "only a topic");
  EXPECT_EQ(back->control.ihave[0].message_ids, (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(back->control.prune[0].backoff_seconds.has_value());
  EXPECT_EQ(PublishedSize(m), EncodeRpc(GossipRpc{.publish = {m}}).size());
}

TEST(GossipRpcTest, UnknownFieldsAreSkippedAndBrokenOnesRefused) {
  const struct {
    std::string hex;
    bool ok;
  } cases[] = {
      {"", true},                         // an empty RPC (a keep-alive)
      {"2a03010203", true},               // an unknown field at the top
      {"1a042a020000", true},             // an unknown control kind (a later version's)
      {"1a", false},                      // a key with no value
      {"0a05080112", false},              // a field running past the end
      {"120322ff01", false},              // a message whose topic runs past its end
      {"1a030a0199", false},              // an ihave whose length runs out
      {"0f", false},                      // an unsupported wire type
      {"ffffffffffffffffffff01", false},  // a varint key longer than ten bytes
  };
  for (const auto& c : cases) {
    auto rpc = DecodeRpc(*HexDecode(c.hex));
    EXPECT_EQ(rpc.ok(), c.ok) << c.hex;
  }
}

}  // namespace
}  // namespace kiv::p2p
