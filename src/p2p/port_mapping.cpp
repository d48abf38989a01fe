#include "p2p/port_mapping.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <sstream>

#include "common/log.h"

namespace kiv::p2p {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The port of the first IPv4 TCP listen address.
uint16_t ListenPortV4(const Swarm& swarm) {
  for (const Multiaddr& a : swarm.ListenAddrs()) {
    const auto& c = a.components();
    if (c.size() == 2 && c[0].code() == proto::kIp4 && c[1].code() == proto::kTcp) {
      return static_cast<uint16_t>(std::stoi(c[1].ValueText()));
    }
  }
  return 0;
}

}  // namespace

PortMapper::PortMapper(std::shared_ptr<Swarm> swarm, PortMappingOptions options)
    : swarm_(swarm), options_(std::move(options)), wake_(swarm->executor()) {}

void PortMapper::Start() {
  auto swarm = swarm_.lock();
  if (!swarm) return;
  std::optional<udp::endpoint> gateway = options_.gateway;
  if (!gateway) {
    auto ip = DefaultGatewayFromRouteTable(ReadAll(options_.route_table));
    if (ip) gateway = udp::endpoint(*ip, kNatPmpPort);
  }
  const uint16_t port = ListenPortV4(*swarm);
  if (!gateway || port == 0) {
    log::Line("p2p: port mapping: no gateway found, nothing mapped");
    return;
  }
  gateway_ = gateway;
  internal_port_ = port;
  asio::co_spawn(wake_.get_executor(),
                 [self = shared_from_this(), g = *gateway, port] { return self->Run(g, port); },
                 asio::detached);
}

Awaitable<void> PortMapper::Run(udp::endpoint gateway, uint16_t port) {
  auto self = shared_from_this();
  auto executor = wake_.get_executor();
  while (!stopped_) {
    auto ip = co_await NatPmpExternalAddress(executor, gateway, options_.retry);
    std::chrono::milliseconds next = options_.retry_interval;
    if (ip.ok() && !stopped_) {
      auto mapping = co_await NatPmpMapTcp(executor, gateway, port, port, options_.lifetime_s,
                                           options_.retry);
      if (stopped_) break;
      if (mapping.ok() && mapping->lifetime_s > 0) {
        auto addr = Multiaddr::Parse("/ip4/" + ip->to_string() + "/tcp/" +
                                     std::to_string(mapping->external_port));
        if (addr.ok()) {
          if (mapped_ != *addr) {
            log::Printf("p2p: port mapping: %s via NAT-PMP", addr->ToString().c_str());
          }
          mapped_ = *addr;
          if (auto swarm = swarm_.lock()) swarm->SetExtraAddrs("portmap", {*addr});
        }
        // Renewed at half its lifetime, so one lost renewal still leaves time for another.
        next = std::chrono::milliseconds(mapping->lifetime_s * 1000ull / 2);
      } else {
        log::Printf("p2p: port mapping: %s",
                    mapping.ok() ? "the gateway gave no lifetime" : mapping.status().message().c_str());
      }
    } else if (!ip.ok()) {
      log::Printf("p2p: port mapping: %s", ip.status().message().c_str());
    }
    wake_.expires_after(next);
    (void)co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

Awaitable<void> PortMapper::Stop() {
  auto self = shared_from_this();
  if (stopped_) co_return;
  stopped_ = true;
  wake_.cancel();
  if (!gateway_ || !mapped_) co_return;
  mapped_.reset();
  if (auto swarm = swarm_.lock()) swarm->SetExtraAddrs("portmap", {});
  (void)co_await NatPmpMapTcp(wake_.get_executor(), *gateway_, internal_port_, 0, 0,
                              options_.retry);
}

}  // namespace kiv::p2p
