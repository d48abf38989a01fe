// A real server on 127.0.0.1 with an ephemeral port, built the way Start builds it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "api/server.h"
#include "api/start.h"

namespace kiv::api::testing {

class TestServer {
 public:
  explicit TestServer(const ServerOptions& options = SmallOptions(),
                      const RouteInstaller& install = {}, const TlsFiles* tls = nullptr)
      : server_(options) {
    BuildRoutes(server_.router(), install);
    Status st = server_.Listen("127.0.0.1:0", tls);
    if (st.ok()) st = server_.Start();
    status_ = st;
  }

  // Two I/O threads, whatever the machine.
  static ServerOptions SmallOptions() {
    ServerOptions o;
    o.io_threads = 2;
    return o;
  }

  const Status& status() const { return status_; }
  uint16_t port() const { return server_.port(); }
  Server& server() { return server_; }

 private:
  Server server_;
  Status status_;
};

}  // namespace kiv::api::testing
