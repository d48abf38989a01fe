// Request limits: each one answers its own status instead of failing silently.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "http_client.h"
#include "test_server.h"

namespace kiv::api {
namespace {

using namespace std::chrono_literals;
using testing::Fetch;
using testing::HttpConnection;
using testing::RequestText;
using testing::TestServer;

ServerOptions Limited() {
  ServerOptions o = TestServer::SmallOptions();
  o.max_header_bytes = 2048;
  o.max_body_bytes = 1024;
  o.read_timeout = 500ms;
  o.idle_timeout = 500ms;
  o.max_connections = 3;
  return o;
}

void InstallUpload(ApiRoutes& routes) {
  routes.router.Post("/upload", [](const Request& req) {
    return Response::Text(std::to_string(req.body().size()));
  });
}

class LimitsTest : public ::testing::Test {
 protected:
  LimitsTest() : server_(Limited(), InstallUpload) {}
  void SetUp() override { ASSERT_TRUE(server_.status().ok()) << server_.status().message(); }
  uint16_t port() { return server_.port(); }

  // Sends `bytes` on a new connection and reads the answer; the connection must close after.
  int StatusThenClose(const std::string& bytes) {
    auto conn = HttpConnection::Open(port());
    if (!conn || !conn->Send(bytes)) return -1;
    auto reply = conn->Read();
    if (!reply) return 0;
    EXPECT_TRUE(conn->WaitClosed());
    return reply->status;
  }

  TestServer server_;
};

TEST_F(LimitsTest, OversizedHeaderAnswers431) {
  std::string big(4000, 'a');
  EXPECT_EQ(StatusThenClose(RequestText("GET", "/health", {"X-Big: " + big})), 431);
  EXPECT_EQ(StatusThenClose(RequestText("GET", "/health?q=" + big)), 431);
  // Just under the bound is served.
  EXPECT_EQ(Fetch(port(), "GET", "/health", {"X-Big: " + std::string(1500, 'a')}).status, 200);
}

TEST_F(LimitsTest, OversizedBodyAnswers413) {
  EXPECT_EQ(Fetch(port(), "POST", "/upload", {}, std::string(1024, 'b')).body, "1024");
  // Announced length: refused before the body is read.
  EXPECT_EQ(StatusThenClose(RequestText("POST", "/upload", {}, std::string(1025, 'b'))), 413);
  // Chunked body that grows past the bound.
  std::string chunk(1500, 'c');
  std::string chunked = "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                        std::string("5dc\r\n") + chunk + "\r\n0\r\n\r\n";
  EXPECT_EQ(StatusThenClose(chunked), 413);
}

TEST_F(LimitsTest, ExpectContinueIsAnswered) {
  auto conn = HttpConnection::Open(port());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(
      conn->Send("POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                 "Content-Length: 5\r\n\r\n"));
  auto go_on = conn->Read();
  ASSERT_TRUE(go_on);
  EXPECT_EQ(go_on->status, 100);
  ASSERT_TRUE(conn->Send("hello"));
  auto reply = conn->Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "5");

  // Too large: the final answer comes at once, without a 100 and without waiting for the body.
  EXPECT_EQ(StatusThenClose("POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                            "Content-Length: 5000\r\n\r\n"),
            413);
  EXPECT_EQ(StatusThenClose("POST /upload HTTP/1.1\r\nHost: x\r\nExpect: something-else\r\n"
                            "Content-Length: 5\r\n\r\nhello"),
            417);
}

TEST_F(LimitsTest, SlowClientGets408AndIsDisconnected) {
  // Header never finished.
  EXPECT_EQ(StatusThenClose("GET /health HTTP/1.1\r\nHost: x\r\n"), 408);
  // Body announced but not all sent.
  EXPECT_EQ(StatusThenClose("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"),
            408);
}

TEST_F(LimitsTest, SilentConnectionsAreClosedWithoutAnswer) {
  // Never sent anything.
  auto fresh = HttpConnection::Open(port());
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->Read(false, 3s));
  EXPECT_TRUE(fresh->WaitClosed());
  // Kept alive after one request, then idle.
  auto idle = HttpConnection::Open(port());
  ASSERT_TRUE(idle);
  ASSERT_TRUE(idle->Send(RequestText("GET", "/health")));
  ASSERT_TRUE(idle->Read());
  EXPECT_FALSE(idle->Read(false, 3s));
  EXPECT_TRUE(idle->WaitClosed());
}

TEST(ConnectionBoundTest, ConnectionsBeyondTheBoundGet503) {
  ServerOptions options = Limited();
  options.read_timeout = 30s;  // the held connections must stay open through the test
  options.idle_timeout = 30s;
  TestServer server(options);
  ASSERT_TRUE(server.status().ok()) << server.status().message();
  auto port = [&] { return server.port(); };
  std::vector<std::unique_ptr<HttpConnection>> held;
  for (int i = 0; i < 3; ++i) {
    auto conn = HttpConnection::Open(port());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->Send(RequestText("GET", "/health")));
    auto reply = conn->Read();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    held.push_back(std::move(conn));
  }
  auto extra = HttpConnection::Open(port());
  ASSERT_TRUE(extra);
  auto refused = extra->Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->Header("Retry-After"), "1");
  EXPECT_TRUE(extra->WaitClosed());

  // Once a place frees up, new connections are served again.
  held.clear();
  int status = 0;
  for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
    status = Fetch(port(), "GET", "/health").status;
    if (status != 200) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, 200);
}

TEST(ConnectionBoundTest, OneAddressAtItsCapDoesNotKeepOthersOut) {
  ServerOptions options = Limited();
  options.max_connections = 1024;
  options.max_conns_per_addr = 4;
  options.read_timeout = 30s;  // the slow client's connections stay open through the test
  TestServer server(options);
  ASSERT_TRUE(server.status().ok()) << server.status().message();
  // A slow-headers client: request lines sent, headers never finished.
  std::vector<std::unique_ptr<HttpConnection>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(HttpConnection::Open(server.port()));
    ASSERT_TRUE(slow.back());
    ASSERT_TRUE(slow.back()->Send("GET /health HTTP/1.1\r\nHost: x\r\n"));
  }
  auto fifth = HttpConnection::Open(server.port());
  ASSERT_TRUE(fifth);
  auto refused = fifth->Read(false, 2s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);

  const auto start = std::chrono::steady_clock::now();
  auto other = HttpConnection::Open(server.port(), "127.0.0.2");
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->Send(RequestText("GET", "/health")));
  auto served = other->Read(false, 1s);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  // The address's places come back as its connections end.
  slow.clear();
  int status = 0;
  for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
    status = Fetch(server.port(), "GET", "/health").status;
    if (status != 200) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, 200);
}

TEST(ConnectionBoundTest, AnUnfinishedRequestLineHasTheShorterTimeout) {
  ServerOptions options = Limited();
  options.read_timeout = 30s;
  options.request_line_timeout = 300ms;
  TestServer server(options);
  ASSERT_TRUE(server.status().ok()) << server.status().message();
  // Half a line: answered 408 at the line's timeout, not the read timeout.
  auto partial = HttpConnection::Open(server.port());
  ASSERT_TRUE(partial);
  ASSERT_TRUE(partial->Send("GET /hea"));
  auto timed_out = partial->Read(false, 5s);
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->status, 408);
  // A complete line buys the read timeout for the rest of the request.
  auto slow = HttpConnection::Open(server.port());
  ASSERT_TRUE(slow);
  ASSERT_TRUE(slow->Send("GET /health HTTP/1.1\r\n"));
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(slow->Send("Host: x\r\n\r\n"));
  auto served = slow->Read(false, 5s);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
}

}  // namespace
}  // namespace kiv::api
