#include "store/database.h"

namespace kiv::store {

void Database::DeferSyncs() {
  for (const auto& [name, store] : Stores()) store->DeferSyncs();
}

Status Database::SyncDeferred() {
  std::vector<std::function<Status()>> syncs;
  for (const auto& [name, store] : Stores()) {
    syncs.push_back([store = store] { return store->SyncDeferred(); });
  }
  return CommitSideBySide(std::move(syncs));
}

}  // namespace kiv::store
