/*
 * Admits requests against a sliding-window log of served ones, capped overall and per peer.
 */
#include "p2p/libp2p/autonat_throttle.h"

#include <algorithm>

namespace kiv::p2p {

bool DialThrottle::Admit(const PeerId& peer, Clock::time_point now) {
  while (!served_.empty() && now - served_.front().first >= window_) served_.pop_front();
  if (served_.size() >= global_) return false;
  const auto from_peer = std::count_if(served_.begin(), served_.end(),
                                       [&](const auto& entry) { return entry.second == peer; });
  if (static_cast<size_t>(from_peer) >= per_peer_) return false;
  served_.emplace_back(now, peer);
  return true;
}

}  // namespace kiv::p2p
