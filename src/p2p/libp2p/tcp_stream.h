// A TCP socket as a ByteStream: the bottom layer of every peer connection.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "p2p/libp2p/byte_stream.h"

namespace kiv::p2p {

class TcpByteStream final : public ByteStream {
 public:
  // Takes a connected socket; Nagle's algorithm is turned off, since every layer above
  // already writes whole messages.
  explicit TcpByteStream(boost::asio::ip::tcp::socket socket);

  Awaitable<Result<size_t>> ReadSome(std::span<uint8_t> buf) override;
  Awaitable<Status> WriteAll(std::span<const uint8_t> data) override;
  Awaitable<Status> CloseWrite() override;
  void Abort() override;
  boost::asio::any_io_executor executor() override;

  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::ip::tcp::socket socket_;
};

}  // namespace kiv::p2p
