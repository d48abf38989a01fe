#include "p2p/peer_runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <thread>

#include "p2p/host_factory.h"
#include "p2p/host_init.h"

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

}  // namespace

Status StartPeerHost(const std::string& data_dir) {
  boost::asio::io_context& io = PeerIo();
  // The process-wide context of the peer tasks; nothing cancels it.
  static std::shared_ptr<RunContext> ctx = RunContext::Background(io.get_executor());
  std::promise<Status> done;
  boost::asio::post(io, [&] {
    HostDeps deps;
    deps.new_host = DefaultHostFactory();
    UseSwarmPeerKnowledge(deps.kad);
    done.set_value(InitHost(ctx, data_dir, deps));
  });
  return done.get_future().get();
}

}  // namespace kiv::p2p
