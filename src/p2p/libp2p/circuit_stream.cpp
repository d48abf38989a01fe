/*
 * Wraps a relayed stream so reads and writes fail locally once the relay's data or duration limit
 * is reached. Byte counts are kept per direction in read_ and written_. The duration is enforced
 * by a timer that marks the shared Expiry state and aborts the inner stream, and the destructor
 * disarms that state.
 */
#include "p2p/libp2p/circuit_stream.h"

#include <algorithm>

namespace kiv::p2p {

LimitedStream::LimitedStream(std::unique_ptr<ByteStream> inner, CircuitLimit limit)
    : inner_(std::move(inner)), limit_(limit), expiry_(std::make_shared<Expiry>()) {
  if (limit_.duration_s == 0) return;
  timer_ = std::make_shared<boost::asio::steady_timer>(inner_->executor(),
                                                       std::chrono::seconds(limit_.duration_s));
  // The handler owns the timer and the state, so it may run after this stream is gone; the
  // inner stream is touched only while the state says the stream still lives.
  timer_->async_wait([expiry = expiry_, timer = timer_, s = inner_.get()](
                         boost::system::error_code ec) {
    if (ec || expiry->disarmed) return;
    expiry->expired = true;
    s->Abort();
  });
}

LimitedStream::~LimitedStream() {
  expiry_->disarmed = true;
  if (timer_) timer_->cancel();
}

Awaitable<Result<size_t>> LimitedStream::ReadSome(std::span<uint8_t> buf) {
  if (expiry_->expired) co_return Status::Unavailable("relayed connection: duration limit over");
  if (limit_.data) {
    if (read_ >= limit_.data) co_return Status::Unavailable("relayed connection: data limit reached");
    // Reads are clipped to the remaining allowance: with 100 bytes left and a 4096-byte buffer, at
    // most 100 bytes are read.
    buf = buf.subspan(0, static_cast<size_t>(std::min<uint64_t>(buf.size(), limit_.data - read_)));
  }
  auto n = co_await inner_->ReadSome(buf);
  if (n.ok()) read_ += *n;
  co_return n;
}

Awaitable<Status> LimitedStream::WriteAll(std::span<const uint8_t> data) {
  if (expiry_->expired) co_return Status::Unavailable("relayed connection: duration limit over");
  // A write that would cross the limit is refused whole rather than truncated, and the inner
  // stream is aborted.
  if (limit_.data && written_ + data.size() > limit_.data) {
    inner_->Abort();
    co_return Status::Unavailable("relayed connection: data limit reached");
  }
  written_ += data.size();
  co_return co_await inner_->WriteAll(data);
}

}  // namespace kiv::p2p
