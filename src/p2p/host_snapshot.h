// The host's identity, addresses and peers as plain texts, read for threads other than the
// host's own (the HTTP routes): the host keeps its connections on its executor, so the read
// runs there.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "p2p/libp2p/host.h"

namespace kiv::p2p {

struct HostSnapshot {
  std::string peer_id;             // base58 text; empty without a host
  std::vector<std::string> addrs;  // what we tell peers, as multiaddress text
  std::vector<std::string> peers;  // connected peers, in the host's order
};

// Empty values without a host; only the peer ID when its executor does not answer within
// `wait`.
HostSnapshot SnapshotHost(const std::shared_ptr<Host>& host,
                          std::chrono::milliseconds wait = std::chrono::seconds(2));

}  // namespace kiv::p2p
