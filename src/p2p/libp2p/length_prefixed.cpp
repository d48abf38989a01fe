/*
 * Reads and writes unsigned-varint length-prefixed messages on a ByteStream, built only on
 * ReadSome and WriteAll. ReadExact loops over short reads and is the base of ReadUvarint, which
 * pulls one byte per call until a byte without the high bit, and ReadLengthPrefixed chains the
 * two. A NotFound status from the stream marks its end: it passes through unchanged only when it
 * comes before the first byte of a message, and otherwise becomes Corruption.
 */
#include "p2p/libp2p/length_prefixed.h"

#include <string>

#include "p2p/libp2p/varint.h"

namespace kiv::p2p {

Awaitable<Status> ReadExact(ByteStream& stream, std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = co_await stream.ReadSome(buf.subspan(got));
    if (!n.ok()) {
      // NotFound marks the end of the stream; after a partial fill it means the message was cut
      // short.
      if (n.status().IsNotFound() && got > 0)
        co_return Status::Corruption("stream ended mid-message");
      co_return n.status();
    }
    got += *n;
  }
  co_return Status::OK();
}

Awaitable<Status> DrainToEnd(ByteStream& stream) {
  uint8_t buf[256];
  for (;;) {
    auto n = co_await stream.ReadSome(buf);
    // Reaching the end of the stream is the goal here, so NotFound becomes OK; any other error
    // passes through.
    if (!n.ok()) co_return n.status().IsNotFound() ? Status::OK() : n.status();
  }
}

Awaitable<Result<uint64_t>> ReadUvarint(ByteStream& stream) {
  uint8_t buf[kMaxVarintBytes];
  for (size_t i = 0; i < kMaxVarintBytes; ++i) {
    Status s = co_await ReadExact(stream, std::span<uint8_t>(buf + i, 1));
    if (!s.ok()) {
      if (s.IsNotFound() && i > 0) co_return Status::Corruption("stream ended inside a varint");
      co_return s;
    }
    if ((buf[i] & 0x80) == 0) {
      auto v = DecodeUvarint(std::span<const uint8_t>(buf, i + 1));
      if (!v.ok()) co_return v.status();
      co_return v->value;
    }
  }
  co_return Status::Corruption("varint longer than 9 bytes");
}

Awaitable<Result<Bytes>> ReadLengthPrefixed(ByteStream& stream, size_t max_size) {
  auto len = co_await ReadUvarint(stream);
  if (!len.ok()) co_return len.status();
  // Checked before the buffer is allocated, so a huge declared length costs no memory.
  if (*len > max_size) {
    co_return Status::Corruption("message of " + std::to_string(*len) + " bytes exceeds the " +
                                 std::to_string(max_size) + "-byte limit");
  }
  Bytes body(*len);
  Status s = co_await ReadExact(stream, body);
  if (!s.ok()) {
    // The length was already read, so even a clean end of stream here means a truncated message.
    if (s.IsNotFound()) co_return Status::Corruption("stream ended mid-message");
    co_return s;
  }
  co_return body;
}

void AppendLengthPrefixed(Bytes& out, std::span<const uint8_t> body) {
  AppendUvarint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

Awaitable<Status> WriteLengthPrefixed(ByteStream& stream, std::span<const uint8_t> body) {
  Bytes out;
  AppendLengthPrefixed(out, body);
  co_return co_await stream.WriteAll(out);
}

}  // namespace kiv::p2p
