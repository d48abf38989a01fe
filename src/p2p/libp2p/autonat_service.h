// The AutoNAT v1 service: a peer asks us to dial it back at the addresses it claims, and we
// tell it whether one answered. Only addresses at the IP we see the peer's connection come
// from are dialled (never a third party), never for a relayed connection, a few per request,
// and requests are throttled per peer and overall.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "p2p/libp2p/autonat_message.h"
#include "p2p/libp2p/autonat_throttle.h"
#include "p2p/libp2p/host.h"

namespace kiv::p2p {

struct AutonatServiceOptions {
  std::chrono::milliseconds request_timeout{10000};  // reading the request, writing the answer
  std::chrono::milliseconds dial_timeout{15000};     // every dial back of one request together
  size_t max_dial_addrs = 4;
  size_t per_peer_limit = 3;
  size_t global_limit = 30;
  std::chrono::milliseconds throttle_window{60000};
};

// Dials `addr` on a fresh connection, succeeds once `peer` is proven to answer there, and
// drops that connection.
using DialBackFn = std::function<Awaitable<Status>(const PeerId& peer, const Multiaddr& addr)>;

// The claimed addresses that may be dialled back: plain TCP at the observed IP (a trailing
// /p2p must name the peer), without duplicates, at most `max`. None for a relayed or unknown
// observed address.
std::vector<Multiaddr> DialBackAddrs(const std::vector<Multiaddr>& claimed, const PeerId& peer,
                                     const Multiaddr& observed, size_t max);

class AutonatService : public std::enable_shared_from_this<AutonatService> {
 public:
  AutonatService(DialBackFn dial_back, AutonatServiceOptions options = {});

  // Serves kAutonatProtocol on the host for as long as the service lives.
  void Register(Host& host);

  // One request over one stream: read it, answer it, close.
  Awaitable<void> Handle(std::unique_ptr<PeerStream> stream);

  // The answer to `request` from `from`, seen at `observed`.
  Awaitable<AutonatResponse> Answer(const PeerId& from, const Multiaddr& observed,
                                    const AutonatMessage& request);

 private:
  DialBackFn dial_back_;
  AutonatServiceOptions options_;
  DialThrottle throttle_;
};

}  // namespace kiv::p2p
