// TCP endpoints as multiaddresses and back: what the swarm listens on and dials.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "common/status.h"
#include "p2p/libp2p/multiaddr.h"

namespace kiv::p2p {

// /ip4/<a>/tcp/<p> or /ip6/<a>/tcp/<p>.
Multiaddr EndpointToMultiaddr(const boost::asio::ip::tcp::endpoint& endpoint);

// Where a TCP multiaddr points: an IP address or a DNS name to resolve, and a port. A trailing
// /p2p/<id> is allowed and left to the caller.
struct TcpTarget {
  enum class Family { kAny, kV4, kV6 };
  std::string host;  // an IP literal when `resolve` is false
  bool resolve = false;
  Family family = Family::kAny;
  uint16_t port = 0;
};

Result<TcpTarget> ParseTcpTarget(const Multiaddr& addr);

// The endpoint of an /ip4 or /ip6 TCP address (listen addresses have no names to resolve).
Result<boost::asio::ip::tcp::endpoint> MultiaddrToEndpoint(const Multiaddr& addr);

}  // namespace kiv::p2p
