/*
 * Converts between TCP endpoints and multiaddresses. EndpointToMultiaddr writes an endpoint as
 * /ip4 or /ip6 followed by /tcp. ParseTcpTarget splits a TCP multiaddr into host, address family,
 * port and whether the host still needs DNS resolution. MultiaddrToEndpoint builds on
 * ParseTcpTarget but refuses names, so only IP literals become endpoints.
 */
#include "p2p/libp2p/tcp_multiaddr.h"

#include <charconv>

namespace kiv::p2p {

namespace ip = boost::asio::ip;

Multiaddr EndpointToMultiaddr(const ip::tcp::endpoint& endpoint) {
  ip::address a = endpoint.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  std::string text = a.is_v4() ? "/ip4/" + a.to_string() : "/ip6/" + a.to_v6().to_string();
  // A scoped link-local address has no multiaddr form with its scope; drop the scope.
  if (auto pct = text.find('%'); pct != std::string::npos) text.resize(pct);
  text += "/tcp/" + std::to_string(endpoint.port());
  auto parsed = Multiaddr::Parse(text);
  // When the text does not parse, the result is an empty Multiaddr rather than an error status.
  return parsed.ok() ? *parsed : Multiaddr();
}

Result<TcpTarget> ParseTcpTarget(const Multiaddr& addr) {
  const auto& c = addr.components();
  const bool tail_ok = c.size() == 2 || (c.size() == 3 && c[2].code() == proto::kP2p);
  if (c.size() < 2 || !tail_ok || c[1].code() != proto::kTcp) {
    return Status::InvalidArgument("not a TCP address: " + addr.ToString());
  }
  TcpTarget t;
  switch (c[0].code()) {
    case proto::kIp4:
      t.family = TcpTarget::Family::kV4;
      break;
    case proto::kIp6:
      t.family = TcpTarget::Family::kV6;
      break;
    case proto::kDns4:
      t.family = TcpTarget::Family::kV4;
      t.resolve = true;
      break;
    case proto::kDns6:
      t.family = TcpTarget::Family::kV6;
      t.resolve = true;
      break;
    case proto::kDns:
      // Plain /dns leaves the family at kAny, so resolution may return either address family.
      t.resolve = true;
      break;
    default:
      return Status::InvalidArgument("not a TCP address: " + addr.ToString());
  }
  t.host = c[0].ValueText();
  const std::string port = c[1].ValueText();
  std::from_chars(port.data(), port.data() + port.size(), t.port);
  return t;
}

Result<ip::tcp::endpoint> MultiaddrToEndpoint(const Multiaddr& addr) {
  auto t = ParseTcpTarget(addr);
  if (!t.ok()) return t.status();
  // A name cannot become an endpoint without a resolver, so /dns, /dns4 and /dns6 addresses are
  // refused here.
  if (t->resolve)
    return Status::InvalidArgument("a listen address needs an IP: " + addr.ToString());
  boost::system::error_code ec;
  ip::address a = ip::make_address(t->host, ec);
  if (ec) return Status::InvalidArgument("bad IP in " + addr.ToString());
  return ip::tcp::endpoint(a, t->port);
}

}  // namespace kiv::p2p
