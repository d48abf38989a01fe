#include "p2p/peer_runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdlib>
#include <future>
#include <thread>

#include "p2p/host_factory.h"
#include "p2p/host_init.h"
#include "p2p/host_node.h"
#include "p2p/pin_fetch.h"
#include "p2p/presence.h"
#include "p2p/storage_monitor.h"

namespace kiv::p2p {
namespace {

// Never stopped: the node has no shutdown path.
boost::asio::io_context& PeerIo() {
  static boost::asio::io_context* io = [] {
    auto* ctx = new boost::asio::io_context(1);
    std::thread([ctx] {
      auto work = boost::asio::make_work_guard(*ctx);
      ctx->run();
    }).detach();
    return ctx;
  }();
  return *io;
}

// The process-wide context of the peer tasks; nothing cancels it.
std::shared_ptr<RunContext> PeerContext() {
  static std::shared_ptr<RunContext> ctx = RunContext::Background(PeerIo().get_executor());
  return ctx;
}

// Runs `step` on the peer thread and waits for its status.
template <typename F>
Status OnPeerThread(F step) {
  std::promise<Status> done;
  boost::asio::post(PeerIo(), [&] { done.set_value(step()); });
  return done.get_future().get();
}

}  // namespace

Status StartPeerHost(const std::string& data_dir) {
  return OnPeerThread([&] {
    HostDeps deps;
    deps.new_host = DefaultHostFactory();
    UseSwarmPeerKnowledge(deps.kad);
    // KIV_PORT_MAPPING=0 keeps the node off the gateway: test runs must send nothing past
    // their own loopback and namespaces.
    const char* mapping = std::getenv("KIV_PORT_MAPPING");
    deps.port_mapping = !(mapping && std::string(mapping) == "0");
    return InitHost(PeerContext(), data_dir, deps);
  });
}

Status StartPinSync(const PubSubFactory& new_router) {
  return OnPeerThread([&] {
    std::shared_ptr<Host> host = currentNode();
    if (!host) return Status::Unavailable("no p2p host");
    Status gossip = InitGossip(PeerContext(), host, new_router);
    RegisterSyncHandler(*host);
    return gossip;
  });
}

Status StartPresence() {
  return OnPeerThread([] { return InitPresence(PeerContext()); });
}

void StartStorageMonitoring(std::vector<std::string> dirs) {
  StartStorageMonitor(PeerContext(), std::move(dirs));
}

}  // namespace kiv::p2p
