/*
 * Holds the local identity set in a process-wide structure guarded by a reader-writer lock.
 * Replace canonicalizes before taking the lock, so a writer holds it only to swap the vector, and
 * each reader gets a copy.
 */
#include "p2p/presence_membership.h"

#include <mutex>
#include <shared_mutex>

#include "p2p/presence_identity.h"
#include "p2p/sync_config.h"

namespace kiv::p2p {
namespace {

struct Membership {
  std::shared_mutex mu;
  std::vector<std::string> ids;  // canonical, ascending
};

Membership& M() {
  static Membership m;
  return m;
}

void Replace(const P2PSyncConfig& cfg) {
  std::vector<std::string> ids = canonicalizePresenceGlobalZorbits(cfg.PresenceGlobalZorbits);
  std::unique_lock lock(M().mu);
  M().ids = std::move(ids);
}

}  // namespace

void reloadPresenceLocalMembershipFromConfig() {
  Replace(GetConfig());
}

std::vector<std::string> LocalPresenceGlobalZorbits() {
  std::shared_lock lock(M().mu);
  return M().ids;
}

void InstallPresenceMembershipReload() {
  SetPresenceRebuildHook(Replace);
}

}  // namespace kiv::p2p
