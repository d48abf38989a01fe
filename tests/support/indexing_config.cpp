/*
 * Fills the in-process indexer configuration around a fake node. The node's own Config supplies
 * the chain section, and stores go under store_dir in two shards.
 */
#include "support/indexing_config.h"

namespace kiv::testing {

LoadedConfig IndexingConfig(const FakeChainNode& node, const std::string& store_dir) {
  LoadedConfig loaded;
  loaded.Config.ProtocolID = "7a6f72626974";
  loaded.Config.SyncHost = {"*"};
  loaded.Config.Pebble.Dir = store_dir;
  loaded.Config.Pebble.Num = 2;
  loaded.Config.Btc = node.Config();
  loaded.Options.Chain = "btc";
  loaded.Options.Test = "2";
  return loaded;
}

}  // namespace kiv::testing
