#include "store/database.h"

namespace kiv::store {

Status Database::RollBackJournals(
    std::string_view chain, int64_t height,
    const std::function<void(const std::string& store, int64_t)>& after_step) {
  // Each store's data depends on its own journal only, so the stores need no common order.
  for (const auto& [name, store] : Stores()) {
    const std::string& store_name = name;
    KIV_RETURN_IF_ERROR(store->RollBackJournal(chain, height, [&](int64_t undone) {
      if (after_step) after_step(store_name, undone);
    }));
  }
  return Status::OK();
}

Status Database::PruneJournals(std::string_view chain, int64_t height) {
  std::vector<std::function<Status()>> prunes;
  for (const auto& [name, store] : Stores()) {
    prunes.push_back([store = store, chain, height] { return store->PruneJournal(chain, height); });
  }
  return CommitSideBySide(std::move(prunes));
}

}  // namespace kiv::store
