/*
 * Tests for the announce side of host setup. `buildAnnounceAddrs` checks every configured announce
 * entry against the listen port. The factory from `MakeAnnounceAddrFactory` replaces the host's
 * own addresses with the announced ones. `NATOptions` turns the relay flag and bootstrap list into
 * NAT and relay settings.
 */
#include "p2p/host_announce.h"

#include <gtest/gtest.h>

#include "p2p/fake_host.h"
#include "p2p/host_nat.h"

namespace kiv::p2p {
namespace {

// Turns addresses into their text form so the expectations can be written as plain strings.
std::vector<std::string> Texts(const std::vector<Multiaddr>& addrs) {
  std::vector<std::string> out;
  for (const auto& a : addrs) out.push_back(a.ToString());
  return out;
}

// Failure cases compare only a prefix of the message, because some messages end with parser detail
// the test does not pin down.
TEST(BuildAnnounceAddrs, ValidatesEveryEntryAgainstTheListenPort) {
  // A case expects success when `error` is empty, and otherwise expects a message starting with
  // `error`.
  struct Case {
    const char* name;
    int64_t port;
    std::vector<std::string> entries;
    std::vector<std::string> want;  // when no error
    std::string error;              // prefix of the error text
  } cases[] = {
      {"none", 0, {}, {}, ""},
      {"needs a port",
       0,
       {"/ip4/1.2.3.4/tcp/4001"},
       {},
       "p2p_announce_addrs requires p2p_listen_port > 0"},
      {"blank entries count as configured",
       0,
       {"   "},
       {},
       "p2p_announce_addrs requires p2p_listen_port > 0"},
      {"blank entries skipped, order kept",
       4001,
       {" /ip4/1.2.3.4/tcp/4001 ", "   ", "/dns4/node.example/tcp/4001"},
       {"/ip4/1.2.3.4/tcp/4001", "/dns4/node.example/tcp/4001"},
       ""},
      {"wrong port",
       4001,
       {"/ip4/1.2.3.4/tcp/4002"},
       {},
       "announce addr \"/ip4/1.2.3.4/tcp/4002\" must use tcp port 4001"},
      {"no tcp",
       4001,
       {"/ip4/1.2.3.4/udp/4001"},
       {},
       "announce addr \"/ip4/1.2.3.4/udp/4001\" must include tcp port: "},
      {"not a multiaddress",
       4001,
       {"1.2.3.4:4001"},
       {},
       "invalid announce addr \"1.2.3.4:4001\": "},
      {"first failure wins",
       4001,
       {"/ip4/1.2.3.4/tcp/4001", "/ip4/1.2.3.4/tcp/1", "bad"},
       {},
       "announce addr \"/ip4/1.2.3.4/tcp/1\" must use tcp port 4001"},
  };
  // Each case sets only the port and the announce list, so the rest of the config is at its
  // defaults.
  for (const Case& c : cases) {
    P2PSyncConfig cfg;
    cfg.ListenPort = c.port;
    cfg.AnnounceAddrs = c.entries;
    Result<std::vector<Multiaddr>> got = buildAnnounceAddrs(cfg);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.status().message();
      EXPECT_EQ(Texts(*got), c.want) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      // Compares the first `c.error.size()` characters. With "first failure wins", the later "bad"
      // entry is never reached, so its message cannot appear.
      EXPECT_EQ(got.status().message().substr(0, c.error.size()), c.error) << c.name;
    }
  }
}

// Whatever the host passes in, the factory returns exactly the configured announce list.
TEST(AnnounceAddrFactory, IgnoresTheHostsOwnAddresses) {
  auto announce = *Multiaddr::Parse("/ip4/1.2.3.4/tcp/4001");
  AddrFactory factory = MakeAnnounceAddrFactory({announce});
  EXPECT_EQ(Texts(factory({*Multiaddr::Parse("/ip4/10.0.0.7/tcp/4001")})),
            (std::vector<std::string>{"/ip4/1.2.3.4/tcp/4001"}));
  // An empty input still yields the announce address, so announcing does not depend on the host
  // having bound yet.
  EXPECT_EQ(Texts(factory({})), (std::vector<std::string>{"/ip4/1.2.3.4/tcp/4001"}));
}

// Only bootstrap entries that carry "/p2p/<id>" can become static relays, and only when relaying
// is enabled.
TEST(NATOptions, RelaysOnlyFromFullBootstrapPeerAddresses) {
  const PeerId relay = testing::RandomPeerId();
  struct Case {
    const char* name;
    bool enable_relay;
    std::vector<std::string> bootstrap;
    size_t want_relays;
  } cases[] = {
      {"relay off", false, {"/ip4/1.2.3.4/tcp/4001/p2p/" + relay.ToString()}, 0},
      {"entries without /p2p", true, {"/ip4/1.2.3.4/tcp/4001", "/dns4/x.example/tcp/1", "junk"}, 0},
      {"one full peer address",
       true,
       {"/ip4/1.2.3.4/tcp/4001", "/ip4/1.2.3.4/tcp/4001/p2p/" + relay.ToString()},
       1},
  };
  for (const Case& c : cases) {
    P2PSyncConfig cfg;
    cfg.EnableRelay = c.enable_relay;
    cfg.BootstrapNodes = c.bootstrap;
    // AutoNAT service and hole punching are expected on in every case, whether or not relaying is
    // on.
    NATOptionSet opts = NATOptions(cfg);
    EXPECT_TRUE(opts.autonat_service) << c.name;
    EXPECT_TRUE(opts.hole_punching) << c.name;
    ASSERT_EQ(opts.static_relays.size(), c.want_relays) << c.name;
    // `auto_relay` follows from there being at least one static relay, not from `EnableRelay`
    // alone.
    EXPECT_EQ(opts.auto_relay, c.want_relays > 0) << c.name;
    if (c.want_relays == 1) {
      EXPECT_EQ(opts.static_relays[0].id, relay);
      // The "/p2p" part is split off: the relay keeps the peer ID separately and the transport
      // address without it.
      EXPECT_EQ(Texts(opts.static_relays[0].addrs),
                (std::vector<std::string>{"/ip4/1.2.3.4/tcp/4001"}));
    }
  }
}

}  // namespace
}  // namespace kiv::p2p
