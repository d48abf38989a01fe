/*
 * Builds the reachability parts the options ask for on a swarm and keeps the newest set in a
 * mutex-guarded process-wide slot, which RemovePortMapping and currentReachability read.
 * StartReachability passes each settled reachability change on to the relay client's reservations
 * and starts the AutoNAT client. It also adds a swarm close observer that stops the set and
 * empties the slot if the slot still holds that set.
 */
#include "p2p/host_reachability.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <future>
#include <mutex>

#include "common/log.h"

namespace kiv::p2p {
namespace {

// Guards g_current for every reader and writer, the close observer included.
std::mutex g_mu;
std::shared_ptr<ReachabilityServices> g_current;

}  // namespace

// Ends the AutoNAT client's rounds and withdraws relay reservations; the other parts are not
// touched here.
void ReachabilityServices::Stop() {
  if (autonat_client) autonat_client->Stop();
  if (relay_client) relay_client->SetReserving(false);
}

// Holds the swarm weakly, so the service's callback does not keep it alive; once the swarm is
// gone, each dial back yields Unavailable.
DialBackFn SwarmDialBack(const std::shared_ptr<Swarm>& swarm) {
  std::weak_ptr<Swarm> weak = swarm;
  return [weak](const PeerId& peer, const Multiaddr& addr) -> Awaitable<Status> {
    auto s = weak.lock();
    if (!s) co_return Status::Unavailable("swarm closed");
    co_return co_await s->DialBack(peer, addr);
  };
}

std::shared_ptr<ReachabilityServices> StartReachability(const std::shared_ptr<Swarm>& swarm,
                                                        const NATOptionSet& nat, bool map_ports,
                                                        const ReachabilityTuning& tuning) {
  auto services = std::make_shared<ReachabilityServices>();
  if (nat.autonat_service) {
    services->autonat_service =
        std::make_shared<AutonatService>(SwarmDialBack(swarm), tuning.service);
    services->autonat_service->Register(*swarm);
  }
  services->autonat_client = std::make_shared<AutonatClient>(swarm, tuning.client);
  if (nat.auto_relay) {
    services->relay_client = std::make_shared<RelayClient>(swarm, nat.static_relays, tuning.relay);
    services->relay_client->Register();
  }
  if (nat.hole_punching) {
    services->hole_puncher = std::make_shared<HolePuncher>(swarm, tuning.hole_punch);
    services->hole_puncher->Register();
  }
  if (map_ports) {
    services->port_mapper = std::make_shared<PortMapper>(swarm, tuning.port_mapping);
    services->port_mapper->Start();
  }
  // Held weakly; with auto_relay off this pointer is empty, so a change is only logged.
  std::weak_ptr<RelayClient> relay = services->relay_client;
  services->autonat_client->AddObserver([relay](Reachability r) {
    log::Printf("p2p: reachability %s", std::string(ReachabilityName(r)).c_str());
    // A slot on a relay is for peers that cannot reach us directly; a public node needs none.
    if (auto client = relay.lock()) client->SetReserving(r == Reachability::kPrivate);
  });
  services->autonat_client->Start();
  std::weak_ptr<ReachabilityServices> weak = services;
  swarm->AddCloseObserver([weak] {
    std::shared_ptr<ReachabilityServices> s = weak.lock();
    if (!s) return;
    s->Stop();
    // They end with the host: their timers belong to its event loop, which may not outlive it.
    std::lock_guard lock(g_mu);
    if (g_current == s) g_current.reset();
  });
  std::lock_guard lock(g_mu);
  g_current = services;
  return services;
}

// The mapper is copied out under the lock and waited for outside it, so the slot's other users are
// not held up for as long as `limit`.
void RemovePortMapping(std::chrono::milliseconds limit) {
  std::shared_ptr<PortMapper> mapper;
  {
    std::lock_guard lock(g_mu);
    if (g_current) mapper = g_current->port_mapper;
  }
  auto swarm = mapper ? mapper->swarm() : nullptr;
  if (!swarm) return;
  // Shared with the detached task, which keeps mapper and promise alive and may finish after the
  // wait has given up.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  boost::asio::co_spawn(
      swarm->executor(),
      [mapper, done]() -> Awaitable<void> {
        co_await mapper->Stop();
        done->set_value();
      },
      boost::asio::detached);
  (void)finished.wait_for(limit);
}

Reachability currentReachability() {
  std::lock_guard lock(g_mu);
  return g_current && g_current->autonat_client ? g_current->autonat_client->reachability()
                                                : Reachability::kUnknown;
}

}  // namespace kiv::p2p
