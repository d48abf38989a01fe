// Noise wire framing: every message is a 2-byte big-endian length and that many bytes. The
// reader buffers what the connection delivers, so bytes the remote sent right after its last
// handshake message are kept for the session.
#pragma once

#include <memory>
#include <span>

#include "common/strings.h"
#include "p2p/libp2p/byte_stream.h"

namespace kiv::p2p {

inline constexpr size_t kMaxNoiseMessage = 65535;

class NoiseFrameReader {
 public:
  explicit NoiseFrameReader(ByteStream& stream);

  // The next message body, valid (and writable, for decrypting in place) until the next call.
  // The connection ending between messages is "eof"; inside one, a truncation error.
  Awaitable<Result<std::span<uint8_t>>> Next();

 private:
  Awaitable<Status> Fill(size_t want);
  ByteStream* stream_;
  Bytes buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Appends the 2-byte length and the body; the body must be at most kMaxNoiseMessage bytes.
void AppendNoiseFrame(Bytes& out, std::span<const uint8_t> body);

}  // namespace kiv::p2p
