// How the Bitcoin indexer tells a node that could not be asked from a node's answer: the
// first marks the block as not read, the second is the chain's truth and is used.
#include <gtest/gtest.h>

#include "adapter_fixture.h"

namespace kiv::adapter::testing {
namespace {

Envelope Buzz() {
  Envelope env;
  env.path = "/protocols/simplebuzz";
  env.body = "hello";
  return env;
}

struct FaultCase {
  std::string name;
  FakeFault fault;
  bool transient;  // asking again can mend it
};

const FaultCase kFaults[] = {
    {"connection_reset", FakeFault::Drop(), true},
    {"http_503", FakeFault::Http(503, "Work queue depth exceeded"), true},
    {"node_starting", FakeFault::RpcError(-28, "Loading block index..."), true},
    {"no_such_object", FakeFault::RpcError(-5, "No such mempool or blockchain transaction"), false},
};

class NodeFailureTest : public AdapterNodeTest {
 protected:
  // A funding transaction in one block, then a block whose reveal carries its PIN on input 1,
  // after an input spending the funding output: its owner needs the funding output's value.
  int64_t MineOwnerLookup() {
    funding_ =
        TxBuilder().AddInput(FakeHash("coins"), 0).AddOutput(1000, OwnerScript("payer")).Build();
    Mine({funding_});
    reveal_ = TxBuilder()
                  .AddInput(chain::OutPoint{funding_.Txid(), 0})
                  .AddInput(FakeHash("commit"), 0, {}, Reveal(Buzz()))
                  .AddOutput(546, OwnerScript("alice"))
                  .AddOutput(10000, OwnerScript("bob"))
                  .Build();
    return Mine({reveal_});
  }

  chain::Transaction funding_, reveal_;
};

TEST_F(NodeFailureTest, BlockFetch) {
  const int64_t h = Mine({TxBuilder()
                              .AddInput(FakeHash("c"), 0, {}, Reveal(Buzz()))
                              .AddOutput(546, OwnerScript("a"))
                              .Build()});
  const std::string hash = BlockAt(h).HashHex();
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    FakeFault fault = c.fault;
    fault.first_param = hash;
    node_->InjectFault("getblock", fault, 1);
    BlockPins got = indexer_->CatchPins(h);
    EXPECT_TRUE(got.pins.empty());
    EXPECT_EQ(!got.node_failure.ok(), c.transient) << got.node_failure.message();
    // The fault is spent: the block reads whole.
    got = indexer_->CatchPins(h);
    EXPECT_TRUE(got.node_failure.ok()) << got.node_failure.message();
    EXPECT_EQ(got.pins.size(), 1u);
  }
}

// The owner of the PIN needs the funding output's value; in full-node mode its creator needs
// the transaction its carrier input spends, which the node does not know: "errorAddr", and
// that answer is final.
TEST_F(NodeFailureTest, OwnerAndCreatorLookups) {
  const int64_t h = MineOwnerLookup();
  struct Lookup {
    std::string name;
    bool full_node;
    std::string txid;
  } lookups[] = {
      {"owner", false, funding_.TxidHex()},
      {"creator", true, Display(FakeHash("commit"))},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.name);
    Configure([&](AllConfig& c) { c.Sync.IsFullNode = l.full_node; });
    BlockPins clean = indexer_->CatchPins(h);
    ASSERT_TRUE(clean.node_failure.ok());
    ASSERT_EQ(clean.pins.size(), 1u);
    EXPECT_EQ(clean.pins[0].Address, OwnerAddress("bob"));
    EXPECT_EQ(clean.pins[0].CreateAddress, l.full_node ? "errorAddr" : OwnerAddress("bob"));
    for (const FaultCase& c : kFaults) {
      SCOPED_TRACE(c.name);
      FakeFault fault = c.fault;
      fault.first_param = l.txid;
      node_->InjectFault("getrawtransaction", fault, 1);
      BlockPins got = indexer_->CatchPins(h);
      EXPECT_EQ(!got.node_failure.ok(), c.transient) << got.node_failure.message();
    }
  }
}

TEST_F(NodeFailureTest, MoveLookup) {
  const chain::Transaction pin_tx = TxBuilder()
                                        .AddInput(FakeHash("c"), 0, {}, Reveal(Buzz()))
                                        .AddOutput(546, OwnerScript("a"))
                                        .Build();
  const chain::Transaction funding =
      TxBuilder().AddInput(FakeHash("coins"), 0).AddOutput(1000, OwnerScript("payer")).Build();
  Mine({pin_tx, funding});
  // The PIN's output is spent after a 1000 input: the move needs that input's value.
  const chain::Transaction move = TxBuilder()
                                      .AddInput(chain::OutPoint{funding.Txid(), 0})
                                      .AddInput(chain::OutPoint{pin_tx.Txid(), 0})
                                      .AddOutput(800, OwnerScript("c"))
                                      .AddOutput(700, OwnerScript("d"))
                                      .Build();
  const int64_t h = Mine({move});
  const std::string pin_output = pin_tx.TxidHex() + ":0";
  const PinOwners owners{{pin_output, OwnerAddress("a")}};
  ASSERT_TRUE(indexer_->CatchPins(h).node_failure.ok());
  Result<PinMoves> clean = indexer_->CatchTransfer(owners);
  ASSERT_TRUE(clean.ok());
  ASSERT_EQ(clean->count(pin_output), 1u);
  EXPECT_EQ(clean->at(pin_output).Address, OwnerAddress("d"));
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    FakeFault fault = c.fault;
    fault.first_param = funding.TxidHex();
    node_->InjectFault("getrawtransaction", fault, 1);
    Result<PinMoves> got = indexer_->CatchTransfer(owners);
    EXPECT_EQ(!got.ok(), c.transient) << got.status().message();
    if (got.ok()) {
      EXPECT_EQ(got->count(pin_output), 0u);  // the node's answer leaves it out
    }
  }
}

}  // namespace
}  // namespace kiv::adapter::testing
