/*
 * Multiplexes Yamux streams over one ByteStream. SessionCore owns the connection, the stream
 * table, the accept backlog, the queue of outgoing bytes and the read buffer. Start spawns
 * ReadFrames, which decodes each frame and dispatches it through Handle and HandleStreamFrame;
 * WriteFrames, which sends queued bytes in batches; and, if configured, KeepAliveLoop. Stream and
 * session calls queue frames with QueueFrame and park on Events that the reader or writer
 * notifies, all on one executor, so shared state needs no locks. Shutdown ends the session once,
 * and WaitEnded returns after the writer has finished.
 */
#include "p2p/libp2p/yamux_session.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "p2p/libp2p/yamux_recv_buffer.h"

namespace asio = boost::asio;

namespace kiv::p2p::yamux {
namespace {

using Clock = std::chrono::steady_clock;

// Control frames (acknowledgements, resets, window updates, ping answers) may go past the
// pending-write limit by this much before the reader stops taking frames in.
constexpr size_t kControlReserve = 64 * 1024;
// The smallest read buffer, and the free space below which Fill compacts it.
constexpr size_t kMinReadBuffer = 64 * 1024;

Status Cancelled() {
  return Status::Timeout("yamux: operation cancelled");
}

// Wakes every coroutine waiting on it; each re-checks its own condition. All users run on one
// executor, so a notification cannot fall between a check and the wait after it.
class Event {
 public:
  // The timer never expires on its own: only Notify, which cancels all pending waits at once, or
  // the waiter's own cancellation ends a wait. A wait started after Notify blocks again, so
  // waiters loop on their condition.
  explicit Event(const asio::any_io_executor& ex)
      : timer_(ex, asio::steady_timer::time_point::max()) {}

  // False when the caller cancelled the operation waiting here (its own timeout). Callers take
  // the result into a variable before testing it: g++ 12 was seen to corrupt coroutine frames
  // with `if (!co_await ...)`.
  Awaitable<bool> Wait() {
    // The wait's error is ignored because Notify and cancellation both complete it with one. The
    // cancellation state tells the two apart.
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
    co_return cs.cancelled() == asio::cancellation_type::none;
  }
  void Notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

}  // namespace

// State for one stream, shared between the session's table or backlog and the YamuxStream handle.
// All operations on it go through SessionCore.
class StreamCore {
 public:
  StreamCore(uint32_t stream_id, bool is_outbound, uint32_t window, const asio::any_io_executor& ex)
      : id(stream_id),
        outbound(is_outbound),
        recv_window(window),
        buffered(window),
        readable(ex),
        writable(ex) {}

  const uint32_t id;
  const bool outbound;
  bool acked = false;  // our own stream: the peer's ACK arrived
  bool local_closed = false;
  bool remote_closed = false;
  bool reset = false;
  // Cleared by Forget or Shutdown; after that, Reset and Consumed leave the stream alone.
  bool in_session = true;  // still in the session's table
  // Starts at the protocol default, whatever our own receive_window is. The peer's SYN or ACK
  // window update adds its extra credit.
  uint32_t send_window = kInitialWindow;
  uint32_t recv_window;   // credit the peer has left
  uint32_t consumed = 0;  // read by the application since our last window update
  RecvBuffer buffered;
  Event readable;
  Event writable;
};

// Start and Shutdown hand shared_from_this to spawned coroutines, so the core can outlive
// YamuxSession until they finish.
class SessionCore : public std::enable_shared_from_this<SessionCore> {
 public:
  SessionCore(std::unique_ptr<ByteStream> conn, YamuxRole role, YamuxOptions options)
      : conn_(std::move(conn)),
        ex_(conn_->executor()),
        opts_(options),
        next_id_(role == YamuxRole::kClient ? 1 : 2),
        ours_parity_(role == YamuxRole::kClient ? 1 : 0),
        write_ready_(ex_),
        space_(ex_),
        accept_ready_(ex_),
        ping_answered_(ex_),
        ended_(ex_),
        linger_(ex_) {
    // Raising receive_window to at least the initial window keeps the delta receive_window -
    // kInitialWindow in SYN and ACK frames from wrapping. A payload limit of at least 1 lets Write
    // make progress.
    opts_.receive_window = std::max(opts_.receive_window, kInitialWindow);
    opts_.max_frame_payload = std::max<uint32_t>(opts_.max_frame_payload, 1);
  }

  void Start() {
    if (started_) return;
    started_ = true;
    auto self = shared_from_this();
    // The completion handlers hold the session alive; a coroutine that throws (nothing here
    // should) ends only this session.
    asio::co_spawn(ex_, ReadFrames(), [self](std::exception_ptr e, Status st) {
      self->ReaderEnded(e ? Status::Error("yamux: reader failed") : std::move(st));
    });
    // A throwing writer ends the session without a go-away. WriterEnded then runs in both cases.
    asio::co_spawn(ex_, WriteFrames(), [self](std::exception_ptr e) {
      if (e) self->Shutdown(Status::Error("yamux: writer failed"), std::nullopt);
      self->WriterEnded();
    });
    if (opts_.keepalive_interval.count() > 0) {
      asio::co_spawn(ex_, KeepAliveLoop(self), asio::detached);
    }
  }

  // --- session operations -------------------------------------------------------------------

  Result<std::shared_ptr<StreamCore>> Open() {
    // Synchronous: the stream is in the table and its SYN is queued before the peer has answered.
    if (closing_) return EndedError();
    if (remote_goaway_) return Status::Unavailable("yamux: peer went away");
    if (streams_.size() >= opts_.max_streams) {
      return Status::Unavailable("yamux: stream limit reached");
    }
    if (unacked_outbound_ >= opts_.max_unacked_streams) {
      return Status::Unavailable("yamux: too many streams not yet acknowledged by the peer");
    }
    // next_id_ is 64-bit so stepping past the last id shows: after client id 4294967295 it holds
    // 4294967297.
    if (next_id_ > UINT32_MAX) return Status::Unavailable("yamux: stream ids exhausted");
    const auto id = static_cast<uint32_t>(next_id_);
    next_id_ += 2;
    auto s = std::make_shared<StreamCore>(id, true, opts_.receive_window, ex_);
    streams_.emplace(id, s);
    ++unacked_outbound_;
    // A window update opens the stream; its delta grants any window above the initial one.
    QueueFrame({FrameType::kWindowUpdate, kFlagSyn, id, opts_.receive_window - kInitialWindow});
    return s;
  }

  Awaitable<Result<std::shared_ptr<StreamCore>>> Accept() {
    for (;;) {
      if (!backlog_.empty()) {
        auto s = backlog_.front();
        backlog_.pop_front();
        // Acknowledged only now: a peer cannot pile up streams nobody takes.
        QueueFrame(
            {FrameType::kWindowUpdate, kFlagAck, s->id, opts_.receive_window - kInitialWindow});
        co_return s;
      }
      if (closing_) co_return EndedError();
      const bool woken = co_await accept_ready_.Wait();
      if (!woken) co_return Cancelled();
    }
  }

  Awaitable<Result<std::chrono::nanoseconds>> Ping() {
    if (closing_) co_return EndedError();
    const uint32_t opaque = SendPing();
    for (;;) {
      auto it = pings_.find(opaque);
      // The entry came from SendPing; the Ping answer handler only marks it, and this coroutine
      // removes it.
      if (it->second.answered) {
        auto rtt = it->second.rtt;
        pings_.erase(it);
        co_return rtt;
      }
      if (closing_) {
        pings_.erase(it);
        co_return EndedError();
      }
      const bool woken = co_await ping_answered_.Wait();
      if (!woken) {
        pings_.erase(opaque);
        co_return Cancelled();
      }
    }
  }

  Awaitable<Status> Close() {
    // Queues a normal go-away, then waits until the writer has flushed it and closed.
    Shutdown(Status::OK(), GoAwayCode::kNormal);
    co_return co_await WaitEnded();
  }

  void Abort() {
    // Ends without a go-away and aborts the connection straight away rather than waiting for the
    // writer.
    Shutdown(Status::OK(), std::nullopt);
    conn_->Abort();
  }

  Awaitable<Status> WaitEnded();

  bool closed() const { return closing_; }
  bool peer_went_away() const { return remote_goaway_; }
  size_t num_streams() const { return streams_.size(); }
  size_t queued_write_bytes() const { return pending_.size(); }
  asio::any_io_executor executor() const { return ex_; }

  // --- stream operations --------------------------------------------------------------------

  Awaitable<Result<size_t>> Read(StreamCore& s, std::span<uint8_t> buf) {
    for (;;) {
      // A reset is reported before any buffered bytes, so a reset stream drops what it had not yet
      // delivered.
      if (s.reset) co_return ResetError();
      if (!s.buffered.empty()) {
        const size_t n = s.buffered.Take(buf);
        Consumed(s, n);
        co_return n;
      }
      // End of stream is reported as NotFound("eof"), but only once the buffer is empty.
      if (s.remote_closed) co_return Status::NotFound("eof");
      if (closing_) co_return EndedError();
      const bool woken = co_await s.readable.Wait();
      if (!woken) co_return Cancelled();
    }
  }

  Awaitable<Status> Write(StreamCore& s, std::span<const uint8_t> data) {
    size_t off = 0;
    while (off < data.size()) {
      if (s.reset) co_return ResetError();
      if (s.local_closed) co_return Status::InvalidArgument("yamux: write after close");
      if (closing_) co_return EndedError();
      if (s.send_window == 0) {
        const bool woken = co_await s.writable.Wait();
        if (!woken) co_return Cancelled();
        continue;
      }
      // The check comes before queuing, so pending_ can overshoot the limit by one frame.
      if (pending_.size() >= opts_.max_pending_write_bytes) {
        const bool woken = co_await space_.Wait();
        if (!woken) co_return Cancelled();
        continue;
      }
      // 100000 bytes with a 262144 window and a 16384 payload limit go out as 6 frames of 16384
      // and one of 1696.
      const size_t n =
          std::min<size_t>({data.size() - off, s.send_window, opts_.max_frame_payload});
      QueueFrame({FrameType::kData, 0, s.id, static_cast<uint32_t>(n)}, data.subspan(off, n));
      s.send_window -= static_cast<uint32_t>(n);
      off += n;
    }
    co_return Status::OK();
  }

  Status CloseWrite(StreamCore& s) {
    if (s.reset) return ResetError();
    if (s.local_closed) return Status::OK();
    if (closing_) return EndedError();
    s.local_closed = true;
    // The FIN rides on a window update with a zero delta. Once both directions are closed, the
    // stream leaves the table.
    QueueFrame({FrameType::kWindowUpdate, kFlagFin, s.id, 0});
    if (s.remote_closed) Forget(s);
    return Status::OK();
  }

  void Reset(StreamCore& s) {
    // The RST flag is queued on a zero-delta window update, and both waiters are woken so they see
    // reset and fail.
    if (!s.in_session) return;  // closed both ways already, or the session is gone
    QueueFrame({FrameType::kWindowUpdate, kFlagRst, s.id, 0});
    s.reset = true;
    s.readable.Notify();
    s.writable.Notify();
    Forget(s);
  }

 private:
  struct PendingPing {
    Clock::time_point sent;
    bool answered = false;
    std::chrono::nanoseconds rtt{0};
  };

  Status EndedError() const {
    // A clean close has an OK final status, so callers get a generic Unavailable instead.
    if (final_status_.ok()) return Status::Unavailable("yamux: session closed");
    return final_status_;
  }
  static Status ResetError() { return Status::Unavailable("yamux: stream reset"); }

  // Client ids are odd and server ids even, so parity tells which side opened a stream.
  bool IsOurs(uint32_t id) const { return (id & 1) == ours_parity_; }

  // Encodes the header and copies the payload to the end of pending_. It never blocks; callers
  // apply the size limits.
  void QueueFrame(const FrameHeader& h, std::span<const uint8_t> payload = {}) {
    const size_t at = pending_.size();
    pending_.resize(at + kHeaderSize + payload.size());
    EncodeFrameHeader(h, std::span<uint8_t, kHeaderSize>(pending_.data() + at, kHeaderSize));
    if (!payload.empty()) {
      std::memcpy(pending_.data() + at + kHeaderSize, payload.data(), payload.size());
    }
    write_ready_.Notify();
  }

  uint32_t SendPing() {
    // Opaque values count up from 1 and wrap at 32 bits.
    const uint32_t opaque = next_ping_++;
    pings_[opaque] = PendingPing{Clock::now()};
    QueueFrame({FrameType::kPing, kFlagSyn, 0, opaque});
    return opaque;
  }

  // Hands the consumed credit back to the peer once half the window is free again; smaller
  // updates would cost a frame for every read.
  void Consumed(StreamCore& s, size_t n) {
    if (!s.in_session || s.remote_closed) return;
    s.consumed += static_cast<uint32_t>(n);
    // With a 256 KiB window, the update goes out after 131072 bytes have been read. After the
    // peer's FIN, no credit is returned.
    if (s.consumed < opts_.receive_window / 2) return;
    QueueFrame({FrameType::kWindowUpdate, 0, s.id, s.consumed});
    s.recv_window += s.consumed;
    s.consumed = 0;
  }

  // Removes the stream from the table and the backlog, and gives back its slot in the
  // unacknowledged count if our SYN was never ACKed.
  void Forget(StreamCore& s) {
    if (!s.in_session) return;
    s.in_session = false;
    if (s.outbound && !s.acked) --unacked_outbound_;
    auto it = std::find_if(backlog_.begin(), backlog_.end(),
                           [&](const auto& b) { return b.get() == &s; });
    if (it != backlog_.end()) backlog_.erase(it);
    streams_.erase(s.id);
  }

  // Ends the session once: every waiter wakes and fails, the writer flushes what is queued
  // (the go-away last) and then drops the connection.
  void Shutdown(Status why, std::optional<GoAwayCode> goaway) {
    if (closing_) return;
    closing_ = true;
    final_status_ = std::move(why);
    // The go-away is queued behind everything already pending, so it goes out last.
    if (goaway) QueueFrame({FrameType::kGoAway, 0, 0, static_cast<uint32_t>(*goaway)});
    for (auto& [id, s] : streams_) {
      s->in_session = false;
      s->readable.Notify();
      s->writable.Notify();
    }
    streams_.clear();
    backlog_.clear();
    accept_ready_.Notify();
    ping_answered_.Notify();
    space_.Notify();
    write_ready_.Notify();
    ended_.Notify();
    // Before Start there is no writer, so it counts as done and WaitEnded can return.
    if (started_) {
      asio::co_spawn(ex_, LingerLoop(shared_from_this()), asio::detached);
    } else {
      writer_done_ = true;
    }
  }

  // --- reader -------------------------------------------------------------------------------

  void ReaderEnded(Status st) {
    if (closing_) return;
    // A protocol violation gets a go-away with the error code. A NotFound from the connection is
    // taken as its end of input and judged by whether and how the peer said go-away first.
    if (st.code() == StatusCode::kCorruption) {
      Shutdown(std::move(st), GoAwayCode::kProtocolError);
    } else if (st.IsNotFound()) {
      if (!remote_goaway_) {
        Shutdown(Status::Unavailable("yamux: connection closed by peer"), std::nullopt);
      } else if (remote_goaway_code_ == static_cast<uint32_t>(GoAwayCode::kNormal)) {
        Shutdown(Status::OK(), std::nullopt);
      } else {
        Shutdown(Status::Unavailable("yamux: peer went away with error code " +
                                     std::to_string(remote_goaway_code_)),
                 std::nullopt);
      }
    } else {
      Shutdown(st.Wrap("yamux: read"), std::nullopt);
    }
  }

  // Ensures `n` unread bytes sit contiguously in the read buffer.
  Awaitable<Status> Fill(size_t n) {
    if (rend_ - rpos_ >= n) co_return Status::OK();
    if (rbuf_.size() < n) rbuf_.resize(std::max(n, kMinReadBuffer));
    // Compacting also when little room is left keeps reads from the connection large.
    if (rbuf_.size() - rpos_ < n || (rpos_ > 0 && rbuf_.size() - rend_ < kMinReadBuffer / 4)) {
      std::memmove(rbuf_.data(), rbuf_.data() + rpos_, rend_ - rpos_);
      rend_ -= rpos_;
      rpos_ = 0;
    }
    while (rend_ - rpos_ < n) {
      auto got = co_await conn_->ReadSome(std::span<uint8_t>(rbuf_).subspan(rend_));
      if (!got.ok()) co_return got.status();
      rend_ += *got;
    }
    co_return Status::OK();
  }

  Awaitable<Status> ReadFrames() {
    // Sized to hold a header plus the largest data frame the window allows.
    rbuf_.resize(std::max(kMinReadBuffer, kHeaderSize + opts_.receive_window));
    for (;;) {
      // A peer that floods us with frames needing answers but reads none stalls here.
      while (!closing_ && pending_.size() >= opts_.max_pending_write_bytes + kControlReserve) {
        co_await space_.Wait();
      }
      if (closing_) co_return Status::OK();
      Status filled = co_await Fill(kHeaderSize);
      if (!filled.ok()) co_return filled;
      auto header = DecodeFrameHeader(
          std::span<const uint8_t, kHeaderSize>(rbuf_.data() + rpos_, kHeaderSize));
      if (!header.ok()) co_return header.status();
      const FrameHeader& h = *header;
      size_t payload_len = 0;
      // Only data frames carry a payload; for other types the length field is a value and no bytes
      // follow it.
      if (h.type == FrameType::kData) {
        // No stream is ever granted more than this, so a longer frame overruns any window.
        if (h.length > opts_.receive_window) {
          co_return Status::Corruption("yamux: data frame of " + std::to_string(h.length) +
                                       " bytes exceeds the receive window");
        }
        payload_len = h.length;
      }
      filled = co_await Fill(kHeaderSize + payload_len);
      if (!filled.ok()) co_return filled;
      // Shutdown may have run while the reader was waiting for bytes.
      if (closing_) co_return Status::OK();
      std::span<const uint8_t> payload(rbuf_.data() + rpos_ + kHeaderSize, payload_len);
      Status handled = Handle(h, payload);
      if (!handled.ok()) co_return handled;
      // The read position moves only after Handle, so the payload span stays valid for Append.
      // Resetting to 0 when all bytes are consumed avoids a later memmove.
      rpos_ += kHeaderSize + payload_len;
      if (rpos_ == rend_) rpos_ = rend_ = 0;
    }
  }

  Status Handle(const FrameHeader& h, std::span<const uint8_t> payload) {
    switch (h.type) {
      case FrameType::kData:
      case FrameType::kWindowUpdate:
        return HandleStreamFrame(h, payload);
      case FrameType::kPing:
        if (h.stream_id != 0) return Status::Corruption("yamux: ping on a stream");
        // A SYN is echoed back with the same opaque value in an ACK. An ACK settles only a ping we
        // sent that is still unanswered.
        if (h.has(kFlagSyn)) {
          QueueFrame({FrameType::kPing, kFlagAck, 0, h.length});
        } else if (h.has(kFlagAck)) {
          auto it = pings_.find(h.length);
          if (it != pings_.end() && !it->second.answered) {
            it->second.answered = true;
            it->second.rtt = Clock::now() - it->second.sent;
            ping_answered_.Notify();
          }
        }
        return Status::OK();
      case FrameType::kGoAway:
        if (h.stream_id != 0) return Status::Corruption("yamux: go-away on a stream");
        // Only recorded: the session carries on until the connection ends, and then ReaderEnded
        // uses the code.
        remote_goaway_ = true;
        remote_goaway_code_ = h.length;
        return Status::OK();
    }
    return Status::Corruption("yamux: unknown frame type");
  }

  Status HandleStreamFrame(const FrameHeader& h, std::span<const uint8_t> payload) {
    const uint32_t id = h.stream_id;
    if (id == 0) return Status::Corruption("yamux: stream frame on the session id 0");
    std::shared_ptr<StreamCore> s;
    if (h.has(kFlagSyn)) {
      if (IsOurs(id)) {
        return Status::Corruption("yamux: peer opened stream " + std::to_string(id) +
                                  " from our id range");
      }
      if (streams_.count(id)) {
        return Status::Corruption("yamux: stream " + std::to_string(id) + " opened twice");
      }
      // A full table or backlog refuses the stream with an RST instead of failing the session. No
      // RST is sent back for a SYN that already carries one.
      if (streams_.size() >= opts_.max_streams || backlog_.size() >= opts_.accept_backlog) {
        if (!h.has(kFlagRst)) QueueFrame({FrameType::kWindowUpdate, kFlagRst, id, 0});
        return Status::OK();
      }
      s = std::make_shared<StreamCore>(id, false, opts_.receive_window, ex_);
      streams_.emplace(id, s);
      backlog_.push_back(s);
      accept_ready_.Notify();
    } else {
      auto it = streams_.find(id);
      // Frames for streams that have left the table are dropped.
      if (it == streams_.end()) return Status::OK();  // a stream already gone: late frames
      s = it->second;
    }
    if (h.has(kFlagAck) && s->outbound && !s->acked) {
      s->acked = true;
      --unacked_outbound_;
    }
    if (h.type == FrameType::kWindowUpdate) {
      if (h.length > 0) {
        // Adding is done in 64 bits to catch a peer pushing the window past 2^32 - 1.
        if (uint64_t{s->send_window} + h.length > UINT32_MAX) {
          return Status::Corruption("yamux: window update overflows the window of stream " +
                                    std::to_string(id));
        }
        s->send_window += h.length;
        s->writable.Notify();
      }
    } else if (!payload.empty()) {
      if (s->remote_closed) {
        return Status::Corruption("yamux: data after FIN on stream " + std::to_string(id));
      }
      if (payload.size() > s->recv_window) {
        return Status::Corruption("yamux: stream " + std::to_string(id) + " sent " +
                                  std::to_string(payload.size()) + " bytes with " +
                                  std::to_string(s->recv_window) + " bytes of window left");
      }
      s->recv_window -= static_cast<uint32_t>(payload.size());
      s->buffered.Append(payload);
      s->readable.Notify();
    }
    // A FIN received after we have closed our side retires the stream.
    if (h.has(kFlagFin) && !s->remote_closed) {
      s->remote_closed = true;
      s->readable.Notify();
      if (s->local_closed) Forget(*s);
    }
    if (h.has(kFlagRst)) {
      s->reset = true;
      s->readable.Notify();
      s->writable.Notify();
      Forget(*s);
    }
    return Status::OK();
  }

  // --- writer -------------------------------------------------------------------------------

  void WriterEnded() {
    // Runs once the writer has finished. Cancelling linger_ stops LingerLoop from aborting, and
    // WaitEnded wakes.
    conn_->Abort();
    writer_done_ = true;
    linger_.cancel();
    ended_.Notify();
  }

  // Whole frames only ever go out, in the order queued; while one batch is being written the
  // next one gathers, so a busy session writes large batches.
  Awaitable<void> WriteFrames() {
    for (;;) {
      while (pending_.empty() && !closing_) co_await write_ready_.Wait();
      // The loop ends only when the session is closing and nothing is left to send; the connection
      // is then half-closed.
      if (pending_.empty()) break;
      // Swapping hands the whole queue to the write. pending_ is then empty, so producers parked
      // on space_ may continue.
      std::swap(pending_, inflight_);
      space_.Notify();
      Status st = co_await conn_->WriteAll(inflight_);
      inflight_.clear();
      if (!st.ok()) {
        Shutdown(st.Wrap("yamux: write"), std::nullopt);
        co_return;
      }
    }
    co_await conn_->CloseWrite();
  }

  // A peer that stops reading cannot keep a closed session alive by never taking its go-away.
  static Awaitable<void> LingerLoop(std::shared_ptr<SessionCore> self) {
    if (self->writer_done_) co_return;
    self->linger_.expires_after(self->opts_.close_linger);
    // WriterEnded cancels the timer, which gives an error and so no abort. Only a full
    // close_linger without the writer finishing aborts the connection.
    auto waited = co_await self->linger_.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!std::get<0>(waited) && !self->writer_done_) self->conn_->Abort();
  }

  static Awaitable<void> KeepAliveLoop(std::shared_ptr<SessionCore> self) {
    asio::steady_timer timer(self->ex_);
    std::optional<uint32_t> outstanding;
    while (!self->closing_) {
      timer.expires_after(self->opts_.keepalive_interval);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (self->closing_) break;
      // Each tick checks the ping sent one tick earlier, so a dead peer is found after one to two
      // intervals. That ping is then removed, answered or not.
      if (outstanding) {
        auto it = self->pings_.find(*outstanding);
        const bool answered = it != self->pings_.end() && it->second.answered;
        if (it != self->pings_.end()) self->pings_.erase(it);
        if (!answered) {
          self->Shutdown(Status::Timeout("yamux: keep-alive ping unanswered"), GoAwayCode::kNormal);
          break;
        }
      }
      outstanding = self->SendPing();
    }
    if (outstanding) self->pings_.erase(*outstanding);
  }

  std::unique_ptr<ByteStream> conn_;
  asio::any_io_executor ex_;
  YamuxOptions opts_;
  uint64_t next_id_;
  const uint32_t ours_parity_;
  bool started_ = false;
  bool closing_ = false;
  bool writer_done_ = false;
  Status final_status_;
  bool remote_goaway_ = false;
  uint32_t remote_goaway_code_ = 0;

  // Streams in the table may also sit in backlog_ until accepted.
  std::unordered_map<uint32_t, std::shared_ptr<StreamCore>> streams_;
  std::deque<std::shared_ptr<StreamCore>> backlog_;
  size_t unacked_outbound_ = 0;

  std::unordered_map<uint32_t, PendingPing> pings_;
  uint32_t next_ping_ = 1;

  std::vector<uint8_t> pending_;   // frames queued, not yet handed to the connection
  std::vector<uint8_t> inflight_;  // frames being written now
  // Unread input occupies [rpos_, rend_).
  std::vector<uint8_t> rbuf_;
  size_t rpos_ = 0;
  size_t rend_ = 0;

  Event write_ready_;
  Event space_;
  Event accept_ready_;
  Event ping_answered_;
  Event ended_;
  asio::steady_timer linger_;
};

// Returns the final status once the writer is done; a cancelled wait returns Cancelled instead.
Awaitable<Status> SessionCore::WaitEnded() {
  while (!writer_done_) {
    const bool woken = co_await ended_.Wait();
    if (!woken) break;
  }
  if (!writer_done_) co_return Cancelled();
  co_return final_status_;
}

}  // namespace kiv::p2p::yamux

namespace kiv::p2p {

YamuxStream::YamuxStream(std::shared_ptr<yamux::SessionCore> session,
                         std::shared_ptr<yamux::StreamCore> s)
    : session_(std::move(session)), s_(std::move(s)) {}

YamuxStream::~YamuxStream() {
  // Dropping a handle resets the stream unless it has already left the session, after a close in
  // both directions or a shutdown.
  session_->Reset(*s_);
}

Awaitable<Result<size_t>> YamuxStream::ReadSome(std::span<uint8_t> buf) {
  // An empty buffer returns 0 at once, without waiting for data.
  if (buf.empty()) co_return size_t{0};
  co_return co_await session_->Read(*s_, buf);
}

Awaitable<Status> YamuxStream::WriteAll(std::span<const uint8_t> data) {
  co_return co_await session_->Write(*s_, data);
}

Awaitable<Status> YamuxStream::CloseWrite() {
  co_return session_->CloseWrite(*s_);
}

void YamuxStream::Abort() {
  session_->Reset(*s_);
}

boost::asio::any_io_executor YamuxStream::executor() {
  return session_->executor();
}

uint32_t YamuxStream::id() const {
  return s_->id;
}

YamuxSession::YamuxSession(std::unique_ptr<ByteStream> conn, YamuxRole role, YamuxOptions options)
    : core_(std::make_shared<yamux::SessionCore>(std::move(conn), role, options)) {}

YamuxSession::~YamuxSession() {
  // Aborting ends the session, though the core itself lives on while stream handles or spawned
  // coroutines still hold it.
  core_->Abort();
}

void YamuxSession::Start() {
  core_->Start();
}

Awaitable<Result<std::unique_ptr<YamuxStream>>> YamuxSession::OpenStream() {
  auto s = core_->Open();
  if (!s.ok()) co_return s.status();
  co_return std::make_unique<YamuxStream>(core_, std::move(s).value());
}

Awaitable<Result<std::unique_ptr<YamuxStream>>> YamuxSession::AcceptStream() {
  auto s = co_await core_->Accept();
  if (!s.ok()) co_return s.status();
  co_return std::make_unique<YamuxStream>(core_, std::move(s).value());
}

Awaitable<Result<std::chrono::nanoseconds>> YamuxSession::Ping() {
  co_return co_await core_->Ping();
}

Awaitable<Status> YamuxSession::Close() {
  co_return co_await core_->Close();
}

void YamuxSession::Abort() {
  core_->Abort();
}

Awaitable<Status> YamuxSession::Wait() {
  co_return co_await core_->WaitEnded();
}

bool YamuxSession::closed() const {
  return core_->closed();
}

bool YamuxSession::peer_went_away() const {
  return core_->peer_went_away();
}

size_t YamuxSession::num_streams() const {
  return core_->num_streams();
}

size_t YamuxSession::queued_write_bytes() const {
  return core_->queued_write_bytes();
}

boost::asio::any_io_executor YamuxSession::executor() const {
  return core_->executor();
}

}  // namespace kiv::p2p
