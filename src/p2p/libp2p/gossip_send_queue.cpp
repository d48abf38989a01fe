#include "p2p/libp2p/gossip_send_queue.h"

#include "p2p/libp2p/length_prefixed.h"

namespace kiv::p2p {

bool GossipSendQueue::Push(Bytes rpc) {
  if (rpcs_.size() >= max_rpcs_ || bytes_ + rpc.size() > max_bytes_) {
    ++dropped_;
    return false;
  }
  bytes_ += rpc.size();
  rpcs_.push_back(std::move(rpc));
  return true;
}

Bytes GossipSendQueue::PopFrames(size_t max_bytes) {
  Bytes out;
  while (!rpcs_.empty() && (out.empty() || out.size() + rpcs_.front().size() <= max_bytes)) {
    AppendLengthPrefixed(out, rpcs_.front());
    bytes_ -= rpcs_.front().size();
    rpcs_.pop_front();
  }
  return out;
}

}  // namespace kiv::p2p
