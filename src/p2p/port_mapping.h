// Port mapping on the home gateway: the TCP listen port is mapped through NAT-PMP or, when no
// NAT-PMP service answers, through a UPnP internet gateway; the mapped external address joins
// the addresses the host tells peers, the mapping is renewed at half its lifetime and removed
// on a clean stop. When neither answers it logs one line and does nothing else.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <string>

#include "p2p/libp2p/natpmp.h"
#include "p2p/libp2p/swarm.h"
#include "p2p/libp2p/upnp_client.h"

namespace kiv::p2p {

struct PortMappingOptions {
  std::string route_table = "/proc/net/route";
  // Where the gateway's NAT-PMP service is; unset means the default route's gateway on 5351.
  std::optional<boost::asio::ip::udp::endpoint> gateway;
  // Where the UPnP search goes (the standard multicast group unless changed) and its timeouts.
  UpnpOptions upnp;
  uint32_t lifetime_s = 3600;
  NatPmpRetry retry;
  std::chrono::milliseconds retry_interval{std::chrono::minutes(5)};  // after a failed mapping
  std::string description = "kiv";  // the mapping's name on a UPnP gateway
};

class PortMapper : public std::enable_shared_from_this<PortMapper> {
 public:
  PortMapper(std::shared_ptr<Swarm> swarm, PortMappingOptions options = {});

  // Maps the first IPv4 TCP listen port and keeps it mapped until Stop.
  void Start();
  // Removes the mapping (one request, not waited on past its retries) and stops renewing.
  Awaitable<void> Stop();

  std::optional<Multiaddr> mapped() const { return mapped_; }
  std::shared_ptr<Swarm> swarm() const { return swarm_.lock(); }

 private:
  enum class Method { kNone, kNatPmp, kUpnp };

  Awaitable<void> Run();
  Awaitable<Method> Find();
  // One mapping or renewal; the wait until the next.
  Awaitable<std::chrono::milliseconds> MapNatPmp();
  Awaitable<std::chrono::milliseconds> MapUpnp();
  void Publish(const boost::asio::ip::address_v4& ip, uint16_t port, const char* via);

  std::weak_ptr<Swarm> swarm_;
  PortMappingOptions options_;
  boost::asio::steady_timer wake_;
  bool stopped_ = false;
  Method method_ = Method::kNone;
  std::optional<boost::asio::ip::udp::endpoint> gateway_;  // NAT-PMP's
  std::optional<UpnpGateway> upnp_;
  uint16_t internal_port_ = 0;
  std::optional<Multiaddr> mapped_;
};

}  // namespace kiv::p2p
