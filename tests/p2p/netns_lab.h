// Network namespaces for a test: namespaces joined by veth pairs, routes, forwarding and
// nftables rules, all named with a suffix of this run so that runs never meet, and all removed
// when the lab goes, whether the test passed or not. Needs root, `ip` and `nft`.
//
// NetnsLoop runs an io_context on a thread of its own that entered a namespace: every socket
// made on that thread (listeners and dials alike) lives there.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>
#include <functional>
#include <future>
#include <type_traits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/status.h"
#include "p2p/libp2p/byte_stream.h"

namespace kiv::p2p::testing {

class NetnsLab {
 public:
  // Why namespaces cannot be made here; none when they can.
  static std::optional<std::string> Unavailable();

  NetnsLab();
  ~NetnsLab();
  NetnsLab(const NetnsLab&) = delete;
  NetnsLab& operator=(const NetnsLab&) = delete;

  // A namespace for `role` with its loopback up.
  Status Add(const std::string& role);
  // A veth pair between two namespaces, each end given an address with its prefix length
  // ("10.1.0.1/24"); the ends are named after the roles (returned: a's end, b's end).
  Result<std::pair<std::string, std::string>> Link(const std::string& a, const std::string& a_addr,
                                                   const std::string& b, const std::string& b_addr);
  // `command` (an `ip`, `sysctl` or `nft` command line) inside the role's namespace.
  Status Exec(const std::string& role, const std::string& command);
  // A router: forwards, masquerades what leaves through `wan`, and lets in from `wan` only
  // what answers a connection from inside, dropping the rest without a word.
  Status MakeNatRouter(const std::string& role, const std::string& wan);

  std::string Name(const std::string& role) const { return "kiv" + suffix_ + role; }
  std::string Path(const std::string& role) const { return "/var/run/netns/" + Name(role); }

 private:
  std::string suffix_;
  std::vector<std::string> namespaces_;
  std::vector<std::string> links_;  // veth ends made in our own namespace, until moved
  int links_made_ = 0;
};

class NetnsLoop {
 public:
  // Empty `netns_path`: our own namespace.
  explicit NetnsLoop(std::string netns_path);
  ~NetnsLoop();  // stops the loop and joins its thread
  NetnsLoop(const NetnsLoop&) = delete;
  NetnsLoop& operator=(const NetnsLoop&) = delete;

  // Whether the thread entered its namespace.
  Status entered() const { return entered_; }
  boost::asio::io_context& io() { return io_; }

  // Runs `f` on the loop and waits for its result.
  template <typename T>
  T Do(std::function<Awaitable<T>()> f) {
    std::promise<T> done;
    auto result = done.get_future();
    boost::asio::co_spawn(
        io_,
        [&]() -> Awaitable<void> {
          try {
            if constexpr (std::is_void_v<T>) {
              co_await f();
              done.set_value();
            } else {
              done.set_value(co_await f());
            }
          } catch (...) {
            done.set_exception(std::current_exception());
          }
        },
        boost::asio::detached);
    return result.get();
  }

 private:
  boost::asio::io_context io_;
  Status entered_;
  std::thread thread_;
};

}  // namespace kiv::p2p::testing
