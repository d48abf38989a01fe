#include "store/database.h"

namespace kiv::store {

void Database::DeferSyncs() {
  for (const auto& [name, store] : Stores()) store->DeferSyncs();
}

Status Database::SyncDeferred() {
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
