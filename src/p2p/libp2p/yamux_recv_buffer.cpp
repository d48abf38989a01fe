/*
 * A ring buffer of received bytes. Append copies in at the tail and wraps at the end of the
 * vector, Take copies out from head_ and wraps the same way. Grow reallocates, and it is the only
 * point where buffered bytes move.
 */
#include "p2p/libp2p/yamux_recv_buffer.h"

#include <algorithm>
#include <cstring>

namespace kiv::p2p::yamux {

void RecvBuffer::Grow(size_t needed) {
  // Growth doubles, starting at 4096 and capped at the limit, but never falls short of what is
  // needed: 4096 bytes needing 5000 grows to 8192.
  const size_t doubled = std::max({ring_.size() * 2, size_t{4096}});
  std::vector<uint8_t> bigger(std::max(needed, std::min(doubled, limit_)));
  const size_t kept = size_;
  // Take unwraps the live bytes to the start of the new vector; head_ and size_ are then set by
  // hand, since Take emptied the old ring.
  Take(std::span<uint8_t>(bigger.data(), kept));
  ring_.swap(bigger);
  head_ = 0;
  size_ = kept;
}

void RecvBuffer::Append(std::span<const uint8_t> data) {
  if (data.empty()) return;
  if (size_ + data.size() > ring_.size()) Grow(size_ + data.size());
  const size_t tail = (head_ + size_) % ring_.size();
  const size_t first = std::min(data.size(), ring_.size() - tail);
  std::memcpy(ring_.data() + tail, data.data(), first);
  // A second copy with nothing to copy happens when the data fits before the end; otherwise it
  // wraps the rest to index 0.
  std::memcpy(ring_.data(), data.data() + first, data.size() - first);
  size_ += data.size();
}

size_t RecvBuffer::Take(std::span<uint8_t> out) {
  const size_t n = std::min(out.size(), size_);
  if (n == 0) return 0;
  const size_t first = std::min(n, ring_.size() - head_);
  std::memcpy(out.data(), ring_.data() + head_, first);
  std::memcpy(out.data() + first, ring_.data(), n - first);
  head_ = (head_ + n) % ring_.size();
  size_ -= n;
  // Restarting at 0 when the ring is empty keeps later appends in one piece.
  if (size_ == 0) head_ = 0;
  return n;
}

}  // namespace kiv::p2p::yamux
