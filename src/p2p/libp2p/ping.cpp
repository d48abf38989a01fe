/*
 * Implements both ends of ping over an already open ByteStream. The listener loops, echoing fixed
 * 32-byte blocks. The dialer writes random bytes, reads the same number back and times the round
 * trip. Ping adds opening and closing the stream through the Host.
 */
#include "p2p/libp2p/ping.h"

#include <openssl/rand.h>

#include "p2p/libp2p/length_prefixed.h"

namespace kiv::p2p {

Awaitable<void> ServePing(ByteStream& stream) {
  Bytes buf(kPingSize);
  for (;;) {
    // Any read failure ends the loop, including the dialer closing its side.
    Status s = co_await ReadExact(stream, buf);
    if (!s.ok()) break;
    s = co_await stream.WriteAll(buf);
    if (!s.ok()) break;
  }
  (void)co_await stream.CloseWrite();
}

Awaitable<Result<std::chrono::nanoseconds>> PingOnce(ByteStream& stream) {
  Bytes out(kPingSize), back(kPingSize);
  if (RAND_bytes(out.data(), out.size()) != 1) co_return Status::Error("ping: no random bytes");
  // The clock starts after the random bytes are drawn, so only the write and the echo are timed.
  const auto start = std::chrono::steady_clock::now();
  Status s = co_await stream.WriteAll(out);
  if (!s.ok()) co_return s.Wrap("ping");
  s = co_await ReadExact(stream, back);
  if (!s.ok()) co_return s.Wrap("ping");
  if (back != out) co_return Status::Corruption("ping: the echo differs from what was sent");
  co_return std::chrono::steady_clock::now() - start;
}

Awaitable<Result<std::chrono::nanoseconds>> Ping(Host& host, const PeerId& peer) {
  std::vector<std::string> protocols = {std::string(kPingProtocol)};
  auto stream = co_await host.NewStream(peer, std::move(protocols));
  if (!stream.ok()) co_return stream.status().Wrap("ping");
  auto rtt = co_await PingOnce(**stream);
  (void)co_await (*stream)->CloseWrite();
  co_return rtt;
}

}  // namespace kiv::p2p
