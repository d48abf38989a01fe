// Whether this process reads chains or runs from peers alone. Decided once at start: a later
// configuration reload neither starts nor stops indexing, so it does not change the mode.
#pragma once

#include <string>

namespace kiv::p2p {

inline constexpr char kChainEnabledMode[] = "chain-enabled";
inline constexpr char kP2POnlyMode[] = "p2p-only";

// Called by the entry point with the chain-sources flag it acts on.
void FixRuntimeMode(bool chain_sources);
// The fixed mode; before FixRuntimeMode, the mode the current configuration would give.
std::string RuntimeMode();

void ResetRuntimeModeForTesting();

}  // namespace kiv::p2p
