// A js-libp2p node in a child process (tests/interop/peer.mjs), driven by JSON lines over its
// stdin and stdout on the test's io_context.
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/streambuf.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "common/status.h"
#include "p2p/libp2p/byte_stream.h"

// For a test's SetUp: skips the test when the js peer cannot run here, except under CI=true,
// where that fails it.
#define KIV_SKIP_WITHOUT_JS_PEER()                                                               \
  do {                                                                                           \
    if (auto why = ::kiv::p2p::testing::JsPeer::Unavailable()) {                                 \
      const char* ci = std::getenv("CI");                                                        \
      if (ci && std::string(ci) == "true") FAIL() << "interop tests cannot run in CI: " << *why; \
      GTEST_SKIP() << *why;                                                                      \
    }                                                                                            \
  } while (0)

namespace kiv::p2p::testing {

class JsPeer {
 public:
  // Why the js peer cannot run here (no node, or the packages are not installed); none when
  // it can.
  static std::optional<std::string> Unavailable();

  explicit JsPeer(boost::asio::io_context& io);
  ~JsPeer();  // stops the process
  JsPeer(const JsPeer&) = delete;
  JsPeer& operator=(const JsPeer&) = delete;

  // With `unsigned_messages` the node publishes gossip without signatures.
  Status Start(bool unsigned_messages = false);
  // With the command-line flags peer.mjs takes ("--unsigned", "--autonat", "--relay",
  // "--listen", ADDR).
  Status Start(const std::vector<std::string>& flags);
  // Before Start: the process runs in this network namespace (a path such as
  // /var/run/netns/NAME) instead of ours.
  void SetNetworkNamespace(std::string path) { netns_ = std::move(path); }
  Awaitable<Status> Send(const std::string& json_line);
  // The first event (in order of arrival, unconsumed) named `name` that `match` accepts; each
  // event is handed out once.
  Awaitable<Result<std::shared_ptr<rapidjson::Document>>> Next(
      const std::string& name, std::function<bool(const rapidjson::Document&)> match = {},
      std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  Awaitable<Status> ReadLine();

  boost::asio::io_context& io_;
  pid_t pid_ = -1;
  std::string netns_;
  boost::asio::posix::stream_descriptor in_;
  boost::asio::posix::stream_descriptor out_;
  boost::asio::streambuf buffer_;
  std::vector<std::shared_ptr<rapidjson::Document>> events_;
  std::vector<std::string> stderr_lines_;
};

}  // namespace kiv::p2p::testing
