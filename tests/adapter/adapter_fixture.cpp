/*
 * Builds the adapter test setup. UseConfig installs a process-wide configuration whose btc section
 * points at the fake node when one is given. SetUp creates the node, then the chain and indexer
 * that read that configuration, and TearDown reinstalls it without a node. Mine adds a block to
 * the builder and hands the same block to the node, so builder indexes and node heights agree.
 * FakeValues answers output value lookups from maps, counting every call.
 */
#include "adapter_fixture.h"

#include "chain/classify.h"
#include "support/chain_feed.h"

namespace kiv::adapter::testing {

void UseConfig(const FakeChainNode* node, const std::function<void(AllConfig&)>& edit) {
  LoadedConfig loaded;
  loaded.Config.ProtocolID = "7a6f72626974";
  loaded.Config.SyncHost = {"*"};
  if (node) loaded.Config.Btc = node->Config();
  // Set after the node's section is copied, so it overrides the node's value, and before edit, so
  // a test can still change it.
  loaded.Config.Btc.PopCutNum = 21;
  if (edit) edit(loaded.Config);
  SetConfigForTesting(std::move(loaded));
}

void AdapterNodeTest::SetUp() {
  node_ = std::make_unique<FakeChainNode>();
  UseConfig(node_.get());
  chain_ = std::make_shared<BitcoinChain>("btc");
  ASSERT_TRUE(chain_->InitChain().ok());
  indexer_ = std::make_shared<BitcoinIndexer>(chain_, IndexerSettings{"mainnet", 21, "btc"});
  indexer_->InitIndexer();
}

void AdapterNodeTest::TearDown() {
  UseConfig(nullptr);
}

void AdapterNodeTest::Configure(const std::function<void(AllConfig&)>& edit) {
  UseConfig(node_.get(), edit);
}

int64_t AdapterNodeTest::Mine(const std::vector<chain::Transaction>& txs) {
  const chain::Block& b = builder_.AddBlock(txs);
  node_->AddBlock(FakeBlockFrom(b, chain::BitcoinMainnet()));
  return builder_.tip_height();
}

const chain::Block& AdapterNodeTest::BlockAt(int64_t height) const {
  // Builder index equals height; at() throws std::out_of_range for a height not yet mined.
  return builder_.blocks().at(static_cast<size_t>(height));
}

Bytes OwnerScript(const std::string& name) {
  return P2wpkhScript(Hash160Of(FakePublicKey(name)));
}

std::string OwnerAddress(const std::string& name) {
  return chain::ScriptAddress(chain::View(OwnerScript(name)), chain::BitcoinMainnet());
}

Result<int64_t> FakeValues::GetValueByTx(std::string_view txid, uint32_t n) {
  ++calls;
  const std::string point = std::string(txid) + ":" + std::to_string(n);
  // Unreachable is checked first, so a point in both maps fails as unavailable rather than
  // returning its value.
  if (unreachable_.count(point) > 0) return Status::Unavailable("connection refused");
  auto it = values_.find(point);
  if (it == values_.end()) return Status::NotFound("no such output");
  return it->second;
}

std::vector<Bytes> Reveal(const Envelope& env) {
  const Bytes key = FakePublicKey("reveal key");
  return RevealWitness(RevealTapscript(env, chain::View(Bytes(key.begin() + 1, key.end()))));
}

}  // namespace kiv::adapter::testing
