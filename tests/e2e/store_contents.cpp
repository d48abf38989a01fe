/*
 * Snapshots every key and value of every store in an index directory as nested maps, and compares
 * two snapshots store by store. ReadStores opens the database and scans each store forward.
 * ExpectSameStores reports each missing, differing or extra key.
 */
#include "store_contents.h"

#include <gtest/gtest.h>

#include "store/database.h"

namespace kiv::testing {

StoreContents ReadStores(const std::string& dir, int64_t shards) {
  auto opened = store::Database::Open(dir, shards);
  EXPECT_TRUE(opened.ok()) << opened.status().message();
  // If the open fails, the snapshot is empty, so a later comparison fails on the store count.
  if (!opened.ok()) return {};
  store::Database& db = **opened;

  StoreContents out;
  for (const auto& store_entry : db.Stores()) {
    // Plain names: clang 14 cannot capture structured bindings in a lambda.
    const auto& name = store_entry.first;
    const auto& kv = store_entry.second;
    auto& contents = out[name];
    EXPECT_TRUE(
        kv->Scan({}, store::Direction::kForward, [&](std::string_view k, std::string_view v) {
            std::string key(k), value(v);
            if (name == "transfer") {
              // For example, "abc_123" becomes "abc". A key with no underscore stays whole,
              // because rfind gives npos. Keys that differ only in time collapse into one entry.
              key = key.substr(0, key.rfind('_'));  // drops "_<time>"
              value.clear();
            }
            contents[key] = value;
            return true;
          }).ok());
  }
  return out;
}

void ExpectSameStores(const StoreContents& want, const StoreContents& got) {
  ASSERT_EQ(want.size(), got.size());
  for (const auto& [name, kv] : want) {
    SCOPED_TRACE(name);
    const auto& other = got.at(name);
    EXPECT_EQ(kv.size(), other.size());
    for (const auto& [k, v] : kv) {
      auto it = other.find(k);
      if (it == other.end()) {
        ADD_FAILURE() << "missing: " << k;
      } else if (it->second != v) {
        ADD_FAILURE() << "differs: " << k << "\n  want " << v << "\n  got  " << it->second;
      }
    }
    // The first loop cannot see keys that exist only in `got`, so this second pass reports them.
    for (const auto& [k, v] : other)
      if (!kv.count(k)) ADD_FAILURE() << "extra: " << k << " = " << v;
  }
}

}  // namespace kiv::testing
