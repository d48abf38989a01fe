// The seam between the layers of a peer connection: TCP, the Noise secure channel, Yamux
// streams and the protocols on top all read and write through this one interface, so each layer
// is written and tested against any other (a plain socket pair in tests, Noise in production).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/status.h"

namespace kiv::p2p {

template <typename T>
using Awaitable = boost::asio::awaitable<T>;

// A reliable, ordered, full-duplex byte stream driven by coroutines on one executor. One reader
// and one writer may run at the same time; two concurrent reads (or writes) are not allowed.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads between 1 and buf.size() bytes. The end of the peer's writing side is
  // Status::NotFound("eof"): a clean close, not a failure; every other error means the stream
  // is broken.
  virtual Awaitable<Result<size_t>> ReadSome(std::span<uint8_t> buf) = 0;

  // Writes every byte or fails.
  virtual Awaitable<Status> WriteAll(std::span<const uint8_t> data) = 0;

  // Ends our writing side; the peer's reads then see "eof". Reading may go on.
  virtual Awaitable<Status> CloseWrite() = 0;

  // Drops the stream at once in both directions (a reset); pending operations fail.
  virtual void Abort() = 0;

  virtual boost::asio::any_io_executor executor() = 0;
};

}  // namespace kiv::p2p
