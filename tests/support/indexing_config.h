// The configuration of an in-process node that indexes a fake node's Bitcoin chain.
#pragma once

#include <string>

#include "common/config.h"
#include "support/fake_chain_node.h"

namespace kiv::testing {

// Marker "zorbit", every host synced, chain "btc" on regtest (test option "2") reading from
// `node`, stores under `store_dir` in 2 shards.
LoadedConfig IndexingConfig(const FakeChainNode& node, const std::string& store_dir);

}  // namespace kiv::testing
