#include "p2p/host_node.h"

#include <atomic>

namespace kiv::p2p {
namespace {

// Read from the HTTP threads and the peer thread alike, written once at start.
std::atomic<std::shared_ptr<Host>> g_host;

}  // namespace

std::shared_ptr<Host> currentNode() {
  return g_host.load();
}

void setNode(std::shared_ptr<Host> host) {
  g_host.store(std::move(host));
}

}  // namespace kiv::p2p
