#include "p2p/stream_deadline.h"

namespace kiv::p2p {

StreamDeadline::StreamDeadline(ByteStream& stream, std::chrono::steady_clock::duration limit)
    : state_(std::make_shared<State>()),
      timer_(std::make_shared<boost::asio::steady_timer>(stream.executor(), limit)) {
  // The handler owns the timer and the state, so it may run after this object is gone; the
  // stream is touched only while the object (and so the caller's stream) still lives.
  timer_->async_wait([state = state_, timer = timer_, s = &stream](boost::system::error_code ec) {
    if (ec || state->disarmed) return;
    state->expired = true;
    s->Abort();
  });
}

StreamDeadline::~StreamDeadline() {
  state_->disarmed = true;
  timer_->cancel();
}

}  // namespace kiv::p2p
