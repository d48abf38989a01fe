#include "rpc/endpoint.h"

#include <gtest/gtest.h>

namespace kiv::rpc {
namespace {

TEST(EndpointTest, ParsesHostSettings) {
  struct Case {
    std::string text;
    bool disable_tls;
    bool tls;
    std::string host;
    uint16_t port;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:8332", true, false, "127.0.0.1", 8332, "/"},
      {"127.0.0.1:8332", false, true, "127.0.0.1", 8332, "/"},
      {" node.example:22555 ", true, false, "node.example", 22555, "/"},
      {"node.example", true, false, "node.example", 80, "/"},
      {"node.example", false, true, "node.example", 443, "/"},
      {"[::1]:18443", true, false, "::1", 18443, "/"},
      {"[::1]", false, true, "::1", 443, "/"},
      {"http://node:8332", false, false, "node", 8332, "/"},
      {"HTTPS://node:8332/wallet/w1", true, true, "node", 8332, "/wallet/w1"},
      {"node:8332/wallet/", true, false, "node", 8332, "/wallet/"},
  };
  for (const Case& k : cases) {
    Result<Endpoint> ep = ParseEndpoint(k.text, k.disable_tls);
    ASSERT_TRUE(ep.ok()) << k.text << ": " << ep.status().message();
    EXPECT_EQ(ep->tls, k.tls) << k.text;
    EXPECT_EQ(ep->host, k.host) << k.text;
    EXPECT_EQ(ep->port, k.port) << k.text;
    EXPECT_EQ(ep->target, k.target) << k.text;
  }
  EXPECT_EQ(ParseEndpoint("[::1]:18443", true)->Authority(), "[::1]:18443");
  EXPECT_EQ(ParseEndpoint("node", true)->Authority(), "node:80");
}

TEST(EndpointTest, RejectsMalformedSettings) {
  for (const char* text : {"", "   ", ":8332", "node:", "node:0", "node:65536", "node:abc",
                           "ftp://node:21", "::1:8332", "[::1", "[::1]x", "[::1]:"}) {
    Result<Endpoint> ep = ParseEndpoint(text, true);
    EXPECT_FALSE(ep.ok()) << text;
    EXPECT_EQ(ep.status().code(), StatusCode::kInvalidArgument) << text;
  }
}

TEST(EndpointTest, CredentialsInTheHostAreRefusedWithoutRepeatingThem) {
  Result<Endpoint> ep = ParseEndpoint("http://user:hunter22@node:8332", true);
  ASSERT_FALSE(ep.ok());
  EXPECT_EQ(ep.status().message(),
            "rpcHost: must not carry credentials; set rpcUser and rpcPass instead");
}

}  // namespace
}  // namespace kiv::rpc
