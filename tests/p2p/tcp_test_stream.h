// Test-only: a loopback TCP socket as a ByteStream, so connection layers are exercised over a
// real socket in tests and benchmarks before the production transport exists.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <utility>

#include "p2p/libp2p/byte_stream.h"

namespace kiv::p2p::testing {

// Owns a connected socket and adapts its reads, writes, half-close and abort to the ByteStream
// interface, reporting socket errors as Status values instead of exceptions.
class TcpTestStream final : public ByteStream {
 public:
  explicit TcpTestStream(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  Awaitable<Result<size_t>> ReadSome(std::span<uint8_t> buf) override {
    auto [ec, n] =
        co_await socket_.async_read_some(boost::asio::buffer(buf.data(), buf.size()),
                                         boost::asio::as_tuple(boost::asio::use_awaitable));
    // An orderly close by the peer comes back as NotFound("eof"), so callers can tell end of
    // stream from a real IO error.
    if (ec == boost::asio::error::eof) co_return Status::NotFound("eof");
    if (ec) co_return Status::IOError("tcp read: " + ec.message());
    co_return n;
  }

  // async_write keeps writing until every byte is sent or an error occurs, so the byte count is
  // not needed.
  Awaitable<Status> WriteAll(std::span<const uint8_t> data) override {
    auto [ec, n] =
        co_await boost::asio::async_write(socket_, boost::asio::buffer(data.data(), data.size()),
                                          boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return Status::IOError("tcp write: " + ec.message());
    co_return Status::OK();
  }

  // Shuts down only the sending side: the peer then reads end of stream while this end can still
  // read what the peer sends.
  Awaitable<Status> CloseWrite() override {
    boost::system::error_code ec;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    co_return ec ? Status::IOError("tcp shutdown: " + ec.message()) : Status::OK();
  }

  // The error_code overload keeps Abort from throwing; pending operations on the socket end with
  // an error.
  void Abort() override {
    boost::system::error_code ec;
    socket_.close(ec);
  }

  boost::asio::any_io_executor executor() override { return socket_.get_executor(); }

 private:
  boost::asio::ip::tcp::socket socket_;
};

// Two connected ends of a fresh loopback connection: first the dialer, then the listener.
inline std::pair<std::unique_ptr<TcpTestStream>, std::unique_ptr<TcpTestStream>> TcpTestPair(
    boost::asio::io_context& io) {
  using boost::asio::ip::tcp;
  // Port 0 lets the system pick a free port on loopback; the acceptor is already listening once
  // constructed.
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  tcp::socket dialer(io);
  // A blocking connect before accept still completes, because the system finishes the handshake
  // into the listen backlog; both calls run on the caller's thread.
  dialer.connect(acceptor.local_endpoint());
  tcp::socket listener = acceptor.accept();
  // Turning off Nagle's algorithm on both ends keeps small frames from waiting to be batched.
  dialer.set_option(tcp::no_delay(true));
  listener.set_option(tcp::no_delay(true));
  return {std::make_unique<TcpTestStream>(std::move(dialer)),
          std::make_unique<TcpTestStream>(std::move(listener))};
}

}  // namespace kiv::p2p::testing
