// An io_context running on its own thread until destroyed, as one host's executor would be;
// Run hands it a coroutine and waits for the result.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <thread>

#include "p2p/libp2p/byte_stream.h"

namespace kiv::bench {

struct LoopThread {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  ~LoopThread() {
    work.reset();
    thread.join();
  }
  template <typename T>
  T Run(std::function<p2p::Awaitable<T>()> f) {
    return boost::asio::co_spawn(io, std::move(f), boost::asio::use_future).get();
  }
};

}  // namespace kiv::bench
