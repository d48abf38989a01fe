// Two TCP streams connected over loopback, and a way to run a coroutine test to its end.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <utility>

#include "p2p/libp2p/tcp_stream.h"

namespace kiv::p2p::testing {

struct StreamPair {
  std::unique_ptr<TcpByteStream> dialer;
  std::unique_ptr<TcpByteStream> listener;
};

StreamPair ConnectLoopback(boost::asio::io_context& io);

// Runs `coro` on `io` until it and everything it started have finished; returns its value.
template <typename T>
T Run(boost::asio::io_context& io, Awaitable<T> coro) {
  auto future = boost::asio::co_spawn(io, std::move(coro), boost::asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

}  // namespace kiv::p2p::testing
