// The server's own routes: health, embedded assets and the API documentation.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "api/embedded.h"
#include "api/static_files.h"
#include "http_client.h"
#include "test_server.h"

namespace kiv::api {
namespace {

using testing::Fetch;
using testing::TestServer;

// Reads in binary so the bytes compare exactly with the embedded copies; a file that cannot be
// opened yields an empty string.
std::string SourceFile(const std::string& rel) {
  std::ifstream in(std::string(KIV_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class CoreRoutesTest : public ::testing::Test {
 protected:
  // Asserting here stops each test before any request when the server could not start.
  void SetUp() override { ASSERT_TRUE(server_.status().ok()) << server_.status().message(); }
  uint16_t port() { return server_.port(); }
  TestServer server_;
};

TEST_F(CoreRoutesTest, HealthReportsTheBuildVersion) {
  auto reply = Fetch(port(), "GET", "/health");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply.body, std::string(R"({"status":"ok","version":")") + KIV_VERSION + "\"}");
  // Pins the build's version macro to the value these tests expect.
  EXPECT_EQ(std::string(KIV_VERSION), "2.0.1");
}

TEST_F(CoreRoutesTest, AssetsServeEmbeddedFilesWithTypeAndCaching) {
  auto reply = Fetch(port(), "GET", "/assets/css/site.css");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, SourceFile("web/static/css/site.css"));
  EXPECT_EQ(reply.Header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(reply.Header("Cache-Control"), "public, max-age=3600");
  std::string etag = reply.Header("ETag");
  // The ETag must be present for the conditional request below to mean anything.
  ASSERT_FALSE(etag.empty());

  // A matching If-None-Match answers 304 with an empty body and the same ETag; any other tag gets
  // the full 200.
  auto again = Fetch(port(), "GET", "/assets/css/site.css", {"If-None-Match: " + etag});
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
  EXPECT_EQ(again.Header("ETag"), etag);
  EXPECT_EQ(Fetch(port(), "GET", "/assets/css/site.css", {"If-None-Match: \"other\""}).status, 200);

  // Directory paths, a missing file, and a climb out of assets, plain or percent-encoded, all
  // answer 404.
  for (const char* missing : {"/assets/", "/assets/css", "/assets/css/none.css",
                              "/assets/../swagger/doc.json", "/assets/%2E%2E/swagger/doc.json"}) {
    EXPECT_EQ(Fetch(port(), "GET", missing).status, 404) << missing;
  }
}

TEST(EmbeddedFilesTest, EveryFileBelowWebIsEmbeddedByteForByte) {
  ASSERT_FALSE(EmbeddedWebFiles().empty());
  for (const EmbeddedFile& f : EmbeddedWebFiles()) {
    EXPECT_EQ(f.data, SourceFile("web/" + std::string(f.path))) << f.path;
    // FindWebFile must return a pointer into the same embedded table, so the same entry is found.
    EXPECT_EQ(FindWebFile(f.path), &f);
  }
  EXPECT_EQ(FindWebFile("static/none"), nullptr);
}

// The extension is matched case-insensitively (x.JS). A dot in a directory name is not an
// extension, and unknown or missing extensions fall back to octet-stream.
TEST(ContentTypeTest, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"a/b.css", "text/css; charset=utf-8"},
      {"x.JS", "text/javascript; charset=utf-8"},
      {"logo.png", "image/png"},
      {"p.jpeg", "image/jpeg"},
      {"i.svg", "image/svg+xml"},
      {"f.woff2", "font/woff2"},
      {"doc.json", "application/json; charset=utf-8"},
      {"index.html", "text/html; charset=utf-8"},
      {"noext", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
      {"x.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentTypeOf(c.path), c.type) << c.path;
}

TEST_F(CoreRoutesTest, SwaggerServesAnOpenApi2DocumentOfTheNodesRoutes) {
  auto reply = Fetch(port(), "GET", "/swagger/doc.json");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8");
  rapidjson::Document doc;
  doc.Parse(reply.body.c_str());
  ASSERT_FALSE(doc.HasParseError());
  ASSERT_TRUE(doc.IsObject());
  EXPECT_STREQ(doc["swagger"].GetString(), "2.0");
  EXPECT_STREQ(doc["info"]["version"].GetString(), KIV_VERSION);
  // Without a host member, clients of the document send requests to the host that served it.
  EXPECT_FALSE(doc.HasMember("host")) << "the document must not point at another host";
  const auto& paths = doc["paths"];
  for (const char* path : {"/health",
                           "/api/zorbit/list",
                           "/api/pin/list",
                           "/api/block/list",
                           "/api/mempool/list",
                           "/api/notifcation/list",
                           "/api/pin/{numberOrId}",
                           "/api/pin/ver/{pinid}/{ver}",
                           "/api/pin/path/list",
                           "/api/address/pin/list/{address}",
                           "/api/zorbit/pin/list/{zorbit}",
                           "/api/info/address/{address}",
                           "/api/info/zorbit/{zorbit}",
                           "/api/v1/users/info/zorbit/{zorbit}",
                           "/api/v1/users/info/address/{address}",
                           "/content/{number}",
                           "/stream/{number}",
                           "/debug/count",
                           "/debug/sync",
                           "/api/config/reload",
                           "/api/p2p/status",
                           "/api/p2p/peers",
                           "/api/p2p/presence",
                           "/assets/{filepath}",
                           "/swagger/{any}",
                           "/metrics",
                           "/api/admin/checkpoint",
                           "/api/vyn20/arrival/{pinId}",
                           "/api/vyn20/pending-teleport/{coord}",
                           "/api/vyn20/teleport-tx/{id}",
                           "/api/vyn20/teleport/{pinId}"}) {
    EXPECT_TRUE(paths.HasMember(path)) << path;
  }
  // Every referenced model is defined.
  std::regex ref("\"#/definitions/([A-Za-z]+)\"");
  for (auto it = std::sregex_iterator(reply.body.begin(), reply.body.end(), ref);
       it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(doc["definitions"].HasMember((*it)[1].str().c_str())) << (*it)[1].str();
  }
}

TEST_F(CoreRoutesTest, SwaggerPageIsLocalOnly) {
  auto page = Fetch(port(), "GET", "/swagger/index.html");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("doc.json"), std::string::npos);
  // Matches absolute or scheme-relative URLs with a dotted host name; the page must load only from
  // this node.
  std::regex external(R"((https?:)?//[A-Za-z0-9.-]+\.[A-Za-z]{2,})", std::regex::icase);
  EXPECT_FALSE(std::regex_search(page.body, external)) << "page refers to an outside host";

  // Both bare forms redirect permanently to the index page.
  for (const char* target : {"/swagger", "/swagger/"}) {
    auto redirect = Fetch(port(), "GET", target);
    EXPECT_EQ(redirect.status, 301) << target;
    EXPECT_EQ(redirect.Header("Location"), "/swagger/index.html");
  }
  EXPECT_EQ(Fetch(port(), "GET", "/swagger/none").status, 404);
}

}  // namespace
}  // namespace kiv::api
