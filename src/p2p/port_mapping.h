// Port mapping on the home gateway: the TCP listen port is mapped through NAT-PMP, the mapped
// external address joins the addresses the host tells peers, the mapping is renewed at half
// its lifetime and removed on a clean stop. Without a gateway (no default route) it logs one
// line and does nothing else.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <string>

#include "p2p/libp2p/natpmp.h"
#include "p2p/libp2p/swarm.h"

namespace kiv::p2p {

struct PortMappingOptions {
  std::string route_table = "/proc/net/route";
  // Where the gateway's NAT-PMP service is; unset means the default route's gateway on 5351.
  std::optional<boost::asio::ip::udp::endpoint> gateway;
  uint32_t lifetime_s = 3600;
  NatPmpRetry retry;
  std::chrono::milliseconds retry_interval{std::chrono::minutes(5)};  // after a failed mapping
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
  Awaitable<void> Run(boost::asio::ip::udp::endpoint gateway, uint16_t port);

  std::weak_ptr<Swarm> swarm_;
  PortMappingOptions options_;
  boost::asio::steady_timer wake_;
  bool stopped_ = false;
  std::optional<boost::asio::ip::udp::endpoint> gateway_;
  uint16_t internal_port_ = 0;
  std::optional<Multiaddr> mapped_;
};

}  // namespace kiv::p2p
