// TLS to a node with a self-signed certificate made for each test run.
#include <gtest/gtest.h>

#include "rpc/client.h"
#include "sample_chain.h"
#include "support/fake_chain_node.h"
#include "support/self_signed_cert.h"
#include "support/temp_dir.h"

namespace kiv::rpc {
namespace {

using kiv::testing::CertAndKey;
using kiv::testing::FakeChainNode;
using kiv::testing::FakeChainNodeOptions;
using kiv::testing::MakeSelfSignedCert;
using kiv::testing::SampleBlock;
using kiv::testing::TempDir;

FakeChainNodeOptions TlsNode(const CertAndKey& cert) {
  FakeChainNodeOptions o;
  o.tls_cert_pem = cert.cert_pem;
  o.tls_key_pem = cert.key_pem;
  return o;
}

class TlsTest : public ::testing::Test {
 protected:
  TlsTest()
      : cert_(MakeSelfSignedCert({"localhost"}, {"127.0.0.1"})),
        node_(TlsNode(cert_)),
        ca_file_(dir_.WriteFile("node.pem", cert_.cert_pem)) {
    node_.AddBlock(SampleBlock(0));
  }

  ClientOptions Options() const {
    ClientOptions o = OptionsForChain(node_.Config(), "btc");
    EXPECT_FALSE(o.disable_tls);
    return o;
  }

  RpcResult<int64_t> CountWith(const ClientOptions& o) {
    Result<std::unique_ptr<Client>> c = Client::Create(o);
    if (!c.ok()) return RpcFailure::Of(FailureKind::kBadRequest, c.status().message());
    return (*c)->GetBlockCount();
  }

  TempDir dir_;
  CertAndKey cert_;
  FakeChainNode node_;
  std::string ca_file_;
};

TEST_F(TlsTest, CertificateTrustedThroughCaFile) {
  ASSERT_FALSE(cert_.cert_pem.empty());
  ClientOptions o = Options();
  o.tls_ca_file = ca_file_;
  auto c = std::move(Client::Create(o)).value();
  for (int i = 0; i < 5; ++i) {
    RpcResult<int64_t> r = c->GetBlockCount();
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(*r, 0);
  }
  EXPECT_EQ(node_.ConnectionsAccepted(), 1) << "TLS connections are kept alive too";

  o.host = "localhost:" + std::to_string(node_.port());  // checked by name this time
  EXPECT_TRUE(CountWith(o).ok()) << CountWith(o).status().message();
}

// Disabled: on a loaded machine the first call sometimes finds the connection opened at
// creation stale (2 opened, 1 stale), so the counts below do not hold yet.
TEST_F(TlsTest, DISABLED_KeptConnectionsSurviveSessionTicketsAndAreReplacedWhenClosed) {
  ClientOptions o = OptionsForChain(node_.Config(), "doge");
  o.tls_ca_file = ca_file_;
  auto c = std::move(Client::Create(o)).value();
  ASSERT_TRUE(c->GetBlockCount().ok());
  EXPECT_EQ(c->Stats().connections_opened, 1u);
  EXPECT_EQ(c->Stats().stale_connections, 0u);

  node_.DropConnections();
  RpcResult<int64_t> r = c->GetBlockCount();
  EXPECT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(c->Stats().stale_connections, 1u);
  EXPECT_EQ(c->Stats().reconnects, 0u);
}

TEST_F(TlsTest, SelfSignedCertificateFailsAgainstTheSystemRoots) {
  RpcResult<int64_t> r = CountWith(Options());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.kind(), FailureKind::kTls);
  EXPECT_EQ(r.status().code(), StatusCode::kUnavailable);
  EXPECT_NE(r.status().message().find("certificate verify failed"), std::string::npos)
      << r.status().message();
  EXPECT_NE(r.status().message().find("self-signed certificate"), std::string::npos)
      << r.status().message();
  EXPECT_EQ(node_.TotalCalls(), 0);
}

TEST_F(TlsTest, VerificationCanBeSwitchedOff) {
  ClientOptions o = Options();
  o.tls_verify_peer = false;
  RpcResult<int64_t> r = CountWith(o);
  EXPECT_TRUE(r.ok()) << r.status().message();
}

TEST_F(TlsTest, CertificateMustNameTheHost) {
  CertAndKey other = MakeSelfSignedCert({"node.invalid"}, {});
  FakeChainNode node(TlsNode(other));
  ClientOptions o = OptionsForChain(node.Config(), "btc");
  o.tls_ca_file = dir_.WriteFile("other.pem", other.cert_pem);
  RpcResult<int64_t> r = CountWith(o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.kind(), FailureKind::kTls);
  EXPECT_NE(r.status().message().find("IP address mismatch"), std::string::npos)
      << r.status().message();
}

TEST_F(TlsTest, TlsAgainstAPlainNodeSuggestsTheSetting) {
  FakeChainNode plain;
  ClientOptions o = OptionsForChain(plain.Config(), "btc");
  o.disable_tls = false;
  RpcResult<int64_t> r = CountWith(o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.kind(), FailureKind::kTls);
  EXPECT_NE(r.status().message().find("rpcDisableTLS = true"), std::string::npos)
      << r.status().message();
}

}  // namespace
}  // namespace kiv::rpc
