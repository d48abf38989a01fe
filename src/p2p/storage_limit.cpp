/*
 * One process-wide atomic flag, so the monitor and the receive loop need no lock.
 */
#include "p2p/storage_limit.h"

#include <atomic>

namespace kiv::p2p {
namespace {

std::atomic<bool> g_reached{false};

}  // namespace

void SetStorageLimitReached(bool reached) {
  g_reached.store(reached);
}

bool StorageLimitReached() {
  return g_reached.load();
}

}  // namespace kiv::p2p
