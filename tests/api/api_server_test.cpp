// The node's server start: configured port, core and API routes over the runtime's stores.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "api/api_server.h"
#include "common/config.h"
#include "http_client.h"
#include "kiv/runtime.h"
#include "support/temp_dir.h"

namespace kiv::api {
namespace {

TEST(StartApiServerTest, ServesTheApiOverTheRuntimesStoresUntilStopped) {
  LoadedConfig loaded;
  // A port of 0 lets the system pick a free port, which is why the test reads the bound one from
  // server->port() rather than from the config.
  loaded.Config.Web.Port = "127.0.0.1:0";
  loaded.Config.Web.Host = "https://node.test";
  SetConfigForTesting(loaded);
  kiv::testing::TempDir dir;
  indexer::Runtime runtime;
  ASSERT_TRUE(runtime.pebble().InitAt(dir.str(), 1).ok());
  ASSERT_TRUE(runtime.db()->MetaDb().Put("doge_sync_height", "42").ok());

  // The promise carries the running Server to the test thread; if StartApiServer returns without
  // ever calling the callback, the thread sets nullptr, so get() below cannot wait forever.
  std::promise<Server*> serving;
  bool served = false;  // written by the server thread only
  Status result;
  std::thread thread([&] {
    ServerOptions options;
    options.io_threads = 1;
    // StartApiServer blocks this thread until Stop, so result is read only after join.
    result = StartApiServer(runtime, {}, options, [&](Server& s) {
      served = true;
      serving.set_value(&s);
    });
    if (!served) serving.set_value(nullptr);
  });
  Server* server = serving.get_future().get();
  if (!server) {
    thread.join();
    FAIL() << result.message();
  }
  const uint16_t port = server->port();

  EXPECT_EQ(testing::Fetch(port, "GET", "/health").status, 200);
  auto sync = testing::Fetch(port, "GET", "/debug/sync");
  EXPECT_EQ(sync.status, 200);
  // The height stored in the meta store above must come back here, showing the routes read this
  // runtime's stores.
  EXPECT_NE(sync.body.find(R"("doge_sync_height":"42")"), std::string::npos) << sync.body;
  EXPECT_EQ(testing::Fetch(port, "GET", "/api/pin/none").status, 404);

  server->Stop();
  thread.join();
  EXPECT_TRUE(result.ok()) << result.message();
  // Clear the global config so later tests do not inherit this port and host.
  SetConfigForTesting(LoadedConfig{});
}

}  // namespace
}  // namespace kiv::api
