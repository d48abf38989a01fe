#include "p2p/gossip_factory.h"

namespace kiv::p2p {

PubSubFactory DefaultGossipFactory() {
  return [](std::shared_ptr<Host>) -> Result<std::shared_ptr<PubSub>> {
    return Status::Unavailable("no gossip router in this build");
  };
}

}  // namespace kiv::p2p
