/*
 * Keeps one process-wide SyncCallbacks record behind a mutex; setting replaces the whole record
 * and getting returns a copy.
 */
#include "p2p/sync_callbacks.h"

#include <mutex>

namespace kiv::p2p {
namespace {

std::mutex g_mu;
SyncCallbacks g_callbacks;

}  // namespace

void SetSyncCallbacks(SyncCallbacks callbacks) {
  std::lock_guard lock(g_mu);
  g_callbacks = std::move(callbacks);
}

SyncCallbacks GetSyncCallbacks() {
  std::lock_guard lock(g_mu);
  return g_callbacks;
}

}  // namespace kiv::p2p
