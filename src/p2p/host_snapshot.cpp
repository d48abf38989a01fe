#include "p2p/host_snapshot.h"

#include <boost/asio/dispatch.hpp>
#include <future>

namespace kiv::p2p {

HostSnapshot SnapshotHost(const std::shared_ptr<Host>& host, std::chrono::milliseconds wait) {
  if (!host) return {};
  HostSnapshot out;
  out.peer_id = host->id().ToString();  // fixed for the host's life, so readable anywhere
  // Shared with the task, which may run after we stopped waiting for it.
  auto done = std::make_shared<std::promise<HostSnapshot>>();
  std::future<HostSnapshot> result = done->get_future();
  boost::asio::dispatch(host->executor(), [host, done] {
    HostSnapshot s;
    for (const Multiaddr& a : host->Addrs()) s.addrs.push_back(a.ToString());
    for (const PeerId& p : host->ConnectedPeers()) s.peers.push_back(p.ToString());
    done->set_value(std::move(s));
  });
  if (result.wait_for(wait) != std::future_status::ready) return out;
  HostSnapshot read = result.get();
  out.addrs = std::move(read.addrs);
  out.peers = std::move(read.peers);
  return out;
}

}  // namespace kiv::p2p
