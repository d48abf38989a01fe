/*
 * Hands out a pubsub factory that, for each host it receives, loads or creates the identity key
 * kept in the data directory and returns a gossip router signing with it.
 */
#include "p2p/gossip_factory.h"

#include "p2p/host_identity.h"
#include "p2p/libp2p/gossip_router.h"

namespace kiv::p2p {

PubSubFactory DefaultGossipFactory(const std::string& data_dir) {
  return [data_dir](std::shared_ptr<Host> host) -> Result<std::shared_ptr<PubSub>> {
    Result<Ed25519PrivateKey> key = loadOrCreateIdentity(data_dir);
    // Key and router failures are returned unchanged, so the host gets no pubsub.
    if (!key.ok()) return key.status();
    Result<std::shared_ptr<GossipRouter>> router = NewGossipRouter(std::move(host), *key);
    if (!router.ok()) return router.status();
    return std::shared_ptr<PubSub>(*router);
  };
}

}  // namespace kiv::p2p
