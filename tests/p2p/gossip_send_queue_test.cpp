/*
 * Exercises GossipSendQueue. Push refuses frames past a count or byte limit and counts each
 * refusal as dropped. Mergeable publish RPCs combine into one queued entry up to a merged-size
 * limit, and PopFrames drains length-prefixed frames in batches.
 */
#include "p2p/libp2p/gossip_send_queue.h"

#include <gtest/gtest.h>

#include "p2p/libp2p/gossip_rpc.h"
#include "p2p/libp2p/length_prefixed.h"

namespace kiv::p2p {
namespace {

TEST(GossipSendQueueTest, HoldsNoMoreThanItsCountAndByteLimits) {
  const struct {
    const char* name;
    size_t max_rpcs, max_bytes;
    std::vector<size_t> sizes;
    size_t kept;
  } cases[] = {
      {"count limit", 2, 1000, {10, 10, 10}, 2},
      {"byte limit", 10, 25, {10, 10, 10}, 2},
      {"one too big for an empty queue", 10, 25, {30, 10}, 1},
  };
  for (const auto& c : cases) {
    GossipSendQueue q(c.max_rpcs, c.max_bytes, /*max_merged_bytes=*/0);
    for (size_t size : c.sizes) q.Push(Bytes(size, 1));
    EXPECT_EQ(q.size(), c.kept) << c.name;
    EXPECT_EQ(q.dropped(), c.sizes.size() - c.kept) << c.name;
    EXPECT_LE(q.bytes(), c.max_bytes) << c.name;
  }
}

TEST(GossipSendQueueTest, MergedMessageRpcsDecodeAsOneHoldingAll) {
  GossipSendQueue q(/*max_rpcs=*/1, /*max_bytes=*/1 << 20, /*max_merged_bytes=*/4096);
  for (const char* data : {"one", "two", "three"}) {
    GossipRpc rpc;
    GossipMessage m{.data = data, .topic = "t"};
    SealMessage(m);
    rpc.publish.push_back(m);
    EXPECT_TRUE(q.Push(EncodeRpc(rpc), true));
  }
  GossipRpc control;
  control.control.graft.push_back({"t"});
  EXPECT_FALSE(q.Push(EncodeRpc(control)));  // not mergeable, and the one slot is taken
  EXPECT_EQ(q.size(), 1u);

  const Bytes frames = q.PopFrames(1 << 20);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.bytes(), 0u);
  // One length-prefixed frame.
  ASSERT_FALSE(frames.empty());
  // A first byte below 0x80 is a one-byte varint length, so the buffer is exactly that byte plus
  // one RPC.
  ASSERT_LT(frames[0], 0x80);
  ASSERT_EQ(frames.size(), 1u + frames[0]);
  auto rpc = DecodeRpc(std::span<const uint8_t>(frames).subspan(1));
  ASSERT_TRUE(rpc.ok());
  ASSERT_EQ(rpc->publish.size(), 3u);
  EXPECT_EQ(rpc->publish[2].data, "three");
}

TEST(GossipSendQueueTest, PopTakesWholeFramesUpToTheBatchSize) {
  GossipSendQueue q(10, 1 << 20, 0);
  for (int i = 0; i < 3; ++i) q.Push(Bytes(100, static_cast<uint8_t>(i)));
  // Each 100-byte payload gains a one-byte length prefix, making 101. A 250-byte batch fits two
  // (202) but not three (303).
  EXPECT_EQ(q.PopFrames(250).size(), 2u * 101);  // two frames fit; the third waits
  // A batch limit smaller than one frame still yields that whole frame.
  EXPECT_EQ(q.PopFrames(10).size(), 101u);       // one frame always goes
  EXPECT_TRUE(q.PopFrames(10).empty());
}

}  // namespace
}  // namespace kiv::p2p
