// Per-peer dial back-off: after a failed dial the peer is not dialled again until its delay has
// passed; each further failure doubles the delay up to a cap, a success forgets it.
#pragma once

#include <chrono>
#include <map>
#include <optional>

#include "p2p/libp2p/peer_id.h"

namespace kiv::p2p {

class DialBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  DialBackoff(std::chrono::milliseconds base, std::chrono::milliseconds cap)
      : base_(base), cap_(cap) {}

  // How long the peer must still wait at `now`; none when it may be dialled.
  std::optional<std::chrono::milliseconds> Remaining(const PeerId& peer,
                                                     Clock::time_point now) const;
  void RecordFailure(const PeerId& peer, Clock::time_point now);
  void Clear(const PeerId& peer) { entries_.erase(peer); }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::chrono::milliseconds delay{0};
    Clock::time_point until;
  };
  // Entries long expired are dropped as new failures come in, so the table holds only peers
  // that failed recently.
  void Prune(Clock::time_point now);

  std::chrono::milliseconds base_;
  std::chrono::milliseconds cap_;
  std::map<PeerId, Entry> entries_;
};

}  // namespace kiv::p2p
