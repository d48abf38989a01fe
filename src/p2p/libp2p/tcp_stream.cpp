/*
 * Wraps a connected Asio TCP socket in the ByteStream interface and turns Asio error codes into
 * Status values instead of exceptions. Reads and writes are coroutines on the socket's executor.
 * CloseWrite half-closes the socket, so the peer sees end of stream while this side can still
 * read, and Abort closes it outright.
 */
#include "p2p/libp2p/tcp_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace kiv::p2p {
namespace {

namespace asio = boost::asio;
// as_tuple makes each await yield the error code alongside the byte count instead of throwing, so
// every failure can be returned as a Status.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

Status SocketError(const char* op, const boost::system::error_code& ec) {
  return Status::IOError(std::string("tcp ") + op + ": " + ec.message());
}

}  // namespace

TcpByteStream::TcpByteStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
  boost::system::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
}

Awaitable<Result<size_t>> TcpByteStream::ReadSome(std::span<uint8_t> buf) {
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buf.data(), buf.size()), kNoThrow);
  // An orderly close by the peer comes back as NotFound("eof") rather than IOError, so callers can
  // tell a clean end from a broken connection.
  if (ec == asio::error::eof) co_return Status::NotFound("eof");
  if (ec) co_return SocketError("read", ec);
  co_return n;
}

Awaitable<Status> TcpByteStream::WriteAll(std::span<const uint8_t> data) {
  // async_write keeps sending until the whole span is written or an error stops it, so a partial
  // write never returns OK.
  auto [ec, n] =
      co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()), kNoThrow);
  if (ec) co_return SocketError("write", ec);
  co_return Status::OK();
}

Awaitable<Status> TcpByteStream::CloseWrite() {
  boost::system::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) co_return SocketError("shutdown", ec);
  co_return Status::OK();
}

void TcpByteStream::Abort() {
  boost::system::error_code ignored;
  // Abort returns nothing, so any error from close is dropped.
  socket_.close(ignored);
}

asio::any_io_executor TcpByteStream::executor() {
  return socket_.get_executor();
}

}  // namespace kiv::p2p
