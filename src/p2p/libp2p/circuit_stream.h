// A relayed connection's raw stream held to the relay's limits: past the data limit in either
// direction, or once the duration is over, the stream fails here instead of having the relay
// reset it mid-message. A limit of 0 is none.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "p2p/libp2p/byte_stream.h"
#include "p2p/libp2p/circuit_message.h"

namespace kiv::p2p {

class LimitedStream final : public ByteStream {
 public:
  LimitedStream(std::unique_ptr<ByteStream> inner, CircuitLimit limit);
  ~LimitedStream() override;
  LimitedStream(const LimitedStream&) = delete;
  LimitedStream& operator=(const LimitedStream&) = delete;

  Awaitable<Result<size_t>> ReadSome(std::span<uint8_t> buf) override;
  Awaitable<Status> WriteAll(std::span<const uint8_t> data) override;
  Awaitable<Status> CloseWrite() override { return inner_->CloseWrite(); }
  void Abort() override { inner_->Abort(); }
  boost::asio::any_io_executor executor() override { return inner_->executor(); }

 private:
  struct Expiry {
    bool disarmed = false;
    bool expired = false;
  };
  std::unique_ptr<ByteStream> inner_;
  CircuitLimit limit_;
  uint64_t read_ = 0;
  uint64_t written_ = 0;
  std::shared_ptr<Expiry> expiry_;
  std::shared_ptr<boost::asio::steady_timer> timer_;
};

}  // namespace kiv::p2p
