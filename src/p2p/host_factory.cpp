/*
 * Builds the node's host as a swarm from HostOptions and starts its reachability handling. It also
 * gives the DHT two lookups into whatever swarm is the current node. These read the current node
 * anew at each call, so they follow host changes and answer empty when there is none.
 */
#include "p2p/host_factory.h"

#include "p2p/host_node.h"
#include "p2p/host_reachability.h"
#include "p2p/libp2p/swarm.h"

namespace kiv::p2p {
namespace {

std::shared_ptr<Swarm> CurrentSwarm() {
  // Null both when no node is stored and when the node is a host of another type.
  return std::dynamic_pointer_cast<Swarm>(currentNode());
}

}  // namespace

HostFactory DefaultHostFactory() {
  return [](const HostOptions& opts,
            boost::asio::any_io_executor ex) -> Result<std::shared_ptr<Host>> {
    SwarmOptions swarm;
    swarm.identity = opts.identity;
    swarm.listen_addrs = opts.listen_addrs;
    // Without announce addresses the swarm keeps its own address factory.
    if (opts.addr_factory) swarm.address_factory = opts.addr_factory;
    Result<std::shared_ptr<Swarm>> created = Swarm::Create(std::move(ex), std::move(swarm));
    if (!created.ok()) return created.status();
    // Reachability starts only after the swarm was created successfully.
    StartReachability(*created, opts.nat, opts.port_mapping);
    return std::shared_ptr<Host>(*created);
  };
}

void UseSwarmPeerKnowledge(KadOptions& kad) {
  kad.peer_protocols = [](const PeerId& peer) -> std::optional<std::vector<std::string>> {
    auto swarm = CurrentSwarm();
    if (!swarm) return std::nullopt;
    std::optional<PeerRecord> rec = swarm->Peer(peer);
    // A peer not yet identified gives no answer rather than an empty protocol list, so unknown
    // differs from speaking nothing.
    if (!rec || !rec->identified) return std::nullopt;
    return rec->protocols;
  };
  kad.peer_addrs = [](const PeerId& peer) {
    auto swarm = CurrentSwarm();
    std::optional<PeerRecord> rec = swarm ? swarm->Peer(peer) : std::nullopt;
    // No swarm or no record gives an empty address list.
    return rec ? rec->listen_addrs : std::vector<Multiaddr>{};
  };
}

}  // namespace kiv::p2p
