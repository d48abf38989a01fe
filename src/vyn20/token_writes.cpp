/*
 * Implements the staging behind TokenWrites. Put and Delete only record the latest intent per key
 * in an ordered map, with nullopt marking a deletion, and nothing reaches the store until Commit.
 * Get and ScanPrefix consult that map before the store, so a staged deletion hides a stored value.
 * Commit turns the map into one store batch and clears it only when the write succeeds, so a
 * failed commit keeps everything staged.
 */
#include "vyn20/token_writes.h"

namespace kiv::vyn20 {

Result<std::string> TokenWrites::Get(const std::string& key) const {
  auto it = staged_.find(key);
  if (it != staged_.end()) {
    // A staged deletion reads as NotFound even while the store still holds the key.
    if (!it->second) return Status::NotFound("not found: " + key);
    return *it->second;
  }
  return store_.Get(key);
}

void TokenWrites::Put(const std::string& key, std::string value) {
  staged_[key] = std::move(value);
}

void TokenWrites::Delete(const std::string& key) {
  staged_[key] = std::nullopt;
}

Status TokenWrites::ScanPrefix(std::string_view prefix, const store::KvVisitor& visit,
                               std::string_view upper) const {
  store::KvRange range = store::PrefixRange(prefix);
  // A given upper bound replaces the end of the prefix range.
  if (!upper.empty()) range.upper = std::string(upper);
  auto in_range = [&](std::string_view k) {
    return k >= range.lower && (range.upper.empty() || k < range.upper);
  };
  // The staged keys of the range, merged into the store's order as the scan goes.
  auto next = staged_.lower_bound(range.lower);
  bool go_on = true;
  auto emit_staged_before = [&](std::string_view bound, bool inclusive) {
    // Staged keys sorting before bound are emitted first; staged deletions are passed over without
    // a visit.
    while (go_on && next != staged_.end() && in_range(next->first) &&
           (next->first < bound || (inclusive && next->first == bound))) {
      if (next->second) go_on = visit(next->first, *next->second);
      ++next;
    }
  };
  Status s =
      store_.Scan(range, store::Direction::kForward, [&](std::string_view k, std::string_view v) {
        emit_staged_before(k, false);
        if (!go_on) return false;
        // Example: stored a,b with staged b=x, c deleted and d=y gives visits a, then b=x here,
        // then d=y after the scan; c is never visited.
        if (next != staged_.end() && next->first == k) {
          // The staged value (or deletion) replaces the stored one.
          if (next->second) go_on = visit(k, *next->second);
          ++next;
          return go_on;
        }
        go_on = visit(k, v);
        return go_on;
      });
  if (!s.ok()) return s;
  // Staged keys in range after the last stored key are emitted here.
  while (go_on && next != staged_.end() && in_range(next->first)) {
    if (next->second) go_on = visit(next->first, *next->second);
    ++next;
  }
  return Status::OK();
}

Status TokenWrites::Commit() {
  if (staged_.empty()) return Status::OK();
  store::KvBatch batch;
  for (const auto& [k, v] : staged_) {
    if (v) {
      batch.Put(k, *v);
    } else {
      batch.Delete(k);
    }
  }
  Status s = store_.Write(batch);
  if (s.ok()) staged_.clear();
  return s;
}

}  // namespace kiv::vyn20
