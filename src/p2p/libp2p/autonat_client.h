// The AutoNAT v1 client: asks a few connected peers to dial us back at the addresses we
// would announce and settles whether we are publicly reachable. It checks again from time to
// time, sooner while the answer is unknown, and tells observers when the answer changes.
#pragma once

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "p2p/libp2p/autonat_message.h"
#include "p2p/libp2p/swarm.h"

namespace kiv::p2p {

enum class Reachability { kUnknown, kPublic, kPrivate };

std::string_view ReachabilityName(Reachability r);

// The definite answers of one round decide: public when more peers reached us than failed
// to, private when more failed; unknown when none gave a definite answer or they are even.
Reachability SettleReachability(size_t dialled, size_t failed);

// One request: asks `peer` to dial us back at `addrs`, the whole exchange within `timeout`.
Awaitable<Result<AutonatResponse>> AskDialBack(Host& host, const PeerId& peer,
                                               std::vector<Multiaddr> addrs,
                                               std::chrono::milliseconds timeout);

// The addresses to have a peer dial: ours without relayed ones; a wildcard listen address is
// given the IP the peer sees us at (`observed`), with our port.
std::vector<Multiaddr> AddrsToVerify(const std::vector<Multiaddr>& ours,
                                     const std::optional<Multiaddr>& observed);

struct AutonatClientOptions {
  size_t max_peers = 4;  // asked in one round
  std::chrono::milliseconds request_timeout{30000};
  std::chrono::milliseconds first_delay{3000};
  std::chrono::milliseconds retry_interval{60000};  // while unknown
  std::chrono::milliseconds refresh_interval{std::chrono::minutes(15)};
};

class AutonatClient : public std::enable_shared_from_this<AutonatClient> {
 public:
  using Observer = std::function<void(Reachability)>;

  AutonatClient(std::shared_ptr<Swarm> swarm, AutonatClientOptions options = {});

  // Runs rounds on the swarm's executor until Stop.
  void Start();
  void Stop();

  // One round over the peers connected now; the result also becomes reachability().
  Awaitable<Reachability> ProbeOnce();

  Reachability reachability() const { return reachability_; }
  void AddObserver(Observer observer) { observers_.push_back(std::move(observer)); }

 private:
  Awaitable<void> Run();
  void Set(Reachability r);

  std::weak_ptr<Swarm> swarm_;
  AutonatClientOptions options_;
  boost::asio::steady_timer wake_;
  bool stopped_ = false;
  std::atomic<Reachability> reachability_{Reachability::kUnknown};  // read from any thread
  std::vector<Observer> observers_;
};

}  // namespace kiv::p2p
