// Yamux: many ordered byte streams over one secured connection, each with its own flow-control
// window. A session runs one reader coroutine that demultiplexes frames and one writer coroutine
// that sends whole frames in order, both on the connection's executor; streams are ByteStreams
// themselves, so protocol negotiation runs on each one unchanged. A session and its streams are
// used from that executor only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "p2p/libp2p/byte_stream.h"
#include "p2p/libp2p/yamux_frame.h"

namespace kiv::p2p {

namespace yamux {
class SessionCore;
class StreamCore;
}  // namespace yamux

// The dialer is the client and opens odd stream ids; the listener is the server, even ids.
enum class YamuxRole { kClient, kServer };

struct YamuxOptions {
  // Streams open at once, both directions together; an inbound stream over it is refused with a
  // reset, OpenStream fails.
  size_t max_streams = 1000;
  // Inbound streams not yet taken by AcceptStream (and so not yet acknowledged); more are refused.
  size_t accept_backlog = 256;
  // Our own streams the peer has not acknowledged yet; OpenStream fails beyond it.
  size_t max_unacked_streams = 256;
  // Receive window granted to the peer per stream, at least the protocol's 256 KiB.
  uint32_t receive_window = yamux::kInitialWindow;
  // Frame bytes queued for the connection; stream writers wait while it is full, and the reader
  // stops reading while control frames alone overfill it.
  size_t max_pending_write_bytes = 1024 * 1024;
  // Largest data frame sent.
  uint32_t max_frame_payload = 64 * 1024;
  // When non-zero, a ping goes out at this interval and the session ends if the previous one is
  // still unanswered.
  std::chrono::milliseconds keepalive_interval{0};
  // How long a closing session may take to flush its go-away before the connection is dropped.
  std::chrono::milliseconds close_linger{2000};
};

class YamuxStream final : public ByteStream {
 public:
  YamuxStream(std::shared_ptr<yamux::SessionCore> session, std::shared_ptr<yamux::StreamCore> s);
  // A stream dropped before both sides closed it is reset.
  ~YamuxStream() override;
  YamuxStream(const YamuxStream&) = delete;
  YamuxStream& operator=(const YamuxStream&) = delete;

  Awaitable<Result<size_t>> ReadSome(std::span<uint8_t> buf) override;
  // Returns once every byte is queued for the connection, waiting for the peer's credit.
  Awaitable<Status> WriteAll(std::span<const uint8_t> data) override;
  // Sends FIN.
  Awaitable<Status> CloseWrite() override;
  // Sends RST.
  void Abort() override;
  boost::asio::any_io_executor executor() override;

  uint32_t id() const;

 private:
  std::shared_ptr<yamux::SessionCore> session_;
  std::shared_ptr<yamux::StreamCore> s_;
};

class YamuxSession {
 public:
  // Takes the connection over; nothing is read or written before Start.
  YamuxSession(std::unique_ptr<ByteStream> conn, YamuxRole role, YamuxOptions options = {});
  // Ends the session at once, as Abort.
  ~YamuxSession();
  YamuxSession(const YamuxSession&) = delete;
  YamuxSession& operator=(const YamuxSession&) = delete;

  // Starts the reader and writer coroutines on the connection's executor.
  void Start();

  // Opens a stream without waiting for the peer's acknowledgement: data may follow at once. A
  // peer that refuses it resets it, which its reads and writes then report.
  Awaitable<Result<std::unique_ptr<YamuxStream>>> OpenStream();
  // The next stream the peer opened; fails once the session has ended.
  Awaitable<Result<std::unique_ptr<YamuxStream>>> AcceptStream();
  // Round-trip time of one ping.
  Awaitable<Result<std::chrono::nanoseconds>> Ping();

  // Sends a normal go-away, flushes what is queued and ends the session; open streams fail.
  Awaitable<Status> Close();
  // Drops the connection at once.
  void Abort();
  // Waits until the session has ended and returns why: OK after our Close or the peer's normal
  // go-away, the protocol error (Corruption) or connection failure otherwise.
  Awaitable<Status> Wait();

  bool closed() const;
  // Whether the peer has sent a go-away: no new streams may be opened.
  bool peer_went_away() const;
  size_t num_streams() const;
  // Frame bytes queued for the connection and not yet handed to it.
  size_t queued_write_bytes() const;
  boost::asio::any_io_executor executor() const;

 private:
  std::shared_ptr<yamux::SessionCore> core_;
};

}  // namespace kiv::p2p
