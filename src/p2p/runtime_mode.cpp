/*
 * Keeps the mode in an atomic that FixRuntimeMode sets once; until then each RuntimeMode call asks
 * the current configuration, so its answer can follow reloads.
 */
#include "p2p/runtime_mode.h"

#include <atomic>

#include "p2p/sync_config.h"

namespace kiv::p2p {
namespace {

enum : int { kUnset, kChain, kPeersOnly };
std::atomic<int> g_mode{kUnset};

}  // namespace

void FixRuntimeMode(bool chain_sources) {
  g_mode = chain_sources ? kChain : kPeersOnly;
}

std::string RuntimeMode() {
  switch (g_mode.load()) {
    case kChain:
      return kChainEnabledMode;
    case kPeersOnly:
      return kP2POnlyMode;
    default:
      return ChainSourceEnabled(GetConfig()) ? kChainEnabledMode : kP2POnlyMode;
  }
}

void ResetRuntimeModeForTesting() {
  g_mode = kUnset;
}

}  // namespace kiv::p2p
