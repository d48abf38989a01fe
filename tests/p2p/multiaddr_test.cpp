/*
 * Tests multiaddr text parsing, the packed binary form and conversions between them against fixed
 * examples. It also checks the exact error messages for bad text and bad bytes, cutting and
 * joining addresses, and SplitPeerAddr. Case tables pair an input with its expected output, and
 * each failing check names the input it came from.
 */
#include "p2p/libp2p/multiaddr.h"

#include <gtest/gtest.h>

#include "p2p/libp2p/peer_addr.h"

namespace kiv::p2p {
namespace {

// Two distinct peer IDs in text form, used wherever a /p2p/ value must parse.
constexpr char kPeer[] = "12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA";
constexpr char kRelay[] = "QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N";

// A parse failure is recorded as a non-fatal expectation with the parser's message, and an empty
// Multiaddr is returned so the calling test keeps running.
Multiaddr Addr(const std::string& text) {
  auto a = Multiaddr::Parse(text);
  EXPECT_TRUE(a.ok()) << text << ": " << a.status().message();
  return a.ok() ? *a : Multiaddr();
}

// Checks a fixed address against a known packed form in both directions, then the accessors: name
// and text value of the first component, code and raw value bytes of the second.
TEST(MultiaddrTest, PublishedPackedFormBothWays) {
  const Multiaddr a = Addr("/ip4/192.0.2.42/tcp/443");
  EXPECT_EQ(HexEncode(a.ToBytes()), "04c000022a0601bb");
  auto back = Multiaddr::FromBytes(*HexDecode("04c000022a0601bb"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->ToString(), "/ip4/192.0.2.42/tcp/443");
  ASSERT_EQ(a.components().size(), 2u);
  EXPECT_EQ(a.components()[0].name(), "ip4");
  EXPECT_EQ(a.components()[0].ValueText(), "192.0.2.42");
  EXPECT_EQ(a.components()[1].code(), proto::kTcp);
  EXPECT_EQ(HexEncode(a.components()[1].value()), "01bb");
}

TEST(MultiaddrTest, TextAndBinaryRoundTrip) {
  const std::string peer = kPeer;
  const struct {
    std::string text;
    std::string canonical;  // empty: the text itself
  } cases[] = {
      {"/ip6/::/tcp/4001", ""},
      {"/ip6/2604:1380:1000:6000::1/tcp/4001/p2p/" + peer, ""},
      {"/ip6/::ffff:10.0.0.1/udp/0", ""},
      {"/ip6/2001:DB8:0:0:0:0:0:1/tcp/1", "/ip6/2001:db8::1/tcp/1"},
      {"/dns/example.com/tcp/443/tls/ws", ""},
      {"/dns4/a.b/tcp/1", ""},
      {"/dns6/a.b/udp/65535/quic-v1", ""},
      {"/dnsaddr/bootstrap.libp2p.io/p2p/" + std::string(kRelay), ""},
      {"/ipfs/" + peer, "/p2p/" + peer},
      {"/ip4/1.2.3.4/tcp/4001/p2p/" + std::string(kRelay) + "/p2p-circuit/p2p/" + peer, ""},
      {"/ip4/1.2.3.4/tcp/80/", "/ip4/1.2.3.4/tcp/80"},
  };
  for (const auto& c : cases) {
    const Multiaddr a = Addr(c.text);
    // Normalised forms seen here: uppercase IPv6 with zero groups prints compressed and lowercase,
    // /ipfs/ prints as /p2p/, and a trailing slash is dropped.
    const std::string want = c.canonical.empty() ? c.text : c.canonical;
    EXPECT_EQ(a.ToString(), want);
    // Packing then unpacking must give an equal Multiaddr.
    auto from_bytes = Multiaddr::FromBytes(a.ToBytes());
    ASSERT_TRUE(from_bytes.ok()) << c.text << ": " << from_bytes.status().message();
    EXPECT_EQ(*from_bytes, a) << c.text;
  }
}

TEST(MultiaddrTest, ParseErrorsSayWhatIsWrong) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "empty multiaddr"},
      {"ip4/1.2.3.4", "multiaddr must begin with /"},
      {"/ip4/1.2.3.4//tcp/1", "empty protocol name in multiaddr"},
      {"/ip5/1.2.3.4", "unknown protocol \"ip5\""},
      {"/ip4", "protocol ip4 needs a value"},
      {"/ip4/1.2.3.4/tcp", "protocol tcp needs a value"},
      {"/ip4/1.2.3", "invalid value \"1.2.3\" for protocol ip4: not an IPv4 address"},
      {"/ip4/::1", "invalid value \"::1\" for protocol ip4: not an IPv4 address"},
      {"/ip6/1.2.3.4", "invalid value \"1.2.3.4\" for protocol ip6: not an IPv6 address"},
      {"/ip4/1.2.3.4/tcp/65536", "invalid value \"65536\" for protocol tcp: port out of range"},
      {"/ip4/1.2.3.4/tcp/-1", "invalid value \"-1\" for protocol tcp: not a port number"},
      {"/ip4/1.2.3.4/tcp/x", "invalid value \"x\" for protocol tcp: not a port number"},
      {"/p2p/xyz",
       "invalid value \"xyz\" for protocol p2p: invalid peer ID \"xyz\": "
       "multibase: unsupported base 'x'"},
  };
  for (const auto& c : cases) {
    // Every case must fail with exactly this message, including the quoted value and, for p2p, the
    // peer-ID decoder's nested reason.
    auto a = Multiaddr::Parse(c.text);
    ASSERT_FALSE(a.ok()) << c.text;
    EXPECT_EQ(a.status().message(), c.error) << c.text;
  }
}

TEST(MultiaddrTest, BinaryErrors) {
  const struct {
    std::string hex;
    std::string error;
  } cases[] = {
      {"", "empty multiaddr"},
      {"04c00002", "ip4 value runs past the end"},
      {"0601", "tcp value runs past the end"},
      {"e703", "unknown multiaddr protocol code 487"},
      {"a503", "p2p value length: varint truncated"},
      {"a50305", "p2p value runs past the end"},
      {"a50303000200", "invalid p2p value: invalid peer ID: multihash length mismatch"},
      {"350161", ""},  // dns "a": fine
  };
  for (const auto& c : cases) {
    // All but the last case are malformed bytes whose message names the protocol and the fault;
    // the last is well-formed and expects an empty message.
    auto a = Multiaddr::FromBytes(*HexDecode(c.hex));
    EXPECT_EQ(a.status().message(), c.error) << c.hex;
  }
}

TEST(MultiaddrTest, EncapsulateAndDecapsulate) {
  const Multiaddr base = Addr("/ip4/1.2.3.4/tcp/4001");
  const Multiaddr peer = Addr(std::string("/p2p/") + kPeer);
  const Multiaddr full = base.Encapsulate(peer);
  EXPECT_EQ(full.ToString(), std::string("/ip4/1.2.3.4/tcp/4001/p2p/") + kPeer);
  // Decapsulate removes the given address and everything after it, so dropping /tcp/4001 also
  // drops the /p2p/ part that followed it.
  EXPECT_EQ(full.Decapsulate(peer), base);
  EXPECT_EQ(full.Decapsulate(Addr("/tcp/4001")).ToString(), "/ip4/1.2.3.4");
  EXPECT_EQ(full.Decapsulate(Addr("/tcp/4002")), full);  // not present: unchanged
  EXPECT_TRUE(full.Decapsulate(full).empty());
  // The last occurrence is cut.
  EXPECT_EQ(Addr("/ip4/1.1.1.1/tcp/1/ip4/1.1.1.1/tcp/1").Decapsulate(Addr("/tcp/1")).ToString(),
            "/ip4/1.1.1.1/tcp/1/ip4/1.1.1.1");
  // The component's value as text, or nullopt when the protocol is absent.
  EXPECT_EQ(full.ValueForProtocol(proto::kTcp), "4001");
  EXPECT_EQ(full.ValueForProtocol(proto::kUdp), std::nullopt);
}

TEST(PeerAddrTest, SplitsOffTheTrailingPeerId) {
  const std::string relay = std::string("/ip4/1.2.3.4/tcp/4001/p2p/") + kRelay + "/p2p-circuit";
  const struct {
    std::string text;
    std::string peer;
    std::string transport;  // empty: no address
  } cases[] = {
      {std::string("/ip4/1.2.3.4/tcp/4001/p2p/") + kPeer, kPeer, "/ip4/1.2.3.4/tcp/4001"},
      {std::string("/ipfs/") + kPeer, kPeer, ""},
      {relay + "/p2p/" + kPeer, kPeer, relay},
  };
  for (const auto& c : cases) {
    // Only the last /p2p/ component is split off: the relay's own /p2p/ stays inside the transport
    // address, and a lone peer ID yields no addresses.
    auto info = SplitPeerAddr(Addr(c.text));
    ASSERT_TRUE(info.ok()) << c.text << ": " << info.status().message();
    EXPECT_EQ(info->id.ToString(), c.peer);
    if (c.transport.empty()) {
      EXPECT_TRUE(info->addrs.empty());
    } else {
      ASSERT_EQ(info->addrs.size(), 1u);
      EXPECT_EQ(info->addrs[0].ToString(), c.transport);
    }
  }
  // Without a trailing peer ID the result is an error that quotes the address.
  EXPECT_EQ(SplitPeerAddr(Addr("/ip4/10.0.0.5/tcp/4001")).status().message(),
            "multiaddr \"/ip4/10.0.0.5/tcp/4001\" does not end with a /p2p/<peer id> component");
}

}  // namespace
}  // namespace kiv::p2p
