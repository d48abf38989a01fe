// A time limit on a whole exchange over one stream: when it passes, the stream is reset, so
// every read or write still pending fails at once whatever the stream does with cancellation.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "p2p/libp2p/byte_stream.h"

namespace kiv::p2p {

class StreamDeadline {
 public:
  StreamDeadline(ByteStream& stream, std::chrono::steady_clock::duration limit);
  ~StreamDeadline();  // disarms the timer; the stream is left as it is
  StreamDeadline(const StreamDeadline&) = delete;
  StreamDeadline& operator=(const StreamDeadline&) = delete;

  // True once the limit passed and the stream was reset.
  bool expired() const { return state_->expired; }

 private:
  struct State {
    bool disarmed = false;
    bool expired = false;
  };
  std::shared_ptr<State> state_;
  std::shared_ptr<boost::asio::steady_timer> timer_;
};

}  // namespace kiv::p2p
