// The peer-to-peer state of the node for operators: the status the administrative route shows
// and the connected peers. Neither fails: without a host they report zeros and empty values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::p2p {

struct NodeStatus {
  int64_t PeerCount = 0;
  std::string DataSource = "p2p";
  bool StorageLimitReached = false;
  uint64_t StorageUsedBytes = 0;
  std::string SyncMode;     // as the current configuration writes it
  std::string RuntimeMode;  // fixed at start
  std::string PeerId;
  std::vector<std::string> ListenAddrs;
};

NodeStatus GetStatus();
std::vector<std::string> GetPeers();

}  // namespace kiv::p2p
