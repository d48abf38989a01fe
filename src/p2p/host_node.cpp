#include "p2p/host_node.h"

#include <mutex>
#include <shared_mutex>

namespace kiv::p2p {
namespace {

std::shared_mutex g_mu;
std::shared_ptr<Host> g_host;

}  // namespace

std::shared_ptr<Host> currentNode() {
  std::shared_lock lock(g_mu);
  return g_host;
}

void setNode(std::shared_ptr<Host> host) {
  std::unique_lock lock(g_mu);
  g_host = std::move(host);
}

}  // namespace kiv::p2p
