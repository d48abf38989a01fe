#include "p2p/libp2p/gossip_mcache.h"

#include <gtest/gtest.h>

#include "p2p/libp2p/ed25519.h"

namespace kiv::p2p {
namespace {

std::shared_ptr<const GossipMessage> On(const std::string& topic) {
  auto m = std::make_shared<GossipMessage>();
  m->topic = topic;
  return m;
}

TEST(GossipMessageCacheTest, GossipCoversTheRecentWindowsAndHistoryTheLongerOnes) {
  GossipMessageCache cache(/*history=*/5, /*gossip=*/3);
  // One message a window, "m0" oldest; after the loop the newest window is empty.
  for (int i = 0; i < 5; ++i) {
    cache.Put("m" + std::to_string(i), On("t"));
    cache.Shift();
  }
  cache.Put("other", On("u"));
  EXPECT_EQ(cache.GossipIds("t"), (std::vector<std::string>{"m4", "m3"}));
  EXPECT_EQ(cache.GossipIds("u"), std::vector<std::string>{"other"});
  // Five windows are kept: the current one and m1..m4; m0 is gone.
  EXPECT_EQ(cache.Get("m0"), nullptr);
  for (const char* id : {"m1", "m2", "m3", "m4", "other"}) EXPECT_NE(cache.Get(id), nullptr) << id;
  EXPECT_EQ(cache.size(), 5u);
  cache.Put("m4", On("u"));  // an id already cached is not put twice
  EXPECT_EQ(cache.Get("m4")->topic, "t");
}

TEST(GossipMessageCacheTest, EachPeerGetsAMessageAFixedNumberOfTimes) {
  GossipMessageCache cache(5, 3);
  cache.Put("m", On("t"));
  const PeerId a = PeerId::FromPublicKey(Ed25519PrivateKey::Generate()->public_key());
  const PeerId b = PeerId::FromPublicKey(Ed25519PrivateKey::Generate()->public_key());
  for (int i = 0; i < 3; ++i) EXPECT_NE(cache.GetForPeer("m", a, 3), nullptr);
  EXPECT_EQ(cache.GetForPeer("m", a, 3), nullptr);
  EXPECT_NE(cache.GetForPeer("m", b, 3), nullptr);
  EXPECT_EQ(cache.GetForPeer("absent", b, 3), nullptr);
}

}  // namespace
}  // namespace kiv::p2p
