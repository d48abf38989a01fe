/*
 * Tests for the helpers that read addresses out of the configuration and pick the addresses the
 * host listens on. `extractBootstrapIPv4s` reduces bootstrap entries to bare IPv4 strings.
 * `buildListenAddrStrings` combines those strings with the interface list to choose between a
 * wildcard pair and a narrowed set. A last test reads the real interfaces and expects loopback
 * among them.
 */
#include "p2p/host_addrs.h"

#include <gtest/gtest.h>

#include "p2p/fake_host.h"

namespace kiv::p2p {
namespace {

using testing::RandomPeerId;

// Each entry tests one rule. Only entries that name a usable IPv4 address over TCP with a port
// part get through.
TEST(ExtractBootstrapIPv4s, KeepsIpv4TcpEntriesThatAreNeitherLoopbackNorUnspecified) {
  const std::string id = RandomPeerId().ToString();
  const std::vector<std::string> entries = {
      "  /ip4/10.0.0.5/tcp/4001/p2p/" + id + " ",  // trimmed
      "/ip4/127.0.0.1/tcp/4001/p2p/" + id,         // loopback
      "/ip4/0.0.0.0/tcp/4001/p2p/" + id,           // unspecified
      "/ip4/10.0.0.6/udp/4001/quic",               // not tcp
      "/ip4/10.0.0.7/tcp",                         // four parts only
      "/dns4/boot.example/tcp/4001/p2p/" + id,     // a name, not an address
      "/ip4/::ffff:10.1.2.3/tcp/4001",             // mapped form counts as IPv4
      "/ip4/ 192.168.1.9 /tcp/4001",               // the address part is trimmed
      "/ip4/300.1.1.1/tcp/4001",                   // not an address
  };
  EXPECT_EQ(extractBootstrapIPv4s(entries),
            (std::vector<std::string>{"10.0.0.5", "10.1.2.3", "192.168.1.9"}));
}

TEST(BuildListenAddrStrings, DefaultPairOrNarrowedToInterfacesOnABootstrapNetwork) {
  const std::string id = RandomPeerId().ToString();
  const std::vector<InterfaceAddr> lan = {
      {"127.0.0.1", 8}, {"::1", 128}, {"192.168.1.2", 24}, {"10.0.0.7", 24}, {"10.0.0.7", 24}};
  // `want` is compared in order, so these cases also fix the order: loopback first, then matching
  // interfaces, then the IPv6 wildcard.
  struct Case {
    const char* name;
    int64_t port;
    std::vector<std::string> bootstrap;
    std::vector<InterfaceAddr> interfaces;
    std::vector<std::string> want;
  } cases[] = {
      {"no port, no bootstrap", 0, {}, lan, {"/ip4/0.0.0.0/tcp/0", "/ip6/::/tcp/0"}},
      {"bootstrap on a local /24",
       4001,
       {"/ip4/10.0.0.5/tcp/4001/p2p/" + id},
       lan,
       {"/ip4/127.0.0.1/tcp/4001", "/ip4/10.0.0.7/tcp/4001", "/ip6/::/tcp/4001"}},
      {"loopback bootstrap only",
       4001,
       {"/ip4/127.0.0.1/tcp/4001/p2p/" + id},
       lan,
       {"/ip4/0.0.0.0/tcp/4001", "/ip6/::/tcp/4001"}},
      {"named bootstrap only",
       4001,
       {"/dns4/boot.example/tcp/4001/p2p/" + id},
       lan,
       {"/ip4/0.0.0.0/tcp/4001", "/ip6/::/tcp/4001"}},
      {"bootstrap on no local network",
       4001,
       {"/ip4/8.8.8.8/tcp/4001/p2p/" + id},
       lan,
       {"/ip4/0.0.0.0/tcp/4001", "/ip6/::/tcp/4001"}},
      {"an interface on 127.0.0.1 is not listed twice",
       0,
       {"/ip4/10.0.0.5/tcp/4001/p2p/" + id},
       {{"10.0.0.7", 8}, {"127.0.0.1", 8}},
       {"/ip4/127.0.0.1/tcp/0", "/ip4/10.0.0.7/tcp/0", "/ip6/::/tcp/0"}},
      {"mapped interface address",
       4001,
       {"/ip4/10.0.0.5/tcp/4001/p2p/" + id},
       {{"::ffff:10.0.0.9", 120}},
       {"/ip4/127.0.0.1/tcp/4001", "/ip4/10.0.0.9/tcp/4001", "/ip6/::/tcp/4001"}},
  };
  // A fresh config per case, so no port or bootstrap list leaks from one case into the next.
  for (const Case& c : cases) {
    P2PSyncConfig cfg;
    cfg.ListenPort = c.port;
    cfg.BootstrapNodes = c.bootstrap;
    EXPECT_EQ(buildListenAddrStrings(c.interfaces, cfg), c.want) << c.name;
  }
}

TEST(ListInterfaceAddrs, ReportsLoopback) {
  Result<std::vector<InterfaceAddr>> addrs = ListInterfaceAddrs();
  ASSERT_TRUE(addrs.ok()) << addrs.status().message();
  bool loopback = false;
  // Both the address and the prefix length must match.
  for (const InterfaceAddr& a : *addrs) loopback |= a.ip == "127.0.0.1" && a.prefix_len == 8;
  EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace kiv::p2p
