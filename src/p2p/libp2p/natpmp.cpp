/*
 * Speaks NAT-PMP with a gateway over UDP: builds the external-address and TCP-mapping requests,
 * parses their answers, and finds the default gateway in a kernel route table text. Both public
 * exchanges go through Exchange, which resends one request with growing waits and hands each
 * datagram from the gateway to a parser; the parser's status decides whether to return, keep
 * listening or give up. Multi-byte fields are big-endian, written with Put16 and Put32 and read
 * with Get16 and Get32.
 */
#include "p2p/libp2p/natpmp.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <sstream>

namespace kiv::p2p {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr uint8_t kVersion = 0;
constexpr uint8_t kOpAddress = 0;
constexpr uint8_t kOpMapTcp = 2;
constexpr uint8_t kResponseBit = 128;

void Put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void Put32(Bytes& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v >> 16));
  Put16(out, static_cast<uint16_t>(v));
}
uint16_t Get16(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint16_t>(d[at] << 8 | d[at + 1]);
}
uint32_t Get32(std::span<const uint8_t> d, size_t at) {
  return static_cast<uint32_t>(Get16(d, at)) << 16 | Get16(d, at + 2);
}

// The common header of an answer: version, the opcode answered, and a zero result code.
Status CheckHeader(std::span<const uint8_t> d, uint8_t op, size_t size) {
  if (d.size() < size) return Status::Corruption("nat-pmp: short answer");
  // The second byte of an answer is the request opcode with the 128 bit set, e.g. 130 for a TCP
  // mapping request.
  if (d[0] != kVersion || d[1] != (kResponseBit | op)) {
    return Status::Corruption("nat-pmp: not an answer to our request");
  }
  // A nonzero result code becomes Unavailable, which Exchange treats as final instead of waiting
  // for another answer.
  if (uint16_t result = Get16(d, 2); result != 0) {
    return Status::Unavailable("nat-pmp: the gateway refused with result code " +
                               std::to_string(result));
  }
  return Status::OK();
}

// Sends `request` until an answer that `accept` takes comes from the gateway, or the tries
// run out.
template <typename Parse>
Awaitable<decltype(std::declval<Parse>()(std::span<const uint8_t>()))> Exchange(
    asio::any_io_executor executor, udp::endpoint gateway, Bytes request, NatPmpRetry retry,
    Parse parse) {
  using R = decltype(parse(std::span<const uint8_t>()));
  // A fresh socket for each exchange, closed when the coroutine returns.
  udp::socket socket(executor);
  boost::system::error_code ec;
  socket.open(udp::v4(), ec);
  if (ec) co_return R(Status::IOError("nat-pmp: " + ec.message()));
  auto wait = retry.first_wait;
  Status last = Status::Timeout("nat-pmp: the gateway did not answer");
  uint8_t buf[64];
  // The wait doubles per try: a first_wait of 250 ms with 3 tries gives waits of 250, 500 and 1000
  // ms.
  for (int attempt = 0; attempt < retry.tries; ++attempt, wait *= 2) {
    auto [send_ec, sent] = co_await socket.async_send_to(asio::buffer(request), gateway,
                                                         asio::as_tuple(asio::use_awaitable));
    if (send_ec) co_return R(Status::IOError("nat-pmp: " + send_ec.message()));
    // The deadline is fixed per try, so ignored datagrams do not stretch it.
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      asio::steady_timer timer(executor, until);
      udp::endpoint from;
      // Whichever of the receive and the timer finishes first wins and the other is cancelled;
      // index 0 is the receive, index 1 the timer.
      auto outcome = co_await (
          socket.async_receive_from(asio::buffer(buf), from, asio::as_tuple(asio::use_awaitable)) ||
          timer.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (outcome.index() == 1) break;  // this try is over
      auto [recv_ec, n] = std::get<0>(outcome);
      // A receive error ends this try early and moves on to the next send.
      if (recv_ec) break;
      if (from != gateway) continue;  // anyone else's datagram is not an answer
      R parsed = parse(std::span<const uint8_t>(buf, n));
      if (parsed.ok()) co_return parsed;
      // Other parse failures are remembered and listening goes on, since a later datagram may
      // still be the real answer; the last one is returned if the tries run out.
      last = parsed.status();
      if (last.code() == StatusCode::kUnavailable) co_return parsed;  // a refusal is final
    }
  }
  co_return R(last);
}

}  // namespace

Bytes NatPmpAddressRequest() {
  return Bytes{kVersion, kOpAddress};
}

Bytes NatPmpMapTcpRequest(uint16_t internal_port, uint16_t suggested_external,
                          uint32_t lifetime_s) {
  Bytes out{kVersion, kOpMapTcp};
  Put16(out, 0);  // reserved
  Put16(out, internal_port);
  Put16(out, suggested_external);
  Put32(out, lifetime_s);
  return out;
}

Result<asio::ip::address_v4> ParseNatPmpAddressResponse(std::span<const uint8_t> d) {
  // An address answer is 12 bytes with the address at offset 8.
  if (Status s = CheckHeader(d, kOpAddress, 12); !s.ok()) return s;
  return asio::ip::address_v4(Get32(d, 8));
}

Result<NatPmpMapping> ParseNatPmpMapResponse(std::span<const uint8_t> d) {
  // A mapping answer is 16 bytes: internal port at 8, external port at 10, lifetime in seconds at
  // 12.
  if (Status s = CheckHeader(d, kOpMapTcp, 16); !s.ok()) return s;
  NatPmpMapping m;
  m.internal_port = Get16(d, 8);
  m.external_port = Get16(d, 10);
  m.lifetime_s = Get32(d, 12);
  return m;
}

Awaitable<Result<asio::ip::address_v4>> NatPmpExternalAddress(asio::any_io_executor executor,
                                                              udp::endpoint gateway,
                                                              NatPmpRetry retry) {
  co_return co_await Exchange(executor, gateway, NatPmpAddressRequest(), retry,
                              ParseNatPmpAddressResponse);
}

Awaitable<Result<NatPmpMapping>> NatPmpMapTcp(asio::any_io_executor executor,
                                              udp::endpoint gateway, uint16_t internal_port,
                                              uint16_t suggested_external, uint32_t lifetime_s,
                                              NatPmpRetry retry) {
  // An answer for another internal port is Corruption rather than Unavailable, so Exchange keeps
  // listening for the right one.
  auto parse = [internal_port](std::span<const uint8_t> d) -> Result<NatPmpMapping> {
    auto m = ParseNatPmpMapResponse(d);
    if (m.ok() && m->internal_port != internal_port) {
      return Status::Corruption("nat-pmp: the answer is for another port");
    }
    return m;
  };
  co_return co_await Exchange(executor, gateway,
                              NatPmpMapTcpRequest(internal_port, suggested_external, lifetime_s),
                              retry, parse);
}

std::optional<asio::ip::address_v4> DefaultGatewayFromRouteTable(const std::string& table) {
  std::istringstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway;
    if (!(fields >> iface >> destination >> gateway)) continue;
    // Only a default route, destination zero, with a nonzero gateway counts; the first such line
    // wins.
    if (destination != "00000000" || gateway == "00000000") continue;
    // The kernel writes the address as the hex of its bytes in host (little-endian) order.
    uint32_t raw = 0;
    auto [end, ec] = std::from_chars(gateway.data(), gateway.data() + gateway.size(), raw, 16);
    // The whole field must parse as hex; anything left over skips the line.
    if (ec != std::errc() || end != gateway.data() + gateway.size()) continue;
    // Example: "0101A8C0" reads as 0x0101A8C0 and is byte-reversed to 0xC0A80101, which is
    // 192.168.1.1.
    const uint32_t host = (raw & 0xff) << 24 | (raw >> 8 & 0xff) << 16 | (raw >> 16 & 0xff) << 8 |
                          (raw >> 24 & 0xff);
    return asio::ip::address_v4(host);
  }
  return std::nullopt;
}

}  // namespace kiv::p2p
