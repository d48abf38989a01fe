// The RPCs waiting for one peer's outbound stream. Bounded by count and by bytes: when a peer
// reads slower than we produce, what does not fit is dropped (gossip repairs the gaps through
// IHAVE/IWANT), so one slow peer cannot make the node's memory grow.
#pragma once

#include <cstdint>
#include <deque>

#include "common/strings.h"

namespace kiv::p2p {

class GossipSendQueue {
 public:
  GossipSendQueue(size_t max_rpcs, size_t max_bytes, size_t max_merged_bytes)
      : max_rpcs_(max_rpcs), max_bytes_(max_bytes), max_merged_bytes_(max_merged_bytes) {}

  // False (and counted as dropped) when the RPC does not fit. An RPC of only repeated fields
  // (messages, subscriptions: `mergeable`) is appended to the last one queued when that is of
  // the same kind and stays under the merge size; the peer decodes the concatenation as one
  // RPC holding both, and a burst of small messages costs one frame instead of many.
  bool Push(Bytes rpc, bool mergeable = false);
  // Length-prefixed frames taken from the front until about `max_bytes` (at least one frame).
  Bytes PopFrames(size_t max_bytes);

  bool empty() const { return rpcs_.empty(); }
  size_t size() const { return rpcs_.size(); }
  size_t bytes() const { return bytes_; }
  uint64_t dropped() const { return dropped_; }

 private:
  size_t max_rpcs_;
  size_t max_bytes_;
  size_t max_merged_bytes_;
  std::deque<Bytes> rpcs_;
  bool last_mergeable_ = false;
  size_t bytes_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace kiv::p2p
