// Signatures of received gossip messages checked on threads of their own. An Ed25519 check
// costs more than everything else the router does with a message, and on the host's executor
// a burst of them would hold up every other stream of the host meanwhile.
#pragma once

#include <optional>
#include <vector>

#include "common/status.h"
#include "p2p/libp2p/byte_stream.h"
#include "p2p/libp2p/gossip_rpc.h"
#include "p2p/libp2p/peer_id.h"

namespace kiv::p2p {

// What VerifyGossipMessage says of each message (nothing for those not asked for).
using CheckedAuthors = std::vector<std::optional<Result<PeerId>>>;

// Checks the messages whose `wanted` entry is true, side by side on the checking threads, and
// resumes on the caller's executor with one entry per message in `*authors`. The messages are
// handed to those threads and back, unchanged. False (and the messages gone) only when the
// waiting coroutine was cancelled.
Awaitable<bool> CheckGossipSignatures(std::vector<GossipMessage>& messages,
                                      const std::vector<bool>& wanted, CheckedAuthors* authors);

}  // namespace kiv::p2p
