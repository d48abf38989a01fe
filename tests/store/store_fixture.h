// Shared stores for the store tests, and PIN builders.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/pebble_data.h"
#include "support/temp_dir.h"

namespace kiv::store::testing {

inline constexpr int64_t kShards = 4;

// A confirmed-looking PIN; path and zorbit may be empty.
PinPtr MakePin(const std::string& id, const std::string& path, const std::string& zorbit,
               int64_t timestamp = 1700000000, const std::string& chain = "btc");

// Every key of the store, ascending.
std::vector<std::string> AllKeys(const KvStore& store);
// The number of PIN records over all shards.
size_t CountRecords(const Database& db);

// Opening the sixteen stores takes a moment, so the test process opens them once, on first
// use, and every test starts from empty stores.
class StoreTest : public ::testing::Test {
 public:
  static void CloseSharedStores();

 protected:
  static void SetUpTestSuite();
  void SetUp() override;  // empties every store

  static PebbleData& handle() { return *handle_; }
  static Database& db() { return *handle_->database(); }
  static std::string base_dir() { return dir_->str(); }

 private:
  static kiv::testing::TempDir* dir_;
  static PebbleData* handle_;
};

}  // namespace kiv::store::testing
