// A stream's received bytes not yet read: a ring that grows on demand up to the receive window,
// so idle streams cost little and a busy one never moves bytes once they are in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kiv::p2p::yamux {

class RecvBuffer {
 public:
  // The ring never grows past `limit` bytes unless a single append needs more.
  explicit RecvBuffer(size_t limit) : limit_(limit) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void Append(std::span<const uint8_t> data);
  // Moves up to out.size() bytes out; returns how many.
  size_t Take(std::span<uint8_t> out);

 private:
  void Grow(size_t needed);

  size_t limit_;
  std::vector<uint8_t> ring_;
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace kiv::p2p::yamux
