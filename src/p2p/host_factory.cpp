#include "p2p/host_factory.h"

namespace kiv::p2p {

HostFactory DefaultHostFactory() {
  return [](const HostOptions&, boost::asio::any_io_executor) -> Result<std::shared_ptr<Host>> {
    return Status::Unavailable("no peer connection stack is built into this node");
  };
}

}  // namespace kiv::p2p
