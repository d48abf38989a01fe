// NAT-PMP: the route table's default gateway, the wire forms, and the port mapper against a
// small NAT-PMP responder on loopback: the mapped address is told, renewed at half its
// lifetime and removed on stop; without a gateway (and no UPnP answer) one line is logged.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.h"
#include "p2p/libp2p/natpmp.h"
#include "p2p/port_mapping.h"
#include "p2p/swarm_fixture.h"
#include "support/temp_dir.h"

namespace kiv::p2p {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::udp;

TEST(NatPmpTest, TheDefaultRouteGivesTheGateway) {
  // A header and tab-separated rows; only the first table has the default-route row, so only it
  // yields a gateway, and empty text yields nullopt.
  const std::string header =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  EXPECT_EQ(DefaultGatewayFromRouteTable(header +
                                         "eth0\t0002000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                                         "eth0\t00000000\t0102000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"),
            asio::ip::make_address_v4("10.0.2.1"));
  EXPECT_EQ(DefaultGatewayFromRouteTable(header +
                                         "eth0\t0002000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"),
            std::nullopt);
  EXPECT_EQ(DefaultGatewayFromRouteTable(""), std::nullopt);
}

TEST(NatPmpTest, WireForms) {
  // Checks the request builder byte for byte and both reply parsers on fixed replies; result code
  // 2 in a map reply gives kUnavailable, and a reply too short for a mapping fails.
  EXPECT_EQ(NatPmpMapTcpRequest(4001, 4001, 3600),
            (Bytes{0, 2, 0, 0, 0x0f, 0xa1, 0x0f, 0xa1, 0, 0, 0x0e, 0x10}));
  auto ip = ParseNatPmpAddressResponse(Bytes{0, 128, 0, 0, 0, 0, 0, 1, 198, 51, 100, 7});
  ASSERT_TRUE(ip.ok());
  EXPECT_EQ(ip->to_string(), "198.51.100.7");
  auto m = ParseNatPmpMapResponse(
      Bytes{0, 130, 0, 0, 0, 0, 0, 1, 0x0f, 0xa1, 0x13, 0x89, 0, 0, 0, 60});
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->external_port, 5001);
  EXPECT_EQ(m->lifetime_s, 60u);
  EXPECT_TRUE(ParseNatPmpMapResponse(Bytes{0, 130, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0})
                  .status()
                  .code() == StatusCode::kUnavailable);  // result code 2: not authorised
  EXPECT_FALSE(ParseNatPmpMapResponse(Bytes{0, 128, 0, 0}).ok());
}

// A gateway's NAT-PMP service on 127.0.0.1: answers with a fixed external address and maps
// TCP ports one to one for the lifetime asked; it records every mapping request.
class NatPmpResponder {
 public:
  explicit NatPmpResponder(asio::io_context& io) : socket_(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io, Serve(), asio::detached);
  }
  udp::endpoint endpoint() const { return socket_.local_endpoint(); }
  void Close() { socket_.close(); }
  // One entry per mapping request, in order of arrival; a lifetime of 0 is a removal.
  std::vector<std::pair<uint16_t, uint32_t>> maps;  // internal port, lifetime asked

 private:
  asio::awaitable<void> Serve() {
    uint8_t buf[64];
    for (;;) {
      udp::endpoint from;
      auto [ec, n] = co_await socket_.async_receive_from(asio::buffer(buf), from,
                                                         asio::as_tuple(asio::use_awaitable));
      // Receiving fails once Close shuts the socket, which ends the coroutine.
      if (ec) co_return;
      Bytes answer;
      // A two-byte request whose second byte is 0 asks for the external address and gets a fixed
      // reply.
      if (n == 2 && buf[1] == 0) {
        answer = {0, 128, 0, 0, 0, 0, 0, 1, 198, 51, 100, 7};
      } else if (n == 12 && buf[1] == 2) {
        // Lifetime is read big-endian from bytes 8 to 11, and the internal port from bytes 4 and
        // 5.
        const uint32_t lifetime = uint32_t(buf[8]) << 24 | buf[9] << 16 | buf[10] << 8 | buf[11];
        maps.emplace_back(uint16_t(buf[4] << 8 | buf[5]), lifetime);
        // Echoes the internal port as the external one along with the asked lifetime; a removal
        // gets external port 0.
        answer = {0, 130, 0, 0, 0, 0, 0, 1, buf[4], buf[5], lifetime ? buf[4] : uint8_t(0),
                  lifetime ? buf[5] : uint8_t(0), buf[8], buf[9], buf[10], buf[11]};
      } else {
        // Anything else gets no answer.
        continue;
      }
      (void)co_await socket_.async_send_to(asio::buffer(answer), from,
                                           asio::as_tuple(asio::use_awaitable));
    }
  }
  udp::socket socket_;
};

class PortMappingTest : public testing::SwarmFixture {};

TEST_F(PortMappingTest, MapsTellsRenewsAndRemovesTheListenPort) {
  NatPmpResponder gateway(io_);
  auto swarm = NewSwarm();
  // The TCP port, as text, taken from the listen address's second component.
  const std::string port = swarm->ListenAddrs()[0].components()[1].ValueText();
  PortMappingOptions o;
  o.gateway = gateway.endpoint();
  o.lifetime_s = 2;
  auto mapper = std::make_shared<PortMapper>(swarm, o);
  Run([&]() -> Awaitable<void> {
    mapper->Start();
    const Multiaddr want = *Multiaddr::Parse("/ip4/198.51.100.7/tcp/" + port);
    // Waits for the responder's fixed external address with the listen port, then checks that the
    // swarm lists it.
    EXPECT_TRUE(co_await Eventually([&] { return mapper->mapped() == want; }));
    const auto told = swarm->Addrs();
    EXPECT_NE(std::find(told.begin(), told.end(), want), told.end());
    // A lifetime of 2 s is renewed after 1 s.
    EXPECT_TRUE(co_await Eventually([&] { return gateway.maps.size() >= 2; }, 3s));
    co_await mapper->Stop();
    // Stop must end with a request for the same port with lifetime 0, and the address must leave
    // both the mapper and the swarm.
    const std::pair<uint16_t, uint32_t> removal(static_cast<uint16_t>(std::stoi(port)), 0);
    EXPECT_TRUE(!gateway.maps.empty() && gateway.maps.back() == removal);
    EXPECT_EQ(mapper->mapped(), std::nullopt);
    const auto after = swarm->Addrs();
    EXPECT_EQ(std::find(after.begin(), after.end(), want), after.end());
    gateway.Close();
  });
}

TEST_F(PortMappingTest, WithoutAGatewayOneLineAndNothingElse) {
  kiv::testing::TempDir dir;
  // A route table with a header and no rows, so no gateway is found.
  const std::string table = dir.WriteFile("route", "Iface\tDestination\tGateway\n");
  std::vector<std::string> lines;
  log::SetSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
  auto swarm = NewSwarm();
  PortMappingOptions o;
  o.route_table = table;
  // The UPnP search that follows goes to a loopback socket that never answers.
  udp::socket silent(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  o.upnp.search.target = silent.local_endpoint();
  o.upnp.search.timeout = 100ms;
  auto mapper = std::make_shared<PortMapper>(swarm, o);
  mapper->Start();
  // 400 ms outlasts the 100 ms UPnP search, so any further line would be caught.
  Run([&]() -> Awaitable<void> { co_await Sleep(400ms); });
  // The sink captures lines by reference, so it is cleared before lines is read and before lines
  // leaves scope.
  log::SetSinkForTesting(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("p2p: port mapping: no gateway found"), std::string::npos);
  EXPECT_EQ(mapper->mapped(), std::nullopt);
}

}  // namespace
}  // namespace kiv::p2p
