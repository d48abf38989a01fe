// How many dial-back requests the AutoNAT service serves: a few per peer and a bounded number
// overall within a sliding window, so peers cannot turn the node into a dialler for hire.
#pragma once

#include <chrono>
#include <deque>
#include <utility>

#include "p2p/libp2p/peer_id.h"

namespace kiv::p2p {

class DialThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  DialThrottle(size_t per_peer, size_t global, Clock::duration window)
      : per_peer_(per_peer), global_(global), window_(window) {}

  // Whether a request from `peer` at `now` may be served; one that is counts against both
  // limits until the window has passed over it.
  bool Admit(const PeerId& peer, Clock::time_point now);

 private:
  size_t per_peer_;
  size_t global_;
  Clock::duration window_;
  std::deque<std::pair<Clock::time_point, PeerId>> served_;  // oldest first, at most `global_`
};

}  // namespace kiv::p2p
