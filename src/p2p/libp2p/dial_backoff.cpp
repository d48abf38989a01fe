#include "p2p/libp2p/dial_backoff.h"

#include <algorithm>

namespace kiv::p2p {

std::optional<std::chrono::milliseconds> DialBackoff::Remaining(const PeerId& peer,
                                                                Clock::time_point now) const {
  auto it = entries_.find(peer);
  if (it == entries_.end() || now >= it->second.until) return std::nullopt;
  return std::chrono::ceil<std::chrono::milliseconds>(it->second.until - now);
}

void DialBackoff::RecordFailure(const PeerId& peer, Clock::time_point now) {
  Prune(now);
  Entry& e = entries_[peer];
  e.delay = e.delay.count() == 0 ? base_ : std::min(cap_, e.delay * 2);
  e.until = now + e.delay;
}

void DialBackoff::Prune(Clock::time_point now) {
  // A peer whose last delay ran out a full cap ago starts again from the base delay.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now >= it->second.until + cap_) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace kiv::p2p
