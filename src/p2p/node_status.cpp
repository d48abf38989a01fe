/*
 * Fills the operator status from one snapshot of the current host, the configuration's sync mode,
 * the storage monitor's figures and the runtime mode; DataSource keeps its default of "p2p".
 */
#include "p2p/node_status.h"

#include "p2p/host_node.h"
#include "p2p/host_snapshot.h"
#include "p2p/runtime_mode.h"
#include "p2p/storage_limit.h"
#include "p2p/storage_monitor.h"
#include "p2p/sync_config.h"

namespace kiv::p2p {

NodeStatus GetStatus() {
  const P2PSyncConfig cfg = GetConfig();
  HostSnapshot host = SnapshotHost(currentNode());
  NodeStatus s;
  s.PeerCount = static_cast<int64_t>(host.peers.size());
  s.StorageLimitReached = StorageLimitReached();
  s.StorageUsedBytes = StorageUsedBytes();
  s.SyncMode = cfg.SyncMode;
  s.RuntimeMode = RuntimeMode();
  s.PeerId = std::move(host.peer_id);
  s.ListenAddrs = std::move(host.addrs);
  return s;
}

// Takes its own snapshot, separate from any GetStatus call.
std::vector<std::string> GetPeers() {
  return SnapshotHost(currentNode()).peers;
}

}  // namespace kiv::p2p
