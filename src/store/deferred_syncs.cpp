#include "store/database.h"

namespace kiv::store {

void Database::DeferSyncs() {
  for (const auto& [name, store] : Stores()) store->DeferSyncs();
  deferrals_.fetch_add(1);
}

Status Database::SyncDeferred() {
  // Counted down before the stores end theirs: a write that still sees a deferral here sees
  // it in its stores too.
  int held = deferrals_.load();
  while (held > 0 && !deferrals_.compare_exchange_weak(held, held - 1)) {
  }
  return OnEveryStore(&KvStore::SyncDeferred);
}

Status Database::Sync() {
  return OnEveryStore(&KvStore::Sync);
}

Status Database::OnEveryStore(Status (KvStore::*call)()) {
  std::vector<std::function<Status()>> calls;
  for (const auto& [name, store] : Stores()) {
    calls.push_back([store = store, call] { return (store->*call)(); });
  }
  return CommitSideBySide(std::move(calls));
}

}  // namespace kiv::store
