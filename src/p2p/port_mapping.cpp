/*
 * Keeps the node's first IPv4 TCP listen port reachable from outside through the home gateway.
 * Start finds the NAT-PMP gateway and the listen port, then spawns Run on the timer's executor.
 * Run asks Find once which protocol answers, then loops over MapNatPmp or MapUpnp, sleeping on
 * wake_ for the delay each one returns. Publish hands each mapped address to the swarm under the
 * "portmap" key. Stop sets stopped_, cancels the timer, withdraws the address and removes the
 * mapping. stopped_ is checked again after each awaited exchange, so a stop during a request ends
 * the loop without publishing again.
 */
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

// An unreadable file yields an empty string, and Start then finds no gateway in it.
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
    // Only an address of exactly two parts, /ip4/<addr>/tcp/<port>, counts; longer ones such as
    // those with a peer ID are skipped.
    if (c.size() == 2 && c[0].code() == proto::kIp4 && c[1].code() == proto::kTcp) {
      return static_cast<uint16_t>(std::stoi(c[1].ValueText()));
    }
  }
  return 0;
}

}  // namespace

// The swarm is held weakly, so the mapper never keeps it alive; each use locks it and does nothing
// once it is gone.
PortMapper::PortMapper(std::shared_ptr<Swarm> swarm, PortMappingOptions options)
    : swarm_(swarm), options_(std::move(options)), wake_(swarm->executor()) {}

void PortMapper::Start() {
  auto swarm = swarm_.lock();
  if (!swarm) return;
  gateway_ = options_.gateway;
  // A gateway given in the options wins; otherwise the default route's gateway from the route
  // table is used, on the NAT-PMP port.
  if (!gateway_) {
    auto ip = DefaultGatewayFromRouteTable(ReadAll(options_.route_table));
    if (ip) gateway_ = udp::endpoint(*ip, kNatPmpPort);
  }
  internal_port_ = ListenPortV4(*swarm);
  // Without a listen port there is nothing to map, so no loop is started.
  if (internal_port_ == 0) {
    log::Line("p2p: port mapping: no gateway found, nothing mapped");
    return;
  }
  // Run holds a shared_ptr to the mapper for as long as the loop lives.
  asio::co_spawn(wake_.get_executor(), [self = shared_from_this()] { return self->Run(); },
                 asio::detached);
}

Awaitable<PortMapper::Method> PortMapper::Find() {
  auto executor = wake_.get_executor();
  // Without a known NAT-PMP gateway, or when it gives neither an address nor a refusal, UPnP
  // discovery is tried next.
  if (gateway_) {
    auto ip = co_await NatPmpExternalAddress(executor, *gateway_, options_.retry);
    // A refusal is an answer: the gateway speaks NAT-PMP and may map later.
    if (ip.ok() || ip.status().code() == StatusCode::kUnavailable) co_return Method::kNatPmp;
  }
  if (stopped_) co_return Method::kNone;
  auto found = co_await UpnpDiscover(executor, options_.upnp);
  if (found.ok()) {
    upnp_ = *found;
    co_return Method::kUpnp;
  }
  if (found.status().code() == StatusCode::kNotFound) {
    log::Line("p2p: port mapping: no gateway found, nothing mapped");
  } else {
    log::Printf("p2p: port mapping: %s, nothing mapped", found.status().message().c_str());
  }
  co_return Method::kNone;
}

Awaitable<void> PortMapper::Run() {
  auto self = shared_from_this();
  method_ = co_await Find();
  if (method_ == Method::kNone) co_return;
  // The timer wait's error is ignored: Stop's cancel wakes it, and the loop condition then ends
  // it.
  while (!stopped_) {
    const auto next = method_ == Method::kNatPmp ? co_await MapNatPmp() : co_await MapUpnp();
    if (stopped_) break;
    wake_.expires_after(next);
    (void)co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

void PortMapper::Publish(const asio::ip::address_v4& ip, uint16_t port, const char* via) {
  auto addr = Multiaddr::Parse("/ip4/" + ip.to_string() + "/tcp/" + std::to_string(port));
  if (!addr.ok()) return;
  // The log line is written only when the address changes, not on each renewal.
  if (mapped_ != *addr) log::Printf("p2p: port mapping: %s via %s", addr->ToString().c_str(), via);
  mapped_ = *addr;
  if (auto swarm = swarm_.lock()) swarm->SetExtraAddrs("portmap", {*addr});
}

Awaitable<std::chrono::milliseconds> PortMapper::MapNatPmp() {
  auto executor = wake_.get_executor();
  auto ip = co_await NatPmpExternalAddress(executor, *gateway_, options_.retry);
  if (!ip.ok()) {
    log::Printf("p2p: port mapping: %s", ip.status().message().c_str());
    co_return options_.retry_interval;
  }
  if (stopped_) co_return options_.retry_interval;
  auto mapping = co_await NatPmpMapTcp(executor, *gateway_, internal_port_, internal_port_,
                                       options_.lifetime_s, options_.retry);
  if (stopped_) co_return options_.retry_interval;
  // A mapping with no lifetime would make the renewal delay zero, so it is retried after
  // retry_interval instead.
  if (!mapping.ok() || mapping->lifetime_s == 0) {
    log::Printf("p2p: port mapping: %s",
                mapping.ok() ? "the gateway gave no lifetime" : mapping.status().message().c_str());
    co_return options_.retry_interval;
  }
  // The external port is the one the gateway granted, which may differ from the internal one.
  // Example: a granted lifetime of 3600 s gives a renewal in 1,800,000 ms, which is 30 minutes.
  Publish(*ip, mapping->external_port, "NAT-PMP");
  // Renewed at half its lifetime, so one lost renewal still leaves time for another.
  co_return std::chrono::milliseconds(mapping->lifetime_s * 1000ull / 2);
}

Awaitable<std::chrono::milliseconds> PortMapper::MapUpnp() {
  auto executor = wake_.get_executor();
  const auto timeout = options_.upnp.exchange_timeout;
  auto ip = co_await UpnpExternalAddress(executor, *upnp_, timeout);
  if (stopped_) co_return options_.retry_interval;
  if (!ip.ok()) {
    log::Printf("p2p: port mapping: %s, nothing mapped", ip.status().message().c_str());
    co_return options_.retry_interval;
  }
  Status added = co_await UpnpAddTcpMapping(executor, *upnp_, internal_port_, internal_port_,
                                            options_.lifetime_s, options_.description, timeout);
  if (stopped_) co_return options_.retry_interval;
  if (!added.ok()) {
    log::Printf("p2p: port mapping: %s, nothing mapped", added.message().c_str());
    co_return options_.retry_interval;
  }
  // UPnP asks for the same external port as the internal one, and its renewal uses the requested
  // lifetime because no granted lifetime is read back.
  Publish(*ip, internal_port_, "UPnP");
  co_return std::chrono::milliseconds(options_.lifetime_s * 1000ull / 2);
}

Awaitable<void> PortMapper::Stop() {
  auto self = shared_from_this();
  if (stopped_) co_return;
  stopped_ = true;
  wake_.cancel();
  // With nothing mapped there is nothing to withdraw or delete.
  if (!mapped_) co_return;
  mapped_.reset();
  if (auto swarm = swarm_.lock()) swarm->SetExtraAddrs("portmap", {});
  // NAT-PMP removes a mapping through a request with lifetime 0; failures of either removal are
  // ignored.
  if (method_ == Method::kNatPmp) {
    (void)co_await NatPmpMapTcp(wake_.get_executor(), *gateway_, internal_port_, 0, 0,
                                options_.retry);
  } else if (method_ == Method::kUpnp) {
    (void)co_await UpnpDeleteTcpMapping(wake_.get_executor(), *upnp_, internal_port_,
                                        options_.upnp.exchange_timeout);
  }
}

}  // namespace kiv::p2p
