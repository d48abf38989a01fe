/*
 * Opens an acceptor on an ephemeral loopback port, connects a client synchronously, accepts it,
 * and returns the client as dialer and the accepted socket as listener.
 */
#include "p2p/loopback.h"

#include <boost/asio/ip/tcp.hpp>

namespace kiv::p2p::testing {

StreamPair ConnectLoopback(boost::asio::io_context& io) {
  using boost::asio::ip::tcp;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  return {std::make_unique<TcpByteStream>(std::move(client)),
          std::make_unique<TcpByteStream>(std::move(server))};
}

}  // namespace kiv::p2p::testing
