// PINs found in blocks, mempool transactions and single transactions by the Bitcoin indexer.
#include <gtest/gtest.h>

#include "adapter/dogecoin/dogecoin_indexer.h"
#include "adapter_fixture.h"
#include "chain/classify.h"
#include "common/zorbit_hash.h"
#include "idaddress/global_zorbit.h"
#include "pin/pop.h"
#include "support/chain_feed.h"

namespace kiv::adapter::testing {
namespace {

// A JSON body at the simplebuzz path, the kind of PIN the block scan keeps.
Envelope Buzz(std::string body = "{\"content\":\"hi\"}") {
  Envelope env;
  env.path = "/protocols/simplebuzz";
  env.content_type = "application/json";
  env.body = std::move(body);
  return env;
}

// Only the body is set; the expectations below show the defaults give a create at /info/name,
// text/plain, encryption "0", version "1.0.0".
Envelope Named(std::string name) {
  Envelope env;
  env.body = std::move(name);
  return env;
}

std::string Body(const pin::PinInscription& p) {
  const Bytes& b = pin::BytesOf(p.ContentBody);
  return std::string(b.begin(), b.end());
}

class ExtractionTest : public AdapterNodeTest {
 protected:
  // CatchPinsByTx of a transaction outside any block.
  std::vector<pin::PinInscription> Scan(const chain::Transaction& tx) {
    return indexer_->CatchPinsByTx(ChainTx(tx), 5, 1700000000, "00ab", "00cd", 1);
  }
};

TEST_F(ExtractionTest, RevealWithOneInputOwnsOutputZero) {
  TxBuilder b;
  b.AddInput(FakeHash("commit"), 0, {}, Reveal(Named("alice")));
  b.AddOutput(546, OwnerScript("alice"));
  const chain::Transaction tx = b.Build();
  const int64_t h = Mine({tx});
  const chain::Block& block = BlockAt(h);

  BlockPins got = indexer_->CatchPins(h);
  ASSERT_EQ(got.pins.size(), 1u);
  const pin::PinInscription& p = got.pins[0];
  const std::string txid = tx.TxidHex();
  const std::string owner = OwnerAddress("alice");
  EXPECT_EQ(p.Id, txid + "i0");
  EXPECT_EQ(p.Output, txid + ":0");
  // Txid, output index, then offset into that output's value.
  EXPECT_EQ(p.Location, txid + ":0:0");
  EXPECT_EQ(p.Offset, 0u);
  EXPECT_EQ(p.OutputValue, 546);
  EXPECT_EQ(p.ChainName, "btc");
  EXPECT_EQ(p.Address, owner);
  EXPECT_EQ(p.InitialOwner, owner);
  EXPECT_EQ(p.Zorbit, GetZorbitByAddress(owner));
  EXPECT_EQ(p.CreateAddress, owner);  // not a full node: the creator is the owner
  EXPECT_EQ(p.CreateZorbit, GetZorbitByAddress(owner));
  EXPECT_EQ(p.GlobalZorbit, ConvertToGlobalZorbit(owner));
  EXPECT_FALSE(p.GlobalZorbit.empty());
  // The pin's time is the block header's.
  EXPECT_EQ(p.Timestamp, block.header.time);
  EXPECT_EQ(p.GenesisHeight, h);
  EXPECT_EQ(p.GenesisTransaction, txid);
  // Position 1, after the coinbase.
  EXPECT_EQ(p.TxIndex, 1);
  EXPECT_EQ(p.TxInIndex, 0u);
  EXPECT_EQ(p.Operation, "create");
  EXPECT_EQ(p.Path, "/info/name");
  EXPECT_EQ(p.OriginalPath, "/info/name");
  EXPECT_EQ(p.ParentPath, "/info");
  EXPECT_EQ(p.Host, "");
  EXPECT_EQ(p.Encryption, "0");
  EXPECT_EQ(p.Version, "1.0.0");
  EXPECT_EQ(p.ContentType, "text/plain");
  EXPECT_EQ(Body(p), "alice");
  EXPECT_EQ(p.ContentLength, 5u);
  // Text under 150 characters is its own summary.
  EXPECT_EQ(p.ContentTypeDetect, "text/plain; charset=utf-8");
  EXPECT_EQ(p.ContentSummary, "alice");
  // Pop, its level, scores and rarity are recomputed from the block's merkle root and hash with
  // the same library calls, so only the wiring is checked.
  const std::string pop = pin::GenPop(p.Id, Display(block.header.merkle_root), block.HashHex());
  ASSERT_FALSE(pop.empty());
  EXPECT_EQ(p.Pop, pop);
  const pin::PopLevel level = pin::PopLevelCount("btc", pop);
  EXPECT_EQ(p.PopLv, level.level);
  EXPECT_EQ(p.PoPScore, pin::GetPoPScore(pop, level.level, 21));
  EXPECT_EQ(p.PoPScoreV1, pin::GetPoPScoreV1(pop, level.level));
  EXPECT_EQ(p.DataValue, pin::RarityScoreBinary("btc", pop));
  EXPECT_FALSE(p.Vyn20MintId.has_value());

  // Every input of every transaction, coinbase first.
  ASSERT_EQ(got.spent_outpoints.size(), 2u);
  // The coinbase spends the null outpoint: 64 zero digits and index 4294967295.
  EXPECT_EQ(got.spent_outpoints[0], std::string(64, '0') + ":4294967295");
  EXPECT_EQ(got.spent_outpoints[1], Display(FakeHash("commit")) + ":0");
  // The indexer keeps the last block it read.
  ASSERT_NE(indexer_->block(), nullptr);
  EXPECT_EQ(indexer_->block()->HashHex(), block.HashHex());
}

TEST_F(ExtractionTest, CarrierAfterAnotherInputOwnsTheOutputItsValueReaches) {
  TxBuilder funding;
  funding.AddInput(FakeHash("f"), 0).AddOutput(1000, OwnerScript("alice"));
  const chain::Transaction f = funding.Build();
  Mine({f});
  TxBuilder b;
  b.AddInput(chain::OutPoint{f.Txid(), 0}, {}, {FakeBytes("sig", 64)});
  b.AddInput(FakeHash("commit"), 0, {}, Reveal(Named("bob")));
  b.AddOutput(546, OwnerScript("alice")).AddOutput(10000, OwnerScript("bob"));
  const chain::Transaction tx = b.Build();
  const int64_t h = Mine({tx});

  // Traced: input 0 brings 1000, so the carrier at input 1 starts at value 1000; output 0 spans 0
  // to 546 and output 1 546 to 10546, so output 1 holds it and bob owns it.
  BlockPins got = indexer_->CatchPins(h);
  ASSERT_EQ(got.pins.size(), 1u);
  const pin::PinInscription& p = got.pins[0];
  EXPECT_EQ(p.Id, tx.TxidHex() + "i1");
  EXPECT_EQ(p.Location, tx.TxidHex() + ":1:9546");  // 546 + 10000 - 1000
  EXPECT_EQ(p.Address, OwnerAddress("bob"));
  EXPECT_EQ(p.OutputValue, 10000);
  EXPECT_EQ(p.Offset, 1u);
  EXPECT_EQ(p.TxInIndex, 1u);
}

TEST_F(ExtractionTest, FullNodeCreatorTracesTheCarriersFunding) {
  // With IsFullNode set the creator is traced back instead of copied from the owner.
  Configure([](AllConfig& c) { c.Sync.IsFullNode = true; });
  TxBuilder payer;
  payer.AddInput(FakeHash("p"), 0).AddOutput(50000, OwnerScript("carol"));
  const chain::Transaction p = payer.Build();
  TxBuilder commit;
  commit.AddInput(chain::OutPoint{p.Txid(), 0}).AddOutput(20000, OwnerScript("bob"));
  const chain::Transaction c = commit.Build();
  Mine({p, c});
  TxBuilder reveal;
  reveal.AddInput(chain::OutPoint{c.Txid(), 0}, {}, Reveal(Named("x")));
  reveal.AddOutput(546, OwnerScript("alice"));
  const int64_t h = Mine({reveal.Build()});

  // Traced: the reveal spends commit output 0 (bob), which spent payer output 0 (carol), so carol
  // is the creator two hops back while alice owns the PIN.
  BlockPins got = indexer_->CatchPins(h);
  ASSERT_EQ(got.pins.size(), 1u);
  EXPECT_EQ(got.pins[0].Address, OwnerAddress("alice"));
  EXPECT_EQ(got.pins[0].CreateAddress, OwnerAddress("carol"));
  EXPECT_EQ(got.pins[0].CreateZorbit, GetZorbitByAddress(OwnerAddress("carol")));
  EXPECT_EQ(got.pins[0].GlobalZorbit, ConvertToGlobalZorbit(OwnerAddress("carol")));

  // Funded straight from a coinbase: the funding has no earlier owner.
  TxBuilder from_coinbase;
  // The carrier spends the coinbase of the block just mined, which has no earlier owner, so the
  // creator falls back to "errorAddr" and the global identity is empty.
  const chain::Transaction& coinbase = BlockAt(h).transactions[0];
  from_coinbase.AddInput(chain::OutPoint{coinbase.Txid(), 0}, {}, Reveal(Named("y")));
  from_coinbase.AddOutput(546, OwnerScript("alice"));
  const int64_t h2 = Mine({from_coinbase.Build()});
  got = indexer_->CatchPins(h2);
  ASSERT_EQ(got.pins.size(), 1u);
  EXPECT_EQ(got.pins[0].CreateAddress, "errorAddr");
  EXPECT_EQ(got.pins[0].GlobalZorbit, "");
}

// The record's global identity is the owner's address text read back, whatever form the owner
// output has and whichever network wrote the address (Dogecoin testnet's key-hash version has
// no identity form: nothing, as for a bare key).
TEST(RecordGlobalZorbit, IsTheOwnerAddressReadBackOnEveryNetwork) {
  UseConfig(nullptr);
  const Bytes key = FakePublicKey("owner key");
  const Bytes hash = Bytes(20, 0x42);
  const std::vector<Bytes> owners = {P2pkhScript(hash), P2shScript(hash), P2wpkhScript(hash),
                                     P2wshScript(Bytes(32, 0x17)), P2trScript(Bytes(32, 0x23)),
                                     P2pkScript(key), MultisigScript(1, {key})};
  std::vector<std::shared_ptr<Indexer>> indexers;
  for (const char* net : {"mainnet", "testnet", "regtest"}) {
    indexers.push_back(std::make_shared<BitcoinIndexer>(std::make_shared<BitcoinChain>(),
                                                        IndexerSettings{net, 21, "btc"}));
    indexers.push_back(std::make_shared<DogecoinIndexer>(std::make_shared<DogecoinChain>(),
                                                         IndexerSettings{net, 21, "doge"}));
  }
  // Six indexers, two chains on three networks, each read seven owner forms: 42 pins, of which
  // those with a non-empty global identity are counted.
  size_t with_identity = 0;
  for (const auto& indexer : indexers) {
    indexer->InitIndexer();
    for (const Bytes& owner : owners) {
      TxBuilder b;
      b.AddInput(FakeHash("funding"), 0);
      // Output 0 holds the OP_RETURN envelope, output 1 the owner, the last output with an
      // address.
      b.AddOutput(0, OpReturnEnvelopeScript(Buzz())).AddOutput(546, owner);
      const std::vector<pin::PinInscription> pins =
          indexer->CatchPinsByTx(ChainTx(b.Build()), 5, 1700000000, "00ab", "00cd", 1);
      ASSERT_EQ(pins.size(), 1u) << HexEncode(owner);
      // Whatever the chain, the global identity must equal ConvertToGlobalZorbit of the address
      // the pin reports.
      EXPECT_EQ(pins[0].GlobalZorbit, ConvertToGlobalZorbit(pins[0].Address))
          << pins[0].ChainName << " " << pins[0].Address;
      with_identity += pins[0].GlobalZorbit.empty() ? 0 : 1;
    }
  }
  // Key and script hashes but Dogecoin testnet's key hash (5), segwit forms on Bitcoin's main
  // and test networks (6 of 18).
  EXPECT_EQ(with_identity, 17u);
  // Leaves an empty loaded config for the tests that follow.
  SetConfigForTesting(LoadedConfig{});
}

// stack builds a witness stack around the tapscript; pin says whether a PIN must be found.
struct WitnessCase {
  std::string name;
  std::function<std::vector<Bytes>(const Bytes& tapscript)> stack;
  bool pin;
};

class WitnessStackTest : public ExtractionTest,
                         public ::testing::WithParamInterface<WitnessCase> {};

TEST_P(WitnessStackTest, FindsTheTapscriptWhereTheStackPutsIt) {
  const Bytes key = FakeBytes("key", 32);
  const Bytes tapscript = RevealTapscript(Named("n"), chain::View(key));
  TxBuilder b;
  b.AddInput(FakeHash("c"), 0, {}, GetParam().stack(tapscript));
  b.AddOutput(546, OwnerScript("alice"));
  EXPECT_EQ(Scan(b.Build()).size(), GetParam().pin ? 1u : 0u);
}

// 33 bytes starting 0xc0, shaped like a tapscript control block.
const Bytes kControl = [] {
  Bytes c = FakeBytes("control", 33);
  c[0] = 0xc0;
  return c;
}();
// First byte 0x50, the byte that marks an annex.
const Bytes kAnnex = {0x50, 0x01, 0x02};

// Traced: the tapscript is the element before the control block, which is last or, when an annex
// is last, second to last; two elements ending in an annex leave no control block, a one-byte last
// element is not one, and a single element has none.
INSTANTIATE_TEST_SUITE_P(
    Stacks, WitnessStackTest,
    ::testing::Values(
        WitnessCase{"script_path",
                    [](const Bytes& s) {
                      return std::vector<Bytes>{FakeBytes("sig", 64), s, kControl};
                    },
                    true},
        WitnessCase{"two_elements",
                    [](const Bytes& s) {
                      return std::vector<Bytes>{s, kControl};
                    },
                    true},
        WitnessCase{"two_elements_last_is_annex",
                    [](const Bytes& s) {
                      return std::vector<Bytes>{s, kAnnex};
                    },
                    false},
        WitnessCase{"three_elements_with_annex",
                    [](const Bytes& s) {
                      return std::vector<Bytes>{s, kControl, kAnnex};
                    },
                    true},
        WitnessCase{"four_elements_with_annex",
                    [](const Bytes& s) {
                      return std::vector<Bytes>{FakeBytes("sig", 64), s, kControl, kAnnex};
                    },
                    true},
        WitnessCase{"last_of_one_byte",
                    [](const Bytes& s) {
                      return std::vector<Bytes>{s, Bytes{0xc0}};
                    },
                    false},
        WitnessCase{"single_element", [](const Bytes& s) { return std::vector<Bytes>{s}; }, false}),
    [](const auto& info) { return info.param.name; });

// A transaction whose output 0 carries an OP_RETURN envelope for the path, output 1 pays alice,
// and whose only input also reveals a witness PIN.
chain::Transaction OpReturnTx(const std::string& path) {
  Envelope env = Named("op");
  env.path = path;
  TxBuilder b;
  b.AddInput(FakeHash("c"), 0, {}, Reveal(Named("witness")));
  b.AddOutput(0, OpReturnEnvelopeScript(env)).AddOutput(546, OwnerScript("alice"));
  return b.Build();
}

// The envelope output is non-standard and has no address, so output 1, alice's, owns the PIN; the
// input's witness PIN is then not reported.
TEST_F(ExtractionTest, OpReturnPinIsTheTransactionsOnlyPin) {
  const chain::Transaction tx = OpReturnTx("app.example:/Info/Name");
  ASSERT_EQ(chain::ClassifyScript(tx.outputs()[0].script), chain::ScriptClass::kNonStandard);
  std::vector<pin::PinInscription> pins = Scan(tx);
  ASSERT_EQ(pins.size(), 1u);
  const pin::PinInscription& p = pins[0];
  EXPECT_EQ(Body(p), "op");
  EXPECT_EQ(p.Id, tx.TxidHex() + "i1");  // the last output with an address owns it
  EXPECT_EQ(p.Location, tx.TxidHex() + ":1:0");
  EXPECT_EQ(p.Address, OwnerAddress("alice"));
  EXPECT_EQ(p.TxInIndex, 4294967295u);  // envelope at output 0
  // The host before the colon goes to Host; the path is lower-cased, while OriginalPath and
  // ParentPath keep the host in front.
  EXPECT_EQ(p.Host, "app.example");
  EXPECT_EQ(p.Path, "/info/name");
  EXPECT_EQ(p.OriginalPath, "app.example:/info/name");
  EXPECT_EQ(p.ParentPath, "app.example:/info");
  EXPECT_EQ(p.Pop, pin::GenPop(p.Id, "00cd", "00ab"));
}

// Output 0 has no address and output 1 is the envelope, so nothing owns the OP_RETURN PIN and the
// witness PIN is reported instead.
TEST_F(ExtractionTest, OpReturnPinWithoutOwnerFallsBackToTheWitnessPass) {
  Envelope env = Named("op");
  TxBuilder b;
  b.AddInput(FakeHash("c"), 0, {}, Reveal(Named("witness")));
  b.AddOutput(546, OwnerScript("alice")).AddOutput(0, OpReturnEnvelopeScript(env));
  b.mutable_tx().outputs[0].script = Bytes{0x51};  // OP_TRUE: no address
  std::vector<pin::PinInscription> pins = Scan(b.Build());
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(Body(pins[0]), "witness");
}

// A path with optional host, the sync and blocked host lists, and whether the OP_RETURN PIN is
// indexed.
struct HostCase {
  std::string name;
  std::string path;
  std::vector<std::string> sync_host;
  std::vector<std::string> blocked_host;
  bool indexed;
};

class HostFilterTest : public ExtractionTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostFilterTest, OpReturnPinsFollowTheHostLists) {
  const HostCase& c = GetParam();
  Configure([&](AllConfig& cfg) {
    cfg.SyncHost = c.sync_host;
    cfg.BlockedHost = c.blocked_host;
  });
  std::vector<pin::PinInscription> pins = Scan(OpReturnTx(c.path));
  // A refused OP_RETURN PIN leaves the witness PIN, which no host rule touches.
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(Body(pins[0]), c.indexed ? "op" : "witness");
}

// An empty host passes only with "*" or an empty entry; an empty sync list indexes none; a listed
// host passes; a blocked host fails even under "*", and blocking one host leaves the others
// passing.
INSTANTIATE_TEST_SUITE_P(
    Hosts, HostFilterTest,
    ::testing::Values(
        HostCase{"empty_host_with_star", "/info/name", {"*"}, {}, true},
        HostCase{"empty_host_with_empty_entry", "/info/name", {""}, {}, true},
        HostCase{"empty_host_other_host_listed", "/info/name", {"a.example"}, {}, false},
        HostCase{"empty_sync_list", "/info/name", {}, {}, false},
        HostCase{"listed_host", "a.example:/info/name", {"a.example"}, {}, true},
        HostCase{"unlisted_host", "b.example:/info/name", {"a.example"}, {}, false},
        HostCase{"blocked_beats_star", "a.example:/info/name", {"*"}, {"a.example"}, false},
        HostCase{"blocked_other_host", "b.example:/info/name", {"*"}, {"a.example"}, true}),
    [](const auto& info) { return info.param.name; });

// Traced: in a block only witness transactions are read, so legacy is skipped; init and the
// /nothing/here path fail validation; only good remains, at TxIndex 4 after the coinbase and three
// others.
TEST_F(ExtractionTest, BlockScanLooksOnlyAtWitnessTransactionsAndKeepsValidPins) {
  TxBuilder legacy;  // an OP_RETURN PIN, but no witness: never examined
  legacy.AddInput(FakeHash("l"), 0, FakeBytes("sig", 70));
  legacy.AddOutput(0, OpReturnEnvelopeScript(Named("legacy"))).AddOutput(546, OwnerScript("alice"));
  Envelope init;
  init.operation = "init";
  TxBuilder init_tx;  // valid envelope, but "init" does not pass the validator
  init_tx.AddInput(FakeHash("i"), 0, {}, Reveal(init)).AddOutput(546, OwnerScript("alice"));
  Envelope bad_root = Named("x");
  bad_root.path = "/nothing/here";
  TxBuilder bad_root_tx;
  bad_root_tx.AddInput(FakeHash("b"), 0, {}, Reveal(bad_root)).AddOutput(546, OwnerScript("a"));
  TxBuilder good;
  good.AddInput(FakeHash("g"), 0, {}, Reveal(Buzz())).AddOutput(546, OwnerScript("alice"));
  const chain::Transaction legacy_tx = legacy.Build();
  const int64_t h = Mine({legacy_tx, init_tx.Build(), bad_root_tx.Build(), good.Build()});

  BlockPins got = indexer_->CatchPins(h);
  ASSERT_EQ(got.pins.size(), 1u);
  EXPECT_EQ(got.pins[0].Path, "/protocols/simplebuzz");
  EXPECT_EQ(got.pins[0].TxIndex, 4);
  // Spent outpoints still cover all five transactions, the skipped legacy one included.
  EXPECT_EQ(got.spent_outpoints.size(), 5u);
  // The same transaction handed over on its own is read in full.
  EXPECT_EQ(Scan(legacy_tx).size(), 1u);
}

TEST_F(ExtractionTest, UnreadableBlockGivesEmptyResults) {
  // The first read leaves a block in place; reading an empty height must clear it.
  indexer_->CatchPins(Mine());
  ASSERT_NE(indexer_->block(), nullptr);
  BlockPins got = indexer_->CatchPins(7);  // nothing at that height
  EXPECT_EQ(indexer_->block(), nullptr);
  EXPECT_TRUE(got.pins.empty());
  EXPECT_TRUE(got.spent_outpoints.empty());
  BlockTxHashes ids = indexer_->GetBlockTxHash(7);
  EXPECT_TRUE(ids.txids.empty());
  EXPECT_TRUE(ids.pin_ids.empty());
}

// Text is cut to its first 150 characters; content detected as PNG gets a /content/ link with its
// Id.
TEST_F(ExtractionTest, SummaryIsTheTextHeadOrALink) {
  TxBuilder text;
  text.AddInput(FakeHash("t"), 0, {}, Reveal(Named(std::string(200, 'a'))));
  text.AddOutput(546, OwnerScript("alice"));
  std::vector<pin::PinInscription> pins = Scan(text.Build());
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].ContentSummary, std::string(150, 'a'));

  Envelope png = Named(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(20, '\0'));
  png.content_type = "image/png";
  TxBuilder image;
  image.AddInput(FakeHash("p"), 0, {}, Reveal(png)).AddOutput(546, OwnerScript("alice"));
  pins = Scan(image.Build());
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].ContentTypeDetect, "image/png");
  EXPECT_EQ(pins[0].ContentSummary, "/content/" + pins[0].Id);
}

// Mempool pins skip validation, so init is kept; they get height -1, Pop "none", their position in
// the list as TxIndex, and the time of reading.
TEST_F(ExtractionTest, MempoolPinsAreUnconfirmedAndUnvalidated) {
  Envelope init;
  init.operation = "init";
  TxBuilder a;
  a.AddInput(FakeHash("a"), 0, {}, Reveal(init)).AddOutput(546, OwnerScript("alice"));
  TxBuilder plain;
  plain.AddInput(FakeHash("p"), 2).AddOutput(1000, OwnerScript("bob"));
  const int64_t before = UnixNow();
  MempoolPins got = indexer_->CatchMempoolPins({ChainTx(plain.Build()), ChainTx(a.Build())});
  ASSERT_EQ(got.pins.size(), 1u);
  const pin::PinInscription& p = got.pins[0];
  EXPECT_EQ(p.Operation, "init");
  EXPECT_EQ(p.Path, "/");
  EXPECT_EQ(p.GenesisHeight, -1);
  EXPECT_EQ(p.Pop, "none");
  EXPECT_EQ(p.TxIndex, 1);
  EXPECT_GE(p.Timestamp, before);
  // One outpoint per input, in the order the transactions were given.
  EXPECT_EQ(got.spent_outpoints, (std::vector<std::string>{Display(FakeHash("p")) + ":2",
                                                           Display(FakeHash("a")) + ":0"}));
}

// An empty block hash text gives an empty Pop; an empty transaction gives no pins.
TEST_F(ExtractionTest, NoBlockTextsGiveNoPop) {
  TxBuilder b;
  b.AddInput(FakeHash("c"), 0, {}, Reveal(Named("n"))).AddOutput(546, OwnerScript("alice"));
  std::vector<pin::PinInscription> pins =
      indexer_->CatchPinsByTx(ChainTx(b.Build()), 1, 0, "", "x", 0);
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].Pop, "");
  EXPECT_TRUE(indexer_->CatchPinsByTx(ChainTx{}, 1, 0, "a", "b", 0).empty());
}

// Every output of every transaction is a potential PIN Id: the coinbase's one output and tx's two.
TEST_F(ExtractionTest, BlockTxHashListsEveryPotentialPinId) {
  TxBuilder b;
  b.AddInput(FakeHash("c"), 0).AddOutput(1, OwnerScript("a")).AddOutput(2, OwnerScript("b"));
  const chain::Transaction tx = b.Build();
  const int64_t h = Mine({tx});
  const std::string cb = BlockAt(h).transactions[0].TxidHex();
  BlockTxHashes ids = indexer_->GetBlockTxHash(h);
  EXPECT_EQ(ids.txids, (std::vector<std::string>{cb, tx.TxidHex()}));
  EXPECT_EQ(ids.pin_ids,
            (std::vector<std::string>{cb + "i0", tx.TxidHex() + "i0", tx.TxidHex() + "i1"}));
}

}  // namespace
}  // namespace kiv::adapter::testing
