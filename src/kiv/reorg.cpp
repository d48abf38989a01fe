// Following the chain node onto another branch: the indexed blocks above the fork are undone
// from their journals, and the block loop goes on from the fork.
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "common/config.h"
#include "common/log.h"
#include "common/strings.h"
#include "kiv/runtime.h"
#include "store/keys.h"

namespace kiv::indexer {
namespace {

std::string Height(int64_t h) {
  return std::to_string(h);
}

Result<std::optional<std::string>> StoredHash(const store::Database& db, const std::string& chain,
                                              int64_t height) {
  Result<std::string> hash = db.MetaDb().Get(store::BlockHashKey(chain, height));
  if (hash.ok()) return std::optional<std::string>(*hash);
  if (hash.status().IsNotFound()) return std::optional<std::string>();
  return hash.status();
}

// "<fork> <blocks> <old tip hash> <new tip hash>": what the log line of a rollback names.
struct RollbackMarker {
  int64_t fork = 0;
  int64_t blocks = 0;
  std::string old_tip, new_tip;

  std::string Encode() const {
    return Height(fork) + " " + Height(blocks) + " " + old_tip + " " + new_tip;
  }
  static std::optional<RollbackMarker> Decode(const std::string& text) {
    std::istringstream in(text);
    RollbackMarker m;
    if (!(in >> m.fork >> m.blocks >> m.old_tip >> m.new_tip)) return std::nullopt;
    return m;
  }
};

// KIV_ROLLBACK_PAUSE_MS pauses after every store's undo of one height and logs it, so that a
// test can stop the process inside a rollback.
std::function<void(const std::string&, int64_t)> RollbackStepHook() {
  const char* pause = std::getenv("KIV_ROLLBACK_PAUSE_MS");
  if (pause == nullptr) return {};
  const auto ms = std::chrono::milliseconds(ParseInt64(pause).value_or(0));
  return [ms](const std::string& store, int64_t height) {
    log::Printf("rollback step: %s height %lld undone", store.c_str(),
                static_cast<long long>(height));
    std::this_thread::sleep_for(ms);
  };
}

Status FinishRollBack(store::Database& db, const std::string& chain, const RollbackMarker& m) {
  KIV_RETURN_IF_ERROR(db.RollBackJournals(chain, m.fork, RollbackStepHook()));
  // The statistics have counted sort keys that are gone now: their next run counts anew.
  KIV_RETURN_IF_ERROR(db.MetaDb().Delete(store::kStatCursorKey));
  KIV_RETURN_IF_ERROR(db.MetaDb().Put(chain + "_sync_height", Height(m.fork)));
  KIV_RETURN_IF_ERROR(db.MetaDb().Delete(store::RollbackMarkerKey(chain)));
  KIV_RETURN_IF_ERROR(db.MetaDb().Sync());
  log::Printf("reorg: %s fork at %lld, rolled back %lld blocks (%s -> %s)", chain.c_str(),
              static_cast<long long>(m.fork), static_cast<long long>(m.blocks), m.old_tip.c_str(),
              m.new_tip.c_str());
  return Status::OK();
}

}  // namespace

int64_t Runtime::ReorgDepth() {
  const int64_t depth = Config().Sync.ReorgDepth;
  return depth > 0 ? depth : SyncConfig::kDefaultReorgDepth;
}

bool Runtime::Halted(const std::string& chain) const {
  std::lock_guard<std::mutex> lock(heights_mu_);
  return halted_.count(chain) > 0;
}

Result<Runtime::ForkCheck> Runtime::FindForkPoint(const std::string& chain, int64_t height,
                                                  const std::string& prev_hash, int64_t best) {
  store::Database* database = db();
  adapter::Chain* node = chainAdapter(chain);
  if (database == nullptr || node == nullptr) return ForkCheck{};
  const int64_t below = height - 1;
  Result<std::optional<std::string>> indexed = StoredHash(*database, chain, below);
  if (!indexed.ok()) return indexed.status();
  if (!indexed->has_value() || **indexed == prev_hash) return ForkCheck{};

  // The indexed blocks from `below` down are compared with the node's until one is the same.
  const int64_t depth = ReorgDepth();
  ForkCheck check;
  for (int64_t k = below - 1; k >= below - depth && k >= 0; --k) {
    Result<std::optional<std::string>> stored = StoredHash(*database, chain, k);
    if (!stored.ok()) return stored.status();
    if (!stored->has_value()) break;  // indexed before hashes were kept, or never
    Result<std::string> on_node = node->GetBlockHash(k);
    if (!on_node.ok()) return on_node.status();
    if (*on_node != **stored) continue;
    // Every height above the fork must be undoable.
    for (int64_t h = k + 1; h <= below; ++h) {
      Result<bool> journaled = database->MetaDb().HasJournal(chain, h);
      if (!journaled.ok()) return journaled.status();
      if (*journaled) continue;
      check.error = log::Format(
          "%s: the chain node left the indexed branch at height %lld, %lld blocks below the "
          "indexed height %lld, but height %lld was indexed without an undo journal (more than "
          "[sync] reorgDepth %lld blocks below the node's tip); indexing of %s stops: re-index "
          "it from height %lld or below (an empty [pebble] dir with [%s] initialHeight = %lld)",
          chain.c_str(), static_cast<long long>(k), static_cast<long long>(below - k),
          static_cast<long long>(below), static_cast<long long>(h), static_cast<long long>(depth),
          chain.c_str(), static_cast<long long>(k), chain.c_str(), static_cast<long long>(k));
      return check;
    }
    check.fork = k;
    return check;
  }
  const int64_t lowest = std::max<int64_t>(below - depth - 1, 0);
  check.error = log::Format(
      "%s: the chain node left the indexed branch more than [sync] reorgDepth %lld blocks below "
      "the indexed height %lld (best height %lld); indexing of %s stops: re-index it from "
      "height %lld or below (an empty [pebble] dir with [%s] initialHeight = %lld), or raise "
      "reorgDepth for the next forks",
      chain.c_str(), static_cast<long long>(depth), static_cast<long long>(below),
      static_cast<long long>(best), chain.c_str(), static_cast<long long>(lowest), chain.c_str(),
      static_cast<long long>(lowest));
  return check;
}

Status Runtime::RollBackTo(const std::string& chain, int64_t fork, int64_t best) {
  store::Database* database = db();
  adapter::Chain* node = chainAdapter(chain);
  if (database == nullptr || node == nullptr) return Status::OK();
  RollbackMarker m;
  m.fork = fork;
  // The highest indexed height is the one below the block that showed the fork.
  int64_t top = fork;
  while (true) {
    Result<std::optional<std::string>> hash = StoredHash(*database, chain, top + 1);
    if (!hash.ok()) return hash.status();
    if (!hash->has_value()) break;
    ++top;
    m.old_tip = **hash;
  }
  m.blocks = top - fork;
  Result<std::string> new_tip = node->GetBlockHash(best);
  if (!new_tip.ok()) return new_tip.status();
  m.new_tip = *new_tip;
  if (m.old_tip.empty()) m.old_tip = "-";
  // The marker is on disk before the first undo: a crash from here on resumes the rollback.
  KIV_RETURN_IF_ERROR(database->MetaDb().Put(store::RollbackMarkerKey(chain), m.Encode()));
  KIV_RETURN_IF_ERROR(database->MetaDb().Sync());
  {
    std::lock_guard<std::mutex> lock(heights_mu_);
    syncHeights_[chain] = fork;
  }
  return FinishRollBack(*database, chain, m);
}

Status Runtime::ResumeRollBack(const std::string& chain) {
  store::Database* database = db();
  if (database == nullptr) return Status::OK();
  Result<std::string> text = database->MetaDb().Get(store::RollbackMarkerKey(chain));
  if (!text.ok()) return text.status().IsNotFound() ? Status::OK() : text.status();
  std::optional<RollbackMarker> m = RollbackMarker::Decode(*text);
  if (!m) return Status::Corruption("unreadable rollback marker of " + chain + ": " + *text);
  {
    std::lock_guard<std::mutex> lock(heights_mu_);
    syncHeights_[chain] = m->fork;
  }
  log::Printf("reorg: %s resumes the rollback to height %lld", chain.c_str(),
              static_cast<long long>(m->fork));
  return FinishRollBack(*database, chain, *m);
}

}  // namespace kiv::indexer
