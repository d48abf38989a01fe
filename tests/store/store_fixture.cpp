/*
 * Builds test PINs, lists a store's keys and counts PIN records over all shards, and keeps one
 * PebbleData open over a temporary directory for every StoreTest suite. SetUpTestSuite opens it
 * once per process, SetUp then empties every store before each test, and a global test environment
 * deletes the handle and directory after all tests. SetUp dereferences handle_, so it relies on
 * SetUpTestSuite having run first.
 */
#include "store_fixture.h"

namespace kiv::store::testing {

kiv::testing::TempDir* StoreTest::dir_ = nullptr;
PebbleData* StoreTest::handle_ = nullptr;

PinPtr MakePin(const std::string& id, const std::string& path, const std::string& zorbit,
               int64_t timestamp, const std::string& chain) {
  auto p = std::make_shared<pin::PinInscription>();
  p->Id = id;
  p->Path = path;
  p->Zorbit = zorbit;
  // Zorbit "z1" gives Address "addr-z1"; an empty zorbit leaves Address empty.
  p->Address = zorbit.empty() ? "" : "addr-" + zorbit;
  p->Timestamp = timestamp;
  p->ChainName = chain;
  p->Operation = "create";
  p->ContentBody = Bytes{'h', 'i'};
  p->ContentLength = 2;
  return p;
}

std::vector<std::string> AllKeys(const KvStore& store) {
  std::vector<std::string> keys;
  EXPECT_TRUE(store
                  .Scan({}, Direction::kForward,
                        [&](std::string_view k, std::string_view) {
                          keys.emplace_back(k);
                          return true;
                        })
                  .ok());
  return keys;
}

size_t CountRecords(const Database& db) {
  size_t n = 0;
  for (int64_t i = 0; i < db.num(); ++i) n += AllKeys(db.PinsDB(static_cast<size_t>(i))).size();
  return n;
}

void StoreTest::SetUpTestSuite() {
  // The static handle is shared by every suite derived from StoreTest, so later suites reuse the
  // stores the first one opened.
  if (handle_) return;
  dir_ = new kiv::testing::TempDir();
  handle_ = new PebbleData();
  Status s = handle_->InitAt(dir_->str(), kShards);
  ASSERT_TRUE(s.ok()) << s.message();
}

void StoreTest::CloseSharedStores() {
  // The handle goes before the directory so the stores are closed while their files still exist.
  delete handle_;
  handle_ = nullptr;
  delete dir_;
  dir_ = nullptr;
}

namespace {

// Closes the shared stores once every test has run.
class SharedStoresCloser : public ::testing::Environment {
 public:
  void TearDown() override { StoreTest::CloseSharedStores(); }
};

[[maybe_unused]] ::testing::Environment* const kCloser =
    ::testing::AddGlobalTestEnvironment(new SharedStoresCloser);

}  // namespace

void StoreTest::SetUp() {
  ASSERT_NE(handle_->database(), nullptr);
  for (const auto& [name, store] : db().Stores()) {
    // Each store is emptied by deleting every key a full scan lists.
    ASSERT_TRUE(db().DeleteBatchByKeyList(*store, AllKeys(*store)).ok()) << name;
  }
}

}  // namespace kiv::store::testing
