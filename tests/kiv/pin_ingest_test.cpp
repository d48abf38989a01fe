// PINs received from peers: what ingest fills in and writes, what the callbacks refuse, and
// that peer intake leaves the block loop's own bookkeeping alone.
#include "kiv/pin_ingest.h"

#include <gtest/gtest.h>

#include <ctime>

#include "common/zorbit_hash.h"
#include "store/keys.h"
#include "support/temp_dir.h"

namespace kiv::indexer {
namespace {

using pin::PinInscription;

// Leaves Zorbit, ContentLength and content types empty for ingest to fill. GenesisTransaction is
// the id minus its last two characters, so "aai0" gives "aa". Height -1 is used below for an
// unconfirmed PIN.
PinInscription Peer(const std::string& id, const std::string& path, const std::string& body,
                    int64_t height = 900) {
  PinInscription p;
  p.Id = id;
  p.Path = path;
  p.Operation = "create";
  p.Address = "bc1qowner";
  p.ChainName = "btc";
  p.Timestamp = 1750000000;
  p.GenesisHeight = height;
  p.GenesisTransaction = id.substr(0, id.size() - 2);
  p.ContentBody = Bytes(body.begin(), body.end());
  return p;
}

class PinIngestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh empty database for each test, as the fixture is rebuilt for every test.
    auto db = store::Database::Open(dir_.str(), 2);
    ASSERT_TRUE(db.ok()) << db.status().message();
    db_ = std::move(db).value();
  }

  PinInscription Read(const std::string& id) {
    PinInscription p;
    EXPECT_TRUE(db_->GetPinInscriptionByKey(id, p).ok()) << id;
    return p;
  }

  kiv::testing::TempDir dir_;
  std::unique_ptr<store::Database> db_;
};

TEST_F(PinIngestTest, FillsWhatThePeerLeftOutAndStoresLikeTheIndexer) {
  PinInscription sent = Peer("aai0", "/protocols/simplebuzz", "hello");
  // A zero timestamp makes ingest supply the current time, hence the check against before.
  sent.Timestamp = 0;
  const int64_t before = std::time(nullptr);
  ASSERT_TRUE(IngestP2PPin(db_.get(), &sent).ok());
  PinInscription got = Read("aai0");
  EXPECT_EQ(got.Zorbit, GetZorbitByAddress("bc1qowner"));
  EXPECT_GE(got.Timestamp, before);
  // 5 is the length of "hello", computed by ingest because Peer leaves it unset.
  EXPECT_EQ(got.ContentLength, 5u);
  EXPECT_EQ(got.ContentTypeDetect, "text/plain; charset=utf-8");
  EXPECT_GE(got.SeenTime, before) << "first seen here now";
  // The path index is keyed by the hash of the path followed by "&"; one entry shows the PIN was
  // indexed by path.
  auto path_page = db_->PrefixPinPage(
      db_->PathPinDB(), GetZorbitByAddress("/protocols/simplebuzz") + "&", 4, "", "", 10);
  ASSERT_TRUE(path_page.ok());
  ASSERT_EQ(path_page->pins.size(), 1u);
  EXPECT_EQ(path_page->pins[0].Id, "aai0");
  // A PIN with a confirmed height gets no mempool entry.
  EXPECT_FALSE(db_->GetMempool("aai0")->has_value());

  // Height -1 marks the PIN unconfirmed, and ingest records it in the mempool.
  const PinInscription unconfirmed = Peer("mmi0", "/protocols/simplebuzz", "later", -1);
  ASSERT_TRUE(IngestP2PPin(db_.get(), &unconfirmed).ok());
  EXPECT_TRUE(db_->GetMempool("mmi0")->has_value());
}

TEST_F(PinIngestTest, ModifiesAndProfilesApplyAsForIndexedPins) {
  const PinInscription target = Peer("tti0", "/protocols/simplebuzz", "original");
  PinInscription modify = Peer("mdi0", "@tti0", "edited");
  modify.Operation = "modify";
  const PinInscription name = Peer("nmi0", "/info/name", "alice");
  // Order matters: the target must be stored before the modify that names it is ingested.
  for (const PinInscription& p : {target, modify, name})
    ASSERT_TRUE(IngestP2PPin(db_.get(), &p).ok());
  const PinInscription t = Read("tti0");
  const Bytes& body = pin::BytesOf(t.ContentBody);
  EXPECT_EQ(std::string(body.begin(), body.end()), "edited");
  EXPECT_EQ(t.Status, pin::kPinStatusModified);
  auto profile = db_->GetZorbitInfo(GetZorbitByAddress("bc1qowner"));
  ASSERT_TRUE(profile.ok());
  EXPECT_EQ(profile->Name, "alice");
}

TEST_F(PinIngestTest, MetadataNeverReplacesContent) {
  p2p::PinAnnouncement ann{"aai0",     "/info/bio", "bc1qowner", "",   "btc",
                           1750000000, 900,         true,        1025, "peer"};
  // Nothing stored: the metadata is stored, with the size and no body.
  ASSERT_TRUE(StoreMetadataOnlyPin(db_.get(), ann).ok());
  // A metadata-only record carries the announced size in ContentLength but has no body, and
  // IsMetadataOnly recognises it that way.
  PinInscription meta = Read("aai0");
  EXPECT_EQ(meta.ContentLength, 1025u);
  EXPECT_FALSE(meta.ContentBody.has_value());
  EXPECT_TRUE(IsMetadataOnly(meta));
  // Metadata over metadata: the newer announcement wins.
  ann.Path = "/info/bio2";
  ASSERT_TRUE(StoreMetadataOnlyPin(db_.get(), ann).ok());
  EXPECT_EQ(Read("aai0").Path, "/info/bio2");
  // The full record replaces metadata, and is not replaced by it.
  p2p::PinResponse full{Peer("aai0", "/info/bio", "the whole text"), ""};
  // A full response overwrites the metadata, and the later announcement with "/info/bio2" is
  // ignored.
  ASSERT_TRUE(StoreFullPin(db_.get(), &full).ok());
  ASSERT_TRUE(StoreMetadataOnlyPin(db_.get(), ann).ok());
  PinInscription kept = Read("aai0");
  EXPECT_EQ(kept.Path, "/info/bio");
  // 14 is the length of "the whole text", the full body.
  EXPECT_EQ(pin::BytesOf(kept.ContentBody).size(), 14u);
  EXPECT_FALSE(IsMetadataOnly(kept));
}

TEST_F(PinIngestTest, StoredFirstSeenTimeSurvives) {
  PinInscription first = Peer("aai0", "/a", "x");
  first.SeenTime = 1700000000;
  ASSERT_TRUE(IngestP2PPin(db_.get(), &first).ok());
  PinInscription again = first;
  again.SeenTime = 1800000000;  // another peer's first sight
  ASSERT_TRUE(IngestP2PPin(db_.get(), &again).ok());
  // Ingest keeps the SeenTime already stored rather than taking the peer's.
  EXPECT_EQ(Read("aai0").SeenTime, 1700000000);
}

TEST_F(PinIngestTest, JoinsTheBlockEntryAndLeavesTheCountedBlockMarker) {
  auto a = std::make_shared<PinInscription>(Peer("aai0", "/a", "x"));
  auto b = std::make_shared<PinInscription>(Peer("bbi0", "/a", "y"));
  ASSERT_TRUE(db_->SetAllPins(900, {a, b}, 20000).ok());
  // The marker and counters are captured after SetAllPins, so the checks below measure only what
  // peer ingest changes.
  const std::string marker = *db_->CountDB().Get("counted_block_btc");
  const int64_t pins = db_->CountOrZero("pins"), blocks = db_->CountOrZero("blocks");

  const PinInscription c = Peer("cci0", "/a", "z");
  ASSERT_TRUE(IngestP2PPin(db_.get(), &c).ok());
  ASSERT_TRUE(IngestP2PPin(db_.get(), &c).ok());  // announced twice
  auto entry = db_->GetlBlocksDB("btc", 900);
  ASSERT_TRUE(entry.ok() && entry->has_value());
  // The block entry lists ids comma-joined in arrival order; cci0 appears once despite the two
  // ingests.
  EXPECT_EQ(**entry, "aai0,bbi0,cci0");
  EXPECT_EQ(*db_->CountDB().Get("counted_block_btc"), marker);
  EXPECT_EQ(db_->CountOrZero("pins"), pins + 2);
  EXPECT_EQ(db_->CountOrZero("blocks"), blocks + 2);

  // The block indexed again after a crash is still counted once.
  ASSERT_TRUE(db_->SetAllPins(900, {a, b}, 20000).ok());
  EXPECT_EQ(db_->CountOrZero("pins"), pins + 2);
  EXPECT_EQ(db_->CountOrZero("blocks"), blocks + 2);
}

TEST_F(PinIngestTest, RefusesWhatIsMissing) {
  EXPECT_EQ(IngestP2PPin(db_.get(), nullptr).message(), "missing pin payload");
  const PinInscription p = Peer("aai0", "/a", "x");
  EXPECT_EQ(IngestP2PPin(nullptr, &p).message(), "pebble database not initialized");
  EXPECT_EQ(StoreFullPin(db_.get(), nullptr).message(), "missing pin payload");
  const p2p::PinResponse empty;
  // A default-constructed response is treated as having no payload.
  EXPECT_EQ(StoreFullPin(db_.get(), &empty).message(), "missing pin payload");
  EXPECT_EQ(FetchStoredPin(db_.get(), "absenti0").status().message(), "not found");
  ASSERT_TRUE(IngestP2PPin(db_.get(), &p).ok());
  auto found = FetchStoredPin(db_.get(), "aai0");
  ASSERT_TRUE(found.ok());
  // A found record comes back wrapped, with the PIN reached through Pin.
  EXPECT_EQ(found->Pin->Id, "aai0");
}

}  // namespace
}  // namespace kiv::indexer
