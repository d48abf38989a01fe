// PIN sync between node binaries on loopback: node A indexes a chain from the fake chain node
// and announces what it writes; nodes started with chain sources off fill their stores from A
// alone, each as its sync settings say, and serve the PINs from their own HTTP API.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <regex>
#include <thread>

#include "support/pin_nodes.h"

namespace kiv {
namespace {

using std::chrono::seconds;
using testing::ChainPin;
using testing::PinChain;
using testing::RunningNode;

// The answer without first-seen times, which are each node's own.
std::string WithoutSeenTimes(const std::string& json) {
  static const std::regex seen(R"("seenTime":[0-9]+,?)");
  return std::regex_replace(json, seen, "");
}

class PinSyncE2E : public ::testing::Test {
 protected:
  RunningNode Start(const std::string& name, const std::string& p2p, bool chain_sources) {
    return testing::StartPinNode(dir_, chain_, name, p2p, chain_sources);
  }

  // Starts A with the receivers as its bootstrap peers, gives gossip a moment to learn who
  // listens on the topic, then lets the chain grow: A finds the blocks on its next pass.
  RunningNode StartIndexer(const std::vector<const RunningNode*>& receivers,
                           const std::function<void()>& add_blocks) {
    std::string list;
    for (const RunningNode* r : receivers)
      list += (list.empty() ? "\"" : ", \"") + r->Multiaddr() + "\"";
    RunningNode a = Start("a", "\"p2p_bootstrap_nodes\": [" + list + "]", true);
    std::this_thread::sleep_for(seconds(3));
    add_blocks();
    return a;
  }

  testing::TempDir dir_;
  PinChain chain_;
};

TEST_F(PinSyncE2E, FullModeNodeWithoutAChainServesEveryPinOfTheIndexer) {
  RunningNode b = Start("b", R"("p2p_sync_mode": "full", "p2p_max_content_size_kb": 1)", false);
  std::vector<ChainPin> pins;
  ChainPin target, modify, big;
  RunningNode a = StartIndexer({&b}, [&] {
    target = chain_.AddPinBlock("owner1", "create", "/protocols/simplebuzz", "original");
    modify = chain_.AddPinBlock("owner1", "modify", "@" + target.id, "edited");
    pins.push_back(chain_.AddPinBlock("owner1", "create", "/info/name", "alice"));
    pins.push_back(
        chain_.AddPinBlock("owner2", "create", "/protocols/fits", std::string(1024, 'f')));
    big = chain_.AddPinBlock("owner2", "create", "/protocols/big", std::string(1025, 'b'));
  });
  pins.push_back(target);
  pins.push_back(modify);

  for (const ChainPin& p : pins) {
    const std::string got = b.WaitForPin(p.id, seconds(60));
    EXPECT_EQ(WithoutSeenTimes(got), WithoutSeenTimes(a.Get("/api/pin/" + p.id))) << p.path;
  }
  EXPECT_NE(b.Get("/api/pin/" + target.id).find("edited"), std::string::npos)
      << "the modify applied on B too";
  const std::string owner1 = PinChain::OwnerAddress("owner1");
  EXPECT_NE(b.Get("/api/info/address/" + owner1).find("alice"), std::string::npos);
  EXPECT_EQ(b.Get("/api/info/address/" + owner1), a.Get("/api/info/address/" + owner1));

  // Over the size limit: the announcement's metadata alone.
  const std::string meta = b.WaitForPin(big.id, seconds(30));
  EXPECT_NE(meta.find("\"contentLength\":1025"), std::string::npos) << meta;
  EXPECT_EQ(meta.find(std::string(10, 'b')), std::string::npos) << meta;
  EXPECT_NE(meta, a.Get("/api/pin/" + big.id));

  EXPECT_EQ(b.proc->output().find("sync: "), std::string::npos) << b.proc->output();
  EXPECT_EQ(a.proc->output().find("gossip: bad message"), std::string::npos) << a.proc->output();
}

TEST_F(PinSyncE2E, SelectiveSelfAndBlockListsTakeOnlyTheirPins) {
  const std::string me = PinChain::OwnerAddress("me"), spammer = PinChain::OwnerAddress("spammer");
  RunningNode selective = Start("sel",
                                R"("p2p_sync_mode": "selective", "p2p_selective_paths": )"
                                R"(["/info", "/protocols/*"])",
                                false);
  RunningNode self =
      Start("self", R"("p2p_sync_mode": "self", "p2p_own_addresses": [")" + me + "\"]", false);
  RunningNode blocking = Start("blk",
                               R"("p2p_sync_mode": "full", "p2p_block_paths": ["/nft/*"], )"
                               R"("p2p_block_addresses": [")" +
                                   spammer + "\"]",
                               false);
  ChainPin name, deep, buzz, mine, secret, spam;
  RunningNode a = StartIndexer({&selective, &self, &blocking}, [&] {
    name = chain_.AddPinBlock("other", "create", "/info/name", "bob");
    deep = chain_.AddPinBlock("other", "create", "/protocols/a/b", "deep");
    buzz = chain_.AddPinBlock("other", "create", "/protocols/simplebuzz", "hi");
    mine = chain_.AddPinBlock("me", "create", "/file/notes", "mine");
    secret = chain_.AddPinBlock("me", "create", "/nft/secret", "hidden");
    spam = chain_.AddPinBlock("spammer", "create", "/info/name", "buy");
  });
  // Each node handles the announcements in block order: once it holds its last accepted PIN,
  // the refused ones after it get a moment more.
  ASSERT_NE(blocking.WaitForPin(mine.id, seconds(60)).find(mine.id), std::string::npos)
      << blocking.proc->output() << a.proc->output();
  ASSERT_NE(self.WaitForPin(mine.id, seconds(30)).find(mine.id), std::string::npos);
  ASSERT_NE(selective.WaitForPin(buzz.id, seconds(30)).find(buzz.id), std::string::npos);
  std::this_thread::sleep_for(seconds(2));

  struct Case {
    const RunningNode& node;
    const char* node_name;
    std::vector<std::pair<const ChainPin*, bool>> holds;
  } cases[] = {
      {selective,
       "selective",
       {{&name, true},
        {&deep, false},
        {&buzz, true},
        {&mine, false},
        {&secret, false},
        {&spam, true}}},
      {self,
       "self",
       {{&name, false}, {&buzz, false}, {&mine, true}, {&secret, true}, {&spam, false}}},
      {blocking,
       "blocking",
       {{&name, true}, {&deep, true}, {&mine, true}, {&secret, false}, {&spam, false}}},
  };
  for (const Case& c : cases) {
    for (const auto& [pin, held] : c.holds)
      EXPECT_EQ(c.node.Holds(pin->id), held) << c.node_name << " " << pin->path;
  }
}

}  // namespace
}  // namespace kiv
