// The server over real sockets: routing, layers, recovery, CORS and keep-alive.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "api/server.h"
#include "http_client.h"
#include "log_capture.h"
#include "support/temp_dir.h"
#include "test_server.h"

namespace kiv::api {
namespace {

using testing::Fetch;
using testing::HttpConnection;
using testing::RequestText;
using testing::TestServer;

// The layer runs the rest of the chain first and then wraps the body as name(body). The nesting in
// the final body therefore shows the order the layers ran in, with the outermost first.
Middleware Wrap(std::string name) {
  return [name](const Request& req, const Handler& next) {
    Response r = next(req);
    r.set_body(name + "(" + r.body() + ")");
    return r;
  };
}

// Registers parameter and wildcard routes, a literal route next to a parameter route, a query
// reader and a body-size reporter. It also registers two handlers that fail, one by throwing and
// one by returning an error status.
void InstallTestRoutes(ApiRoutes& routes) {
  Router& r = routes.router;
  r.Get("/echo/:a/:b", [](const Request& req) {
    return Response::Text("a=" + req.Param("a") + " b=" + req.Param("b"));
  });
  r.Get("/files/*rest",
        [](const Request& req) { return Response::Text("rest=" + req.Param("rest")); });
  // /pin/list and /pin/:id share a prefix, and the cases below expect the literal to win for
  // "list".
  r.Get("/pin/list", [](const Request&) { return Response::Text("list"); });
  r.Get("/pin/:id", [](const Request& req) { return Response::Text("pin " + req.Param("id")); });
  r.Get("/query", [](const Request& req) { return Response::Text("x=" + req.Query("x")); });
  r.Post("/upload",
         [](const Request& req) { return Response::Text(std::to_string(req.body().size())); });
  r.Get("/throw", [](const Request&) -> Response { throw std::runtime_error("boom"); });
  r.Get("/fail", [](const Request&) { return Response::Fail(Status::IOError("db broke")); });

  // A global layer: every routed answer is wrapped as G(...), including the 404 for unknown paths.
  r.Use(Wrap("G"));
  RouteGroup outer = r.Group("/mw");
  RouteGroup inner = outer.Group("/inner");
  inner.Get("/h", [](const Request&) { return Response::Text("h"); });
  inner.Use(Wrap("B"));
  // The outer layer is added after the inner routes but still runs outside the inner layer, which
  // gives G(A(B(h))).
  outer.Use(Wrap("A"));  // added after the inner group's routes: still applies to them

  routes.api.Get("/thing", [](const Request&) { return Response::JsonText("{}"); });
  routes.api_v1.Get("/thing", [](const Request&) { return Response::JsonText("{}"); });
}

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : server_(TestServer::SmallOptions(), InstallTestRoutes) {}
  void SetUp() override { ASSERT_TRUE(server_.status().ok()) << server_.status().message(); }
  uint16_t port() { return server_.port(); }
  TestServer server_;
};

// Parameters are percent-decoded after the path is split, so %2F stays inside its segment and an
// invalid escape such as %zz answers 400. A missing segment or an empty id answers 404, and the
// wrong method answers 405. Query values turn + into a space, and for a repeated key the first
// value is returned.
TEST_F(ServerTest, RoutesByLiteralParameterAndWildcard) {
  struct Case {
    std::string method, target;
    int status;
    std::string body;  // checked when the answer is 200
  } cases[] = {
      {"GET", "/echo/x/y", 200, "G(a=x b=y)"},
      {"GET", "/echo/x%20z/y%2Fw", 200, "G(a=x z b=y/w)"},
      {"GET", "/files/a/b/c.txt", 200, "G(rest=a/b/c.txt)"},
      {"GET", "/files/", 200, "G(rest=)"},
      {"GET", "/pin/list", 200, "G(list)"},
      {"GET", "/pin/abc", 200, "G(pin abc)"},
      {"GET", "/query?x=a+b%26&x=second", 200, "G(x=a b&)"},
      {"GET", "/nope", 404, ""},
      {"GET", "/echo/x", 404, ""},
      {"GET", "/pin/", 404, ""},
      {"POST", "/echo/x/y", 405, ""},
      {"GET", "/echo/%zz/y", 400, ""},
  };
  for (const auto& c : cases) {
    auto reply = Fetch(port(), c.method, c.target);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    if (c.status == 200) {
      EXPECT_EQ(reply.body, c.body) << c.target;
    }
  }
  // The 405 answer lists the methods the matched path allows in its Allow header.
  EXPECT_EQ(Fetch(port(), "POST", "/echo/x/y").Header("Allow"), "GET");
}

TEST_F(ServerTest, UnknownRouteAnswers404ThroughGlobalLayers) {
  auto reply = Fetch(port(), "GET", "/no/such/route");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "G(404 page not found)");
}

TEST_F(ServerTest, LayersRunGlobalThenOuterThenInnerGroup) {
  auto reply = Fetch(port(), "GET", "/mw/inner/h");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "G(A(B(h)))");
}

// HEAD on a GET route reports the Content-Length of the body that GET would send, but writes no
// body bytes.
TEST_F(ServerTest, HeadAnswersGetRouteWithoutBody) {
  auto conn = HttpConnection::Open(port());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->Send(RequestText("HEAD", "/pin/list")));
  auto head = conn->Read(/*head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Length"), "7");  // "G(list)"
  // The connection stays usable: no stray body bytes precede the next answer.
  ASSERT_TRUE(conn->Send(RequestText("GET", "/pin/list")));
  auto get = conn->Read();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "G(list)");
}

// A thrown exception and a returned error status both become 500, and the error text is kept out
// of the body. The log records the method, the path and the cause.
TEST_F(ServerTest, FailingHandlerAnswers500AndServerGoesOn) {
  testing::LogCapture log;
  auto conn = HttpConnection::Open(port());
  ASSERT_TRUE(conn);
  for (const char* target : {"/throw", "/fail"}) {
    ASSERT_TRUE(conn->Send(RequestText("GET", target)));
    auto reply = conn->Read();
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->status, 500) << target;
    EXPECT_EQ(reply->body.find("db broke"), std::string::npos) << "error text leaked";
  }
  // Same connection, then a fresh one: both still served.
  ASSERT_TRUE(conn->Send(RequestText("GET", "/health")));
  auto same = conn->Read();
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 200);
  EXPECT_EQ(Fetch(port(), "GET", "/health").status, 200);
  std::string logged = log.text();
  EXPECT_NE(logged.find("GET /throw failed: exception: boom"), std::string::npos) << logged;
  EXPECT_NE(logged.find("GET /fail failed: db broke"), std::string::npos) << logged;
}

// Three requests in turn on one connection get no Connection: close. Two requests sent in a single
// write must then be answered in order.
TEST_F(ServerTest, KeepAliveServesSequentialAndPipelinedRequests) {
  auto conn = HttpConnection::Open(port());
  ASSERT_TRUE(conn);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(conn->Send(RequestText("GET", "/pin/" + std::to_string(i))));
    auto reply = conn->Read();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->body, "G(pin " + std::to_string(i) + ")");
    EXPECT_NE(reply->Header("Connection"), "close");
  }
  ASSERT_TRUE(conn->Send(RequestText("GET", "/pin/a") + RequestText("GET", "/pin/b")));
  auto a = conn->Read();
  auto b = conn->Read();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body, "G(pin a)");
  EXPECT_EQ(b->body, "G(pin b)");
}

// An explicit Connection: close and a plain HTTP/1.0 request are each answered, and then the
// server closes the socket.
TEST_F(ServerTest, ConnectionCloseAndHttp10EndTheConnection) {
  for (const std::string& request : {RequestText("GET", "/pin/list", {"Connection: close"}),
                                     std::string("GET /pin/list HTTP/1.0\r\n\r\n")}) {
    auto conn = HttpConnection::Open(port());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->Send(request));
    auto reply = conn->Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(conn->WaitClosed());
  }
}

// A request line that cannot be parsed is answered with 400, and the connection is then closed.
TEST_F(ServerTest, MalformedRequestAnswers400) {
  auto conn = HttpConnection::Open(port());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->Send("BAD REQUEST LINE\r\n\r\n"));
  auto reply = conn->Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_TRUE(conn->WaitClosed());
}

// The CORS headers expected on every answer from the api and api_v1 groups, including answers to
// OPTIONS.
const char* const kGroupCors[][2] = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Credentials", "true"},
    {"Access-Control-Allow-Headers", "*"},
    {"Access-Control-Allow-Methods", "GET,HEAD,POST,PUT,DELETE,OPTIONS"},
    {"Access-Control-Expose-Headers",
     "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers, Content-Type"},
};

// Inside the groups, OPTIONS answers 204 and GET answers 200, both carrying every group header
// even without an Origin header.
TEST_F(ServerTest, ApiGroupsCarryCorsHeadersAndAnswerOptionsWith204) {
  for (const char* base : {"/api/thing", "/api/v1/thing"}) {
    for (const char* method : {"GET", "OPTIONS"}) {
      auto reply = Fetch(port(), method, base);
      EXPECT_EQ(reply.status, std::string(method) == "GET" ? 200 : 204) << method << " " << base;
      for (const auto& [name, value] : kGroupCors) {
        EXPECT_EQ(reply.Header(name), value) << method << " " << base << " " << name;
      }
    }
  }
  // Outside the API groups no CORS header is added to a request without Origin.
  EXPECT_FALSE(Fetch(port(), "GET", "/pin/list").HasHeader("Access-Control-Allow-Origin"));
}

// With an Origin header, a route outside the groups gets Allow-Origin "*" but no
// Allow-Credentials. A preflight answers 204 even for an unknown path. Its method list and its max
// age of 43200 seconds (12 hours) differ from the group headers.
TEST_F(ServerTest, GlobalCorsAllowsAnyOriginAndAnswersPreflights) {
  auto normal = Fetch(port(), "GET", "/pin/list", {"Origin: http://app.example"});
  EXPECT_EQ(normal.status, 200);
  EXPECT_EQ(normal.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(normal.HasHeader("Access-Control-Allow-Credentials"));

  for (const char* target : {"/pin/list", "/api/thing", "/unknown"}) {
    auto pre = Fetch(port(), "OPTIONS", target,
                     {"Origin: http://app.example", "Access-Control-Request-Method: POST"});
    EXPECT_EQ(pre.status, 204) << target;
    EXPECT_EQ(pre.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(pre.Header("Access-Control-Allow-Methods"), "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS");
    EXPECT_EQ(pre.Header("Access-Control-Allow-Headers"), "Origin,Content-Length,Content-Type");
    EXPECT_EQ(pre.Header("Access-Control-Max-Age"), "43200");
  }
}

// A stop in the middle of an answer: the answer is written whole and closes its connection,
// and no new connection is taken.
TEST(ServerDrainTest, AnswersBeingMadeAreWrittenThenTheServerStops) {
  TestServer server(TestServer::SmallOptions(), [](ApiRoutes& routes) {
    routes.router.Get("/slow", [](const Request&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      return Response::Text("slow answer");
    });
  });
  ASSERT_TRUE(server.status().ok());
  auto busy = HttpConnection::Open(server.port());
  ASSERT_TRUE(busy);
  ASSERT_TRUE(busy->Send(RequestText("GET", "/slow")));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the handler is running
  const auto started = std::chrono::steady_clock::now();
  // Drain runs on its own thread because it blocks, while the main thread reads the answer that is
  // still being made.
  std::thread drain([&] { server.server().Drain(std::chrono::seconds(5)); });
  auto reply = busy->Read();
  drain.join();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "slow answer");
  // The answer written during the drain carries Connection: close.
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_LT(took, std::chrono::seconds(3)) << "the drain waits for answers, not for its grace";
  // After the drain nothing accepts connections, so opening one fails.
  EXPECT_EQ(HttpConnection::Open(server.port()), nullptr);
}

// Get does not report errors in a route pattern. The error appears when Listen is called, and
// Listen then fails.
TEST(RouterTest, RegistrationErrorsStopTheServerFromListening) {
  const Handler ok = [](const Request&) { return Response::Text("ok"); };
  struct Case {
    const char* first;
    const char* second;
  } cases[] = {
      {"/a/:x", "/a/:y"},       // same shape twice
      {"/a/*rest/b", nullptr},  // wildcard not last
      {"a", nullptr},           // no leading slash
      {"/a/:", nullptr},        // parameter without name
  };
  for (const auto& c : cases) {
    Server server(TestServer::SmallOptions());
    server.router().Get(c.first, ok);
    if (c.second) server.router().Get(c.second, ok);
    Status st = server.Listen("127.0.0.1:0");
    EXPECT_FALSE(st.ok()) << c.first;
  }
  // Different parameter names at one position of different routes are fine.
  Server server(TestServer::SmallOptions());
  server.router().Get("/a/:x", ok);
  server.router().Get("/a/:y/b", ok);
  EXPECT_TRUE(server.Listen("127.0.0.1:0").ok());
}

}  // namespace
}  // namespace kiv::api

namespace kiv::api {
namespace {

// A 300000-byte file is served as application/octet-stream, with a Content-Disposition naming the
// file. HEAD reports the same Content-Length with an empty body.
TEST(DownloadTest, FilesAreStreamedAsAttachments) {
  kiv::testing::TempDir dir;
  std::string content(300000, 'z');
  std::string path = dir.WriteFile("block.dat.zst", content);
  TestServer server(TestServer::SmallOptions(), [path](ApiRoutes& routes) {
    routes.router.Get("/download", [path](const Request&) {
      auto r = Response::File(path);
      // Response::File returns a result that can fail, and a failure is turned into a Fail
      // response.
      return r.ok() ? std::move(*r) : Response::Fail(r.status());
    });
  });
  ASSERT_TRUE(server.status().ok());
  auto reply = testing::Fetch(server.port(), "GET", "/download");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, content);
  EXPECT_EQ(reply.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(reply.Header("Content-Disposition"), "attachment; filename=\"block.dat.zst\"");
  auto head = testing::Fetch(server.port(), "HEAD", "/download");
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(content.size()));
  EXPECT_TRUE(head.body.empty());
}

}  // namespace
}  // namespace kiv::api
