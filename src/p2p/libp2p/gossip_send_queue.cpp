/*
 * Holds one peer's outbound RPCs in a deque bounded by entry count and by total payload bytes.
 * Push either appends a new entry or merges into the last one, and PopFrames drains from the front
 * into length-prefixed frames. bytes_ counts payload without prefixes and rises and falls with
 * both calls.
 */
#include "p2p/libp2p/gossip_send_queue.h"

#include "p2p/libp2p/length_prefixed.h"

namespace kiv::p2p {

bool GossipSendQueue::Push(Bytes rpc, bool mergeable) {
  const bool merge = mergeable && last_mergeable_ && !rpcs_.empty() &&
                     rpcs_.back().size() + rpc.size() <= max_merged_bytes_;
  // A merged RPC adds no entry, so only the byte bound can refuse it.
  if ((!merge && rpcs_.size() >= max_rpcs_) || bytes_ + rpc.size() > max_bytes_) {
    ++dropped_;
    return false;
  }
  bytes_ += rpc.size();
  if (merge) {
    rpcs_.back().insert(rpcs_.back().end(), rpc.begin(), rpc.end());
  } else {
    rpcs_.push_back(std::move(rpc));
    last_mergeable_ = mergeable;
  }
  return true;
}

Bytes GossipSendQueue::PopFrames(size_t max_bytes) {
  Bytes out;
  // The first frame is always taken. The check compares the prefixed output so far with the next
  // unprefixed RPC: with max_bytes 100 and RPCs of 60 and 50, the first gives about 61 bytes and
  // 61+50 > 100 stops.
  while (!rpcs_.empty() && (out.empty() || out.size() + rpcs_.front().size() <= max_bytes)) {
    AppendLengthPrefixed(out, rpcs_.front());
    bytes_ -= rpcs_.front().size();
    rpcs_.pop_front();
  }
  if (rpcs_.empty()) last_mergeable_ = false;
  return out;
}

}  // namespace kiv::p2p
