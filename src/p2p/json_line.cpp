/*
 * Reads one message from a byte stream in chunks of up to 16 KiB, keeping the bytes before the
 * first newline.
 */
#include "p2p/json_line.h"

#include <algorithm>
#include <array>

#include "common/log.h"

namespace kiv::p2p {

Awaitable<Result<std::string>> ReadJsonLine(ByteStream& stream, size_t max_bytes) {
  std::string text;
  std::array<uint8_t, 16 * 1024> buf;
  for (;;) {
    Result<size_t> n = co_await stream.ReadSome(buf);
    if (!n.ok()) {
      if (n.status().IsNotFound()) co_return text;  // the end of the peer's writing
      co_return n.status();
    }
    const auto* begin = reinterpret_cast<const char*>(buf.data());
    const char* end = begin + *n;
    const char* newline = std::find(begin, end, '\n');
    // Only bytes before the newline count: with max_bytes 10, ten bytes then '\n' pass; bytes
    // after the newline in that chunk are dropped.
    if (text.size() + static_cast<size_t>(newline - begin) > max_bytes) {
      co_return Status::InvalidArgument(log::Format("message larger than %zu bytes", max_bytes));
    }
    text.append(begin, newline);
    if (newline != end) co_return text;
  }
}

}  // namespace kiv::p2p
