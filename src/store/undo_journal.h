// The undo journal of the block loop: while a thread indexes a block near the chain's tip, every
// write it makes to a store (and the writes of the store workers it hands a commit to) carries,
// in the same RocksDB commit, the prior values of the keys it touches. Undoing a height's
// entries newest first puts each store back as it was before the block; docs/storage.md has
// the format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace kiv::store {

// The block whose writes are journaled.
struct JournalTarget {
  std::string chain;
  int64_t height = 0;
};

// Journals the calling thread's writes under `target` while it lives (none: journals nothing,
// also when an outer scope does). Scopes nest; the inner one wins until it ends.
class JournalScope {
 public:
  explicit JournalScope(std::optional<JournalTarget> target);
  ~JournalScope();
  JournalScope(const JournalScope&) = delete;
  JournalScope& operator=(const JournalScope&) = delete;

 private:
  std::optional<JournalTarget> target_;
  const JournalTarget* outer_;
};

// The calling thread's target; nullptr when its writes are not journaled.
const JournalTarget* CurrentJournalTarget();

// "<chain>_<height, 12 digits>_<sequence, 20 digits>": a chain's entries by height, and within a
// height in the order they were written.
std::string JournalKey(std::string_view chain, int64_t height, uint64_t sequence);
// The first key of the chain's entries above `height`.
std::string JournalKeyAbove(std::string_view chain, int64_t height);
// The height of an entry's key; nullopt when the key is not one of the chain's.
std::optional<int64_t> JournalHeight(std::string_view chain, std::string_view key);

// One key of an entry and what it held before the write (nullopt: absent).
struct PriorValue {
  std::string key;
  std::optional<std::string> value;
};

std::string EncodePriorValues(const std::vector<PriorValue>& priors);
Result<std::vector<PriorValue>> DecodePriorValues(std::string_view encoded);

}  // namespace kiv::store
