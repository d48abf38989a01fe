// TLS serving with a certificate made for the test, and the Start entry.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "api/start.h"
#include "http_client.h"
#include "log_capture.h"
#include "support/temp_dir.h"
#include "test_server.h"

namespace kiv::api {
namespace {

using testing::Fetch;
using testing::HttpConnection;
using testing::TestServer;

struct CommandResult {
  int exit_code = -1;
  std::string output;
};

// Runs a shell command with stderr merged into stdout and collects all of its output. The exit
// code stays -1 when popen fails or the command does not exit normally.
CommandResult Run(const std::string& command) {
  CommandResult r;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) r.output.append(buf.data(), n);
  int status = ::pclose(pipe);
  // WIFEXITED is false when the process ended by a signal, and in that case there is no exit code
  // to read.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A self-signed certificate for 127.0.0.1 in a fresh directory.
class CertDir {
 public:
  // Makes a P-256 key and a self-signed certificate valid for one day, whose subject alternative
  // name is the IP 127.0.0.1. ok_ records whether openssl succeeded so that tests can stop early.
  CertDir() {
    auto r =
        Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
            " -keyout " +
            key() + " -out " + cert());
    ok_ = r.exit_code == 0;
    EXPECT_TRUE(ok_) << r.output;
  }
  std::string cert() const { return dir_.str() + "/cert.pem"; }
  std::string key() const { return dir_.str() + "/key.pem"; }
  bool ok() const { return ok_; }

 private:
  kiv::testing::TempDir dir_;
  bool ok_ = false;
};

// curl trusts only the test certificate through --cacert. -sS hides progress but keeps errors, and
// Run merges those errors into the returned text.
std::string Curl(const CertDir& certs, const std::string& args) {
  return Run("curl -sS --max-time 20 --cacert " + certs.cert() + " " + args).output;
}

TEST(TlsTest, ServesHttpsWithKeepAlive) {
  CertDir certs;
  ASSERT_TRUE(certs.ok());
  TlsFiles files{certs.cert(), certs.key()};
  TestServer server(TestServer::SmallOptions(), {}, &files);
  ASSERT_TRUE(server.status().ok()) << server.status().message();
  std::string base = "https://127.0.0.1:" + std::to_string(server.port());

  // /health answers with status ok and the version the build was compiled with.
  EXPECT_EQ(Curl(certs, base + "/health"),
            std::string(R"({"status":"ok","version":")") + KIV_VERSION + "\"}");
  // Two requests in one curl run share one connection: one connect, then none.
  EXPECT_EQ(Curl(certs, "-o /dev/null -o /dev/null -w '%{http_code} %{num_connects}\\n' " + base +
                            "/health " + base + "/swagger/doc.json"),
            "200 1\n200 0\n");
  // A plain-text client on the TLS port is dropped and the server goes on.
  EXPECT_EQ(Fetch(server.port(), "GET", "/health").status, 0);
  EXPECT_EQ(Curl(certs, "-o /dev/null -w '%{http_code}' " + base + "/health"), "200");
}

// With max_header_bytes at 1024, a 2000-byte header is answered over TLS with 431 rather than
// having its connection dropped.
TEST(TlsTest, TlsTimeoutsAndLimitsStillAnswer) {
  CertDir certs;
  ASSERT_TRUE(certs.ok());
  TlsFiles files{certs.cert(), certs.key()};
  ServerOptions options = TestServer::SmallOptions();
  options.max_header_bytes = 1024;
  TestServer server(options, {}, &files);
  ASSERT_TRUE(server.status().ok());
  std::string base = "https://127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(Curl(certs, "-o /dev/null -w '%{http_code}' -H 'X-Big: " + std::string(2000, 'a') +
                            "' " + base + "/health"),
            "431");
}

// Start logs the address it will serve first, then the failure naming the certificate path it
// could not open, and returns an error.
TEST(StartTest, FailsWithLogLineWhenTheCertificateIsMissing) {
  testing::LogCapture log;
  WebConfig web;
  web.Port = "127.0.0.1:0";
  web.PemFile = "/nonexistent/cert.pem";
  web.KeyFile = "/nonexistent/key.pem";
  Status st = Start(web, {});
  std::string logged = log.text();
  EXPECT_FALSE(st.ok());
  EXPECT_NE(logged.find("Server Start 127.0.0.1:0\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Server Start failed: open /nonexistent/cert.pem"), std::string::npos)
      << logged;
}

// A second Start on a port that another server already holds fails.
TEST(StartTest, FailsWhenThePortIsTaken) {
  TestServer taken;
  ASSERT_TRUE(taken.status().ok());
  WebConfig web;
  web.Port = "127.0.0.1:" + std::to_string(taken.port());
  EXPECT_FALSE(Start(web, {}).ok());
}

// Start blocks while it serves, so it runs on its own thread. The last callback hands the running
// server to the test under mu, the test stops it, and Start then returns ok.
TEST(StartTest, ServesInstalledRoutesUntilStopped) {
  WebConfig web;
  web.Port = "127.0.0.1:0";
  std::mutex mu;
  Server* running = nullptr;
  std::condition_variable cv;
  Status result = Status::Error("not returned");
  std::thread serving([&] {
    result = Start(
        web,
        [](ApiRoutes& routes) {
          routes.api.Get("/ping", [](const Request&) { return Response::Text("pong"); });
        },
        TestServer::SmallOptions(),
        [&](Server& s) {
          std::lock_guard<std::mutex> lock(mu);
          running = &s;
          cv.notify_all();
        });
  });
  std::unique_lock<std::mutex> lock(mu);
  // The wait gives up after 30 seconds. The lock stays held while running is used, and is released
  // only after Stop.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return running != nullptr; }));
  auto reply = Fetch(running->port(), "GET", "/api/ping");
  EXPECT_EQ(reply.body, "pong");
  // Routes added to routes.api carry the group CORS headers, including Allow-Credentials.
  EXPECT_EQ(reply.Header("Access-Control-Allow-Credentials"), "true");
  running->Stop();
  lock.unlock();
  serving.join();
  EXPECT_TRUE(result.ok()) << result.message();
}

}  // namespace
}  // namespace kiv::api
