// The demo of `make run` (scripts/run-demo): the demo chain and a node indexing it reach the
// chain's tip and list PINs within a minute, and one SIGINT stops both with exit 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "support/loopback_http.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The value of the sample `key` ("name{labels}") in an exposition text; -1 when absent.
double Sample(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + " ", 0) == 0) return std::stod(line.substr(key.size() + 1));
  }
  return -1;
}

TEST(Demo, MakeRunsDemoReachesItsTipAndListsPinsWithinAMinute) {
  testing::TempDir dir;
  const std::string web_port = std::to_string(testing::FreePort());
  setenv("KIV_DEMO_RPC_PORT", std::to_string(testing::FreePort()).c_str(), 1);
  setenv("KIV_DEMO_WEB_PORT", web_port.c_str(), 1);
  setenv("KIV_BIN_DIR", KIV_BINARY_DIR, 1);
  const auto started = Clock::now();
  testing::ChildProcess run(KIV_SOURCE_DIR "/scripts/run-demo", {}, dir.str());
  unsetenv("KIV_DEMO_RPC_PORT");
  unsetenv("KIV_DEMO_WEB_PORT");
  unsetenv("KIV_BIN_DIR");
  const std::string web = "http://127.0.0.1:" + web_port;
  // No ASSERT before the SIGINT below: the script's programs must not outlive the test.
  EXPECT_TRUE(run.WaitForOutput(web + "/swagger/index.html", seconds(20))) << run.output();
  for (const char* shown : {"/\n", "/api/pin/list?page=1&size=10\n", "/metrics\n"})
    EXPECT_NE(run.output().find(web + shown), std::string::npos) << shown;

  const std::string chain = "{chain=\"btc\"}";
  double indexed = -1, best = -1;
  std::string pins;
  while (Clock::now() - started < seconds(60)) {
    const std::string metrics = testing::Curl(web + "/metrics");
    indexed = Sample(metrics, "kiv_indexed_height" + chain);
    best = Sample(metrics, "kiv_chain_best_height" + chain);
    pins = testing::Curl(web + "/api/pin/list?page=1&size=10");
    if (best >= 60 && indexed >= best && pins.find("\"id\":\"") != std::string::npos) break;
    run.WaitForOutput("never printed", milliseconds(250));
  }
  EXPECT_GE(best, 60) << run.output();
  EXPECT_GE(indexed, best) << run.output();
  EXPECT_NE(pins.find("\"id\":\""), std::string::npos) << pins;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "demo_data" / "stores"));

  run.Kill(SIGINT);
  EXPECT_EQ(run.Wait(seconds(15)), 0) << run.output();
  EXPECT_NE(run.output().find("[INFO] exit 0"), std::string::npos) << run.output();
  EXPECT_NE(run.output().find("kiv-demo-chain: stopped"), std::string::npos) << run.output();
  EXPECT_EQ(testing::Curl(web + "/health"), "");
}

}  // namespace
}  // namespace kiv
