// The fake node's wire format, read with a bare socket so that nothing of the client's
// interpretation hides what the node sends.
#include "support/fake_chain_node.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "sample_chain.h"

namespace kiv::testing {
namespace {

struct RawReply {
  std::string head;
  std::string body;
};

// One HTTP/1.1 POST with "Connection: close", read to the end.
RawReply Post(uint16_t port, const std::string& authorization, const std::string& body) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return {};
  }
  std::string req = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!authorization.empty()) req += "Authorization: " + authorization + "\r\n";
  req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
  EXPECT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  close(fd);
  size_t split = all.find("\r\n\r\n");
  if (split == std::string::npos) return {all, ""};
  return {all.substr(0, split), all.substr(split + 4)};
}

class FakeNodeWireTest : public ::testing::Test {
 protected:
  FakeNodeWireTest() {
    node_.AddBlock(SampleBlock(0));
    node_.AddBlock(SampleBlock(1));
  }
  RawReply Call(const std::string& body) {
    return Post(node_.port(), "Basic " + Base64Encode(std::string("kivuser:kivpass")), body);
  }
  FakeChainNode node_;
};

TEST_F(FakeNodeWireTest, AnswersInJsonRpcEnvelopes) {
  RawReply ok = Call(R"({"jsonrpc":"1.0","id":7,"method":"getblockcount","params":[]})");
  EXPECT_EQ(ok.head.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(ok.head.find("Content-Type: application/json"), std::string::npos);
  EXPECT_EQ(ok.body, "{\"result\":1,\"error\":null,\"id\":7}\n");

  RawReply err = Call(R"({"id":"x","method":"getblockhash","params":[9]})");
  EXPECT_EQ(err.head.substr(0, 12), "HTTP/1.1 500");
  EXPECT_EQ(err.body,
            "{\"result\":null,\"error\":{\"code\":-8,\"message\":\"Block height out of range\"},"
            "\"id\":\"x\"}\n");

  RawReply unknown = Call(R"({"id":1,"method":"stop"})");
  EXPECT_EQ(unknown.head.substr(0, 12), "HTTP/1.1 404");
  EXPECT_NE(unknown.body.find("\"code\":-32601"), std::string::npos);

  RawReply garbage = Call("{not json");
  EXPECT_EQ(garbage.head.substr(0, 12), "HTTP/1.1 500");
  EXPECT_NE(garbage.body.find("\"code\":-32700"), std::string::npos);
  EXPECT_EQ(node_.CallCount("getblockcount"), 1);
  EXPECT_EQ(node_.CallCount("getblockhash"), 1);
}

TEST_F(FakeNodeWireTest, VerbosityAsNumberOrBoolean) {
  const std::string hash = SampleBlock(1).hash;
  for (const char* level : {"1", "true"}) {
    RawReply r = Call(R"({"id":1,"method":"getblock","params":[")" + hash + "\"," + level + "]}");
    EXPECT_NE(r.body.find("\"previousblockhash\":\"" + SampleBlock(0).hash + "\""),
              std::string::npos)
        << r.body;
  }
  for (const char* level : {"0", "false"}) {
    RawReply r = Call(R"({"id":1,"method":"getblock","params":[")" + hash + "\"," + level + "]}");
    EXPECT_EQ(r.body, "{\"result\":\"" + SampleBlock(1).hex + "\",\"error\":null,\"id\":1}\n");
  }
  RawReply tx = Call(R"({"id":1,"method":"getrawtransaction","params":[")" +
                     SampleBlock(1).txs[1].txid + "\",true]}");
  EXPECT_NE(tx.body.find("\"value\":0.29000000,"), std::string::npos) << tx.body;
}

TEST_F(FakeNodeWireTest, WrongOrMissingCredentialsGet401) {
  for (const std::string& auth :
       {std::string(), "Basic " + Base64Encode(std::string("kivuser:wrong"))}) {
    RawReply r = Post(node_.port(), auth, R"({"id":1,"method":"getblockcount"})");
    EXPECT_EQ(r.head.substr(0, 12), "HTTP/1.1 401");
    EXPECT_NE(r.head.find("WWW-Authenticate: Basic realm=\"jsonrpc\""), std::string::npos);
    EXPECT_EQ(r.body, "");
  }
  EXPECT_EQ(node_.AuthFailures(), 2);
  EXPECT_EQ(node_.TotalCalls(), 0);
}

TEST_F(FakeNodeWireTest, ReorganisationReplacesTheTip) {
  node_.PopBlock();
  EXPECT_EQ(node_.TipHeight(), 0);
  RawReply gone = Call(R"({"id":1,"method":"getrawtransaction","params":[")" +
                       SampleBlock(1).txs[1].txid + "\"]}");
  EXPECT_NE(gone.body.find("\"code\":-5"), std::string::npos);
  FakeBlock other = SampleBlock(1);
  other.hash = SampleHash("other block 1");
  node_.AddBlock(other);
  RawReply best = Call(R"({"id":1,"method":"getbestblockhash"})");
  EXPECT_NE(best.body.find(other.hash), std::string::npos);
}

}  // namespace
}  // namespace kiv::testing
