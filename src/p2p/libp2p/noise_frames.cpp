/*
 * Reads length-prefixed Noise frames out of one fixed buffer and writes the matching prefix. Next
 * calls Fill twice, first for the 2-byte length and then for the whole frame, and returns a span
 * into the buffer; begin_ and end_ bound the bytes read but not yet handed out.
 */
#include "p2p/libp2p/noise_frames.h"

#include <cstring>

namespace kiv::p2p {
namespace {

// Room for a few full frames, so one read from the socket usually yields several.
constexpr size_t kBufferSize = 4 * (kMaxNoiseMessage + 2);

}  // namespace

NoiseFrameReader::NoiseFrameReader(ByteStream& stream) : stream_(&stream), buf_(kBufferSize) {}

Awaitable<Status> NoiseFrameReader::Fill(size_t want) {
  // Compacting only when the tail is too short keeps copies rare; the buffer holds four largest
  // frames of 65537 bytes, so want always fits afterwards.
  if (buf_.size() - begin_ < want) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < want) {
    auto n = co_await stream_->ReadSome(std::span<uint8_t>(buf_).subspan(end_));
    if (!n.ok()) {
      // Eof with nothing pending passes through as NotFound, a clean end between frames.
      if (n.status().IsNotFound() && end_ > begin_) {
        co_return Status::Corruption("noise: connection ended inside a message");
      }
      co_return n.status();
    }
    end_ += *n;
  }
  co_return Status::OK();
}

Awaitable<Result<std::span<uint8_t>>> NoiseFrameReader::Next() {
  Status s = co_await Fill(2);
  if (!s.ok()) co_return s;
  const size_t len = size_t{buf_[begin_]} << 8 | buf_[begin_ + 1];
  s = co_await Fill(2 + len);
  if (!s.ok()) {
    if (s.IsNotFound()) co_return Status::Corruption("noise: connection ended inside a message");
    co_return s;
  }
  std::span<uint8_t> body(buf_.data() + begin_ + 2, len);
  begin_ += 2 + len;
  co_return body;
}

void AppendNoiseFrame(Bytes& out, std::span<const uint8_t> body) {
  out.push_back(static_cast<uint8_t>(body.size() >> 8));
  out.push_back(static_cast<uint8_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace kiv::p2p
