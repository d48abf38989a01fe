// A Bitcoin adapter and indexer wired to a fake node on loopback, with a chain of blocks the
// test fills, and the process configuration set for them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adapter/bitcoin/bitcoin_chain.h"
#include "adapter/bitcoin/bitcoin_indexer.h"
#include "adapter/bitcoin/ownership.h"
#include "common/config.h"
#include "support/chain_builder.h"
#include "support/fake_chain_node.h"

namespace kiv::adapter::testing {

using namespace kiv::testing;

// Reversed hex of a builder hash, as node texts show it.
inline std::string Display(const Hash256& h) {
  return ReversedHex(h);
}

// The configuration the adapter tests run with: marker "zorbit", every host synced, the btc
// section pointing at `node` (when given); `edit` changes what a test needs.
void UseConfig(const FakeChainNode* node, const std::function<void(AllConfig&)>& edit = {});

class AdapterNodeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Puts the transactions into the next block of the node's chain; returns its height.
  int64_t Mine(const std::vector<chain::Transaction>& txs = {});
  const chain::Block& BlockAt(int64_t height) const;
  // Changes the configuration (the btc section keeps pointing at the node).
  void Configure(const std::function<void(AllConfig&)>& edit);

  std::unique_ptr<FakeChainNode> node_;
  std::shared_ptr<BitcoinChain> chain_;
  std::shared_ptr<BitcoinIndexer> indexer_;
  ChainBuilder builder_;
};

// Main-network addresses and scripts of a few named owners.
Bytes OwnerScript(const std::string& name);
std::string OwnerAddress(const std::string& name);

// Output values the owner rules look up, without a node.
class FakeValues : public OutputValueSource {
 public:
  void Set(const chain::OutPoint& p, int64_t value) { values_[OutPointText(p)] = value; }
  // Lookups of p fail as an unreachable node's do.
  void SetUnreachable(const chain::OutPoint& p) { unreachable_.insert(OutPointText(p)); }
  Result<int64_t> GetValueByTx(std::string_view txid, uint32_t n) override;
  int calls = 0;

 private:
  std::map<std::string, int64_t> values_;
  std::set<std::string> unreachable_;
};

// A spend of a taproot script path revealing the envelope.
std::vector<Bytes> Reveal(const Envelope& env);

}  // namespace kiv::adapter::testing
