// The Oxala adapter and indexer against a fake node serving Oxala-form blocks: output PINs,
// their owners, ids and moves under the chain's own transaction ids.
#include <gtest/gtest.h>

#include "adapter/oxala/oxala_chain.h"
#include "adapter/oxala/oxala_indexer.h"
#include "adapter/tx_lookup.h"
#include "adapter_fixture.h"
#include "chain/oxala_script.h"
#include "chain/oxala_tx.h"
#include "common/log.h"
#include "support/chain_feed.h"

namespace kiv::adapter::testing {
namespace {

// Pay-to-key-hash script for the fake public key derived from `name`; the same name always gives
// the same script and therefore the same address.
Bytes KeyHashScript(const std::string& name) {
  return P2pkhScript(Hash160Of(FakePublicKey(name)));
}

// Mainnet address text of an output script, the form PIN owners and move targets are compared in.
std::string OxaAddress(const Bytes& script) {
  return chain::OxalaAddress(chain::View(script), chain::OxalaMainnet());
}

// Envelope with only its body set, leaving every other field at its default.
Envelope Named(std::string name) {
  Envelope env;
  env.body = std::move(name);
  return env;
}

// OP_FALSE OP_RETURN <marker> <fields...>: how Oxala wallets write data outputs.
Bytes FalseReturnEnvelope(const Envelope& env) {
  // Prepends OP_0 to the plain OP_RETURN envelope script, giving the OP_FALSE OP_RETURN form.
  return ScriptBuilder().Op(chain::OP_0).Raw(chain::View(OpReturnEnvelopeScript(env))).Build();
}

// The chain's own id of a transaction; `.value()` assumes GetNewHash succeeds, which the
// unnameable case checks separately with `.ok()`.
std::string NewId(const chain::Transaction& tx) {
  return chain::GetNewHash(tx).value();
}

// Parses a txid in display (byte-reversed) hex into the outpoint's hash, so the ids the indexer
// prints can be spent again.
chain::OutPoint At(const std::string& display_txid, uint32_t n) {
  return chain::OutPoint{ParseReversedHex(display_txid).value(), n};
}

class OxalaTest : public ::testing::Test {
 protected:
  // The node is created before Configure because Configure copies the node's connection settings
  // into the config, and that config is in place before the adapter and indexer are built.
  void SetUp() override {
    node_ = std::make_unique<FakeChainNode>();
    Configure({});
    chain_ = std::make_shared<Oxala>();
    ASSERT_TRUE(chain_->InitChain().ok());
    indexer_ = std::make_shared<OxalaIndexer>(chain_, IndexerSettings{"mainnet", 21, "oxa"});
    indexer_->InitIndexer();
  }
  // Clears the process-wide adapter slot and config so that no test sees another test's node.
  void TearDown() override {
    SetChainAdapter("oxa", nullptr);
    UseConfig(nullptr);
  }
  // Rebuilds the config from the node's settings and PopCutNum 21, then applies `edit` last, so a
  // test's own edit overrides these defaults.
  void Configure(const std::function<void(AllConfig&)>& edit) {
    UseConfig(nullptr, [&](AllConfig& c) {
      c.Oxa = node_->Config();
      c.Oxa.PopCutNum = 21;
      if (edit) edit(c);
    });
  }
  // Converts the builder's new block into the Oxala form, serves it from the node, and returns its
  // height for CatchPins.
  int64_t Mine(const std::vector<chain::Transaction>& txs) {
    node_->AddBlock(OxalaFakeBlockFrom(builder_.AddBlock(txs), chain::OxalaMainnet()));
    return builder_.tip_height();
  }
  // Scans one transaction in its Oxala form with fixed block arguments, without fetching any block
  // from the node.
  std::vector<pin::PinInscription> Scan(const chain::Transaction& tx) {
    return indexer_->CatchPinsByTx(ChainTx(chain::OxalaTransaction(tx)), 5, 1700000000, "00ab",
                                   "00cd", 1);
  }

  std::unique_ptr<FakeChainNode> node_;
  std::shared_ptr<Oxala> chain_;
  std::shared_ptr<OxalaIndexer> indexer_;
  ChainBuilder builder_;
};

TEST_F(OxalaTest, PinOfAVersionTenTransactionIsFoundAgainAfterAVersionTenMove) {
  // The full-node setting is turned on only for this test, before any block is mined.
  Configure([](AllConfig& c) { c.Sync.IsFullNode = true; });  // the creator is still the owner
  const chain::Transaction create = TxBuilder()
                                        .Version(10)
                                        .AddInput(FakeHash("fund"), 2, FakeBytes("sig", 70))
                                        .AddOutput(0, FalseReturnEnvelope(Named("alice")))
                                        .AddOutput(546, KeyHashScript("alice"))
                                        .Build();
  const std::string id = NewId(create);
  // For a version 10 transaction the chain's id differs from the ordinary txid, so the assertions
  // below can tell which of the two the indexer used.
  ASSERT_NE(id, create.TxidHex());
  const int64_t h1 = Mine({create});

  BlockPins got = indexer_->CatchPins(h1);
  ASSERT_EQ(got.pins.size(), 1u);
  const pin::PinInscription& p = got.pins[0];
  const std::string alice = OxaAddress(KeyHashScript("alice"));
  // Output 0 is the envelope and output 1 is alice's, so the PIN id, output and location all use
  // index 1 under the chain id.
  EXPECT_EQ(p.Id, id + "i1");
  EXPECT_EQ(p.GenesisTransaction, id);
  EXPECT_EQ(p.Output, id + ":1");
  EXPECT_EQ(p.Location, id + ":1:0");
  EXPECT_EQ(p.OutputValue, 546);
  EXPECT_EQ(p.Address, alice);
  EXPECT_EQ(p.CreateAddress, alice);
  EXPECT_EQ(p.ChainName, "oxa");
  // In every case in this file, TxInIndex is 0 when the PIN sits on output 0 and 0xffffffff
  // otherwise.
  EXPECT_EQ(p.TxInIndex, 0xffffffffu);
  EXPECT_EQ(p.TxIndex, 1);
  // The mint id is present but empty for a plain PIN.
  ASSERT_TRUE(p.Vyn20MintId.has_value());
  EXPECT_TRUE(p.Vyn20MintId->empty());
  EXPECT_FALSE(p.Pop.empty());
  // Spent outpoints in display order, as stored PIN outputs are written.
  EXPECT_NE(std::find(got.spent_outpoints.begin(), got.spent_outpoints.end(),
                      Display(FakeHash("fund")) + ":2"),
            got.spent_outpoints.end());

  const chain::Transaction move = TxBuilder()
                                      .Version(10)
                                      .AddInput(At(id, 1), FakeBytes("sig2", 70))
                                      .AddOutput(546, KeyHashScript("bob"))
                                      .Build();
  const std::string move_id = NewId(move);
  // The move block creates no PIN, but it reports the spent PIN output as "<id>:1", in the same
  // chain-id form the PIN was stored under.
  const int64_t h2 = Mine({move});
  BlockPins spent = indexer_->CatchPins(h2);
  EXPECT_TRUE(spent.pins.empty());
  EXPECT_NE(std::find(spent.spent_outpoints.begin(), spent.spent_outpoints.end(), id + ":1"),
            spent.spent_outpoints.end());

  // The request maps each known PIN output to its current owner; the reply is keyed by the same
  // output text and points at the move's output 0 under the move's chain id.
  Result<PinMoves> moves = indexer_->CatchTransfer({{id + ":1", alice}});
  ASSERT_TRUE(moves.ok()) << moves.status().message();
  ASSERT_EQ(moves->count(id + ":1"), 1u);
  const pin::PinTransferInfo& m = moves->at(id + ":1");
  EXPECT_EQ(m.Address, OxaAddress(KeyHashScript("bob")));
  EXPECT_EQ(m.FromAddress, alice);
  EXPECT_EQ(m.Output, move_id + ":0");
  EXPECT_EQ(m.Location, move_id + ":0:0");
  EXPECT_FALSE(m.IsMeltdown);
}

TEST_F(OxalaTest, OwnerIsTheFirstOutputWithAnAddressText) {
  const Bytes env = FalseReturnEnvelope(Named("n"));
  const Bytes alice = KeyHashScript("alice");
  const Bytes p2sh = P2shScript(FakeBytes("redeem", 20));
  const Bytes bare = P2pkScript(FakePublicKey("bare"));
  const Bytes multisig = MultisigScript(1, {FakePublicKey("m1"), FakePublicKey("m2")});
  struct Case {
    const char* name;
    std::vector<Bytes> outputs;
    std::string address;
    uint32_t output;
    uint32_t tx_in_index;
  };
  // Each case lists the output scripts in order, then the expected owner address, the output index
  // in the PIN id, and the expected TxInIndex.
  const Case cases[] = {
      {"bare key skipped", {env, bare, alice}, OxaAddress(alice), 2, 0xffffffffu},
      {"multisig skipped, script hash", {env, multisig, p2sh}, OxaAddress(p2sh), 2, 0xffffffffu},
      {"owner before the envelope", {alice, env}, OxaAddress(alice), 0, 0},
      {"data and witness forms skipped",
       {env, OpReturnScript({FakeBytes("d", 8)}), P2wpkhScript(FakeBytes("w", 20)), alice},
       OxaAddress(alice),
       3,
       0xffffffffu},
      {"no owner: output 0, not skipped", {bare, env}, "", 0, 0},
  };
  for (const Case& c : cases) {
    TxBuilder b;
    // Seeding the input hash with the case name makes each case a distinct transaction with its
    // own id.
    b.Version(10).AddInput(FakeHash(c.name), 0, FakeBytes("sig", 10));
    for (const Bytes& s : c.outputs) b.AddOutput(546, s);
    const chain::Transaction tx = b.Build();
    std::vector<pin::PinInscription> pins = Scan(tx);
    ASSERT_EQ(pins.size(), 1u) << c.name;
    EXPECT_EQ(pins[0].Address, c.address) << c.name;
    // The id suffix is the index of the owner output that was chosen, or 0 when no output has an
    // address.
    EXPECT_EQ(pins[0].Id, NewId(tx) + "i" + std::to_string(c.output)) << c.name;
    EXPECT_EQ(pins[0].TxInIndex, c.tx_in_index) << c.name;
  }
  // The P2SH address starts with '1', the leading character of key-hash addresses.
  EXPECT_EQ(OxaAddress(p2sh).front(), '1') << "a script hash shows the key-hash version byte";
}

// Output 1 uses plain OP_RETURN and output 2 uses OP_FALSE OP_RETURN; only the first envelope
// becomes a PIN.
TEST_F(OxalaTest, OnlyTheFirstEnvelopeOutputCountsAndPlainOpReturnWorksToo) {
  const chain::Transaction tx = TxBuilder()
                                    .AddInput(FakeHash("f"), 0, FakeBytes("sig", 10))
                                    .AddOutput(546, KeyHashScript("alice"))
                                    .AddOutput(0, OpReturnEnvelopeScript(Named("first")))
                                    .AddOutput(0, FalseReturnEnvelope(Named("second")))
                                    .Build();
  std::vector<pin::PinInscription> pins = Scan(tx);
  ASSERT_EQ(pins.size(), 1u);
  const Bytes& body = pin::BytesOf(pins[0].ContentBody);
  EXPECT_EQ(std::string(body.begin(), body.end()), "first");
  // alice's output 0 is the owner, so both TxInIndex and the id suffix are 0.
  EXPECT_EQ(pins[0].TxInIndex, 0u);
  EXPECT_EQ(pins[0].Id, tx.TxidHex() + "i0") << "version 2: the ordinary txid";
}

TEST_F(OxalaTest, TransactionsWithoutAnIdOrFromBlockedHostsGiveNoPin) {
  // Paths whose host is in BlockedHost yield no PIN; here that is "spam:/info/name".
  Configure([](AllConfig& c) { c.BlockedHost = {"spam"}; });
  Envelope blocked = Named("x");
  blocked.path = "spam:/info/name";
  const chain::Transaction empty_script = TxBuilder()
                                              .Version(10)
                                              .AddInput(FakeHash("e"), 0, FakeBytes("sig", 10))
                                              .AddOutput(0, FalseReturnEnvelope(Named("lost")))
                                              .AddOutput(546, KeyHashScript("alice"))
                                              .AddOutput(1, {})
                                              .Build();
  const chain::Transaction from_blocked = TxBuilder()
                                              .AddInput(FakeHash("b"), 0, FakeBytes("sig", 10))
                                              .AddOutput(0, FalseReturnEnvelope(blocked))
                                              .AddOutput(546, KeyHashScript("alice"))
                                              .Build();
  const chain::Transaction good = TxBuilder()
                                      .Version(10)
                                      .AddInput(FakeHash("g"), 0, FakeBytes("sig", 10))
                                      .AddOutput(0, FalseReturnEnvelope(Named("kept")))
                                      .AddOutput(546, KeyHashScript("alice"))
                                      .Build();
  // The transaction with an empty output script has no chain id, which is why it gives no PIN.
  ASSERT_FALSE(chain::GetNewHash(empty_script).ok());
  const int64_t h = Mine({empty_script, from_blocked, good});

  BlockPins got = indexer_->CatchPins(h);
  // Of the three mined transactions, only `good` yields a PIN: `empty_script` has no chain id and
  // `from_blocked` uses a blocked host.
  ASSERT_EQ(got.pins.size(), 1u);
  EXPECT_EQ(got.pins[0].Id, NewId(good) + "i1");

  // Block PIN ids leave the unnameable transaction out; the txid list keeps ordinary ids.
  BlockTxHashes ids = indexer_->GetBlockTxHash(h);
  const chain::Block& block = builder_.tip();
  ASSERT_EQ(ids.txids.size(), 3u);
  EXPECT_EQ(ids.txids[0], block.transactions[0].TxidHex());
  EXPECT_EQ(ids.txids[1], from_blocked.TxidHex());
  EXPECT_EQ(ids.txids[2], good.TxidHex());
  EXPECT_NE(std::find(ids.pin_ids.begin(), ids.pin_ids.end(), NewId(good) + "i1"),
            ids.pin_ids.end());
  EXPECT_EQ(std::find(ids.pin_ids.begin(), ids.pin_ids.end(), empty_script.TxidHex() + "i0"),
            ids.pin_ids.end());
  // Five PIN ids are expected: two each for `from_blocked` and `good`, which have two outputs
  // each, plus one more; `empty_script` contributes none.
  EXPECT_EQ(ids.pin_ids.size(), 1u + 2u + 2u);
}

TEST_F(OxalaTest, MempoolScansFindNothing) {
  const chain::Transaction tx = TxBuilder()
                                    .Version(10)
                                    .AddInput(FakeHash("m"), 0, FakeBytes("sig", 10))
                                    .AddOutput(0, FalseReturnEnvelope(Named("pending")))
                                    .AddOutput(546, KeyHashScript("alice"))
                                    .Build();
  // The pool holds the same transaction in the Oxala form and in the plain form.
  const std::vector<ChainTx> txs = {ChainTx(chain::OxalaTransaction(tx)), ChainTx(tx)};
  // The same transaction yields a PIN when scanned as part of a block, so the empty mempool
  // results below come from the mempool path itself.
  ASSERT_EQ(Scan(tx).size(), 1u);
  MempoolPins got = indexer_->CatchMempoolPins(txs);
  EXPECT_TRUE(got.pins.empty());
  EXPECT_TRUE(got.spent_outpoints.empty());
  // An empty result even when the spent outpoint is passed in explicitly.
  EXPECT_TRUE(
      indexer_->CatchMempoolNativeVyn20Transfer(txs, {Display(FakeHash("m")) + ":0"}, {}).empty());
}

TEST_F(OxalaTest, PlainSpendsLeaveDataTransactionsOutAndUseTheChainsIds) {
  const chain::OutPoint t1{FakeHash("token1"), 0}, t2{FakeHash("token2"), 1},
      t3{FakeHash("token3"), 0};
  const chain::Transaction plain = TxBuilder()
                                       .Version(10)
                                       .AddInput(t1, FakeBytes("s1", 10))
                                       .AddOutput(546, KeyHashScript("bob"))
                                       .Build();
  const chain::Transaction with_data = TxBuilder()
                                           .Version(10)
                                           .AddInput(t2, FakeBytes("s2", 10))
                                           .AddOutput(546, KeyHashScript("bob"))
                                           .AddOutput(0, OpReturnScript({FakeBytes("d", 4)}))
                                           .Build();
  const chain::Transaction listed = TxBuilder()
                                        .AddInput(t3, FakeBytes("s3", 10))
                                        .AddOutput(546, P2shScript(FakeBytes("carol", 20)))
                                        .Build();
  const int64_t h = Mine({plain, with_data, listed});
  // CatchPins runs over the same height first; its result is not checked.
  indexer_->CatchPins(h);
  // `listed` is passed in the transfer set and `with_data` carries an OP_RETURN output, so the
  // expected spends are `plain` (under its chain id, being version 10) and `listed` (under its
  // ordinary txid, being the default version).
  std::vector<NativeSpend> spends = indexer_->CatchNativeVyn20Transfer(
      h, {OutPointText(t1), OutPointText(t2), OutPointText(t3)}, {listed.TxidHex()});
  ASSERT_EQ(spends.size(), 2u);
  EXPECT_EQ(spends[0].txid, NewId(plain));
  EXPECT_EQ(spends[0].receiver, OxaAddress(KeyHashScript("bob")));
  EXPECT_EQ(spends[0].spent_points, std::vector<std::string>{OutPointText(t1)});
  // The spend's time is the mined block's header time.
  EXPECT_EQ(spends[0].time, builder_.tip().header.time);
  EXPECT_EQ(spends[1].txid, listed.TxidHex()) << "the transfer set is not consulted";
  EXPECT_EQ(spends[1].receiver, OxaAddress(P2shScript(FakeBytes("carol", 20))));
  // Every spender, the data-carrying one included, for what the block's transfers left behind.
  std::vector<NativeSpend> every =
      indexer_->CatchBlockSpends({OutPointText(t1), OutPointText(t2), OutPointText(t3)});
  ASSERT_EQ(every.size(), 3u);
  EXPECT_EQ(every[1].txid, NewId(with_data));
  EXPECT_EQ(every[1].spent_points, std::vector<std::string>{OutPointText(t2)});
  EXPECT_EQ(every[1].receiver, OxaAddress(KeyHashScript("bob")));
}

TEST_F(OxalaTest, ChainAdapterReadsTheNodeInTheOxalaForm) {
  const chain::Transaction tx = TxBuilder()
                                    .Version(10)
                                    .AddInput(FakeHash("c"), 0, FakeBytes("sig", 10))
                                    .AddOutput(546, P2pkScript(FakePublicKey("bare")))
                                    .AddOutput(546, KeyHashScript("alice"))
                                    .Build();
  const std::string id = NewId(tx);
  // An empty block is mined first, so the transaction's block is not the first one.
  Mine({});
  const int64_t h = Mine({tx});

  EXPECT_EQ(chain_->GetBestHeight(), h);
  // The best height comes from exactly one getbestblockhash call.
  EXPECT_EQ(node_->CallCount("getbestblockhash"), 1);

  Result<ChainBlock> block = chain_->GetBlock(h);
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(HeldTypeName(*block), "chain.OxalaBlock");
  std::optional<pin::BlockMsg> msg = chain_->GetBlockMsg(h);
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->Weight, 0);
  EXPECT_EQ(msg->TransactionNum, 2);
  EXPECT_EQ(msg->BlockHash, builder_.tip().HashHex());

  // The chain id is accepted for lookup, and the fetched transaction is held in the Oxala form.
  Result<ChainTx> got = chain_->GetTransaction(id);
  ASSERT_TRUE(got.ok()) << got.status().message();
  ASSERT_NE(OxalaTx(*got), nullptr);
  EXPECT_EQ(OxalaTx(*got)->NewHash().value(), id);

  SetChainAdapter("oxa", chain_);
  // Through the generic lookup the same transaction comes back in the plain form, with its
  // ordinary txid.
  Result<chain::Transaction> normal = GetTransactionWithCache("oxa", id);
  ASSERT_TRUE(normal.ok()) << normal.status().message();
  EXPECT_EQ(normal->TxidHex(), tx.TxidHex());

  EXPECT_EQ(chain_->GetCreatorAddress(id, 1, chain::OxalaMainnet()),
            OxaAddress(KeyHashScript("alice")));
  // Output 0 is a bare-key script with no address, and output 2 does not exist; both give
  // "errorAddr".
  EXPECT_EQ(chain_->GetCreatorAddress(id, 0, chain::OxalaMainnet()), "errorAddr");
  EXPECT_EQ(chain_->GetCreatorAddress(id, 2, chain::OxalaMainnet()), "errorAddr");

  // A mempool transaction served in the Oxala form is also listed in that form.
  node_->AddMempoolTx(OxalaFakeTxFrom(tx, chain::OxalaMainnet()));
  Result<std::vector<ChainTx>> pool = chain_->GetMempoolTransactionList();
  ASSERT_TRUE(pool.ok());
  ASSERT_EQ(pool->size(), 1u);
  EXPECT_NE(OxalaTx(pool->front()), nullptr) << HeldTypeName(pool->front());
}

TEST_F(OxalaTest, UnreadableBestBlockGivesZeroAndAFailedFetchNoPins) {
  std::vector<std::string> lines;
  // Log lines are captured into `lines` so the error messages can be checked below.
  log::SetSinkForTesting([&](std::string_view l) { lines.emplace_back(l); });
  node_->InjectFault("getbestblockhash", FakeFault::RpcError(-1, "not now"));
  // When getbestblockhash fails, the best height falls back to 0 and the error is logged.
  EXPECT_EQ(chain_->GetBestHeight(), 0);
  // Height 7 was never mined, so the block fetch fails, an error is logged and no PINs are
  // returned.
  BlockPins none = indexer_->CatchPins(7);
  // The sink is removed before anything else runs, so the transfer scan below logs nothing into
  // `lines`.
  log::SetSinkForTesting(nullptr);
  EXPECT_TRUE(none.pins.empty());
  EXPECT_EQ(indexer_->CatchNativeVyn20Transfer(7, {"x:0"}, {}).size(), 0u);
  auto has = [&](std::string_view text) {
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("GetBestHeight err:"));
  EXPECT_TRUE(has("GetBlock2 Error:"));
}

}  // namespace
}  // namespace kiv::adapter::testing
