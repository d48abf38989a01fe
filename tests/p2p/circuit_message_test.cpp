// The circuit relay v2 and hole-punching messages round-trip in the field layout of their
// protocols.
#include <gtest/gtest.h>

#include "p2p/libp2p/circuit_message.h"
#include "p2p/libp2p/dcutr_message.h"
#include "p2p/libp2p/hole_punch.h"

namespace kiv::p2p {
namespace {

// Fills every optional part of a STATUS hop message and checks each survives encoding and
// decoding. It then does the same for a stop message that has only a peer and a limit.
TEST(CircuitMessageTest, HopAndStopMessagesRoundTrip) {
  HopMessage hop;
  hop.type = HopMessage::Type::kStatus;
  hop.status = CircuitStatus::kOk;
  // Reservation fields in order: expiry, relay addresses, voucher bytes. The address list is
  // compared whole below, so its order must survive.
  hop.reservation = CircuitReservation{1700000000, {*Multiaddr::Parse("/ip4/1.2.3.4/tcp/4001")},
                                       Bytes{1, 2, 3}};
  hop.limit = CircuitLimit{120, 131072};
  auto h = DecodeHop(EncodeHop(hop));
  ASSERT_TRUE(h.ok()) << h.status().message();
  EXPECT_EQ(h->type, HopMessage::Type::kStatus);
  EXPECT_EQ(h->status, CircuitStatus::kOk);
  ASSERT_TRUE(h->reservation && h->limit);
  EXPECT_EQ(h->reservation->expire, 1700000000u);
  EXPECT_EQ(h->reservation->addrs, hop.reservation->addrs);
  EXPECT_EQ(h->reservation->voucher, (Bytes{1, 2, 3}));
  EXPECT_EQ(h->limit->duration_s, 120u);
  EXPECT_EQ(h->limit->data, 131072u);

  StopMessage stop;
  stop.peer = CircuitPeer{Bytes{0x00, 0x02, 0xaa, 0xbb}, {}};
  stop.limit = CircuitLimit{0, 1024};
  auto s = DecodeStop(EncodeStop(stop));
  ASSERT_TRUE(s.ok());
  // The type is never set above, so kConnect is the default a StopMessage starts with, kept
  // through encoding.
  EXPECT_EQ(s->type, StopMessage::Type::kConnect);
  EXPECT_EQ(s->peer->id, stop.peer->id);
  EXPECT_EQ(s->limit->data, 1024u);
  // A status left unset must stay absent after decoding rather than come back as a default value.
  EXPECT_FALSE(s->status);
}

TEST(CircuitMessageTest, TheWireFormIsTheProtobufOfTheProtocol) {
  // HopMessage {type CONNECT, peer {id 0x01}}: the request a dial through a relay sends.
  HopMessage connect;
  connect.type = HopMessage::Type::kConnect;
  connect.peer = CircuitPeer{Bytes{0x01}, {}};
  // Compares exact bytes, so any change in field numbers, order or nesting inside EncodeHop fails
  // here, not only a mismatch between encoder and decoder.
  EXPECT_EQ(EncodeHop(connect), (Bytes{0x08, 0x01, 0x12, 0x03, 0x0a, 0x01, 0x01}));
  // StopMessage {type STATUS, status OK}.
  const Bytes ok = {0x08, 0x01, 0x20, 0x64};
  auto s = DecodeStop(ok);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->type, StopMessage::Type::kStatus);
  EXPECT_EQ(s->status, CircuitStatus::kOk);
  // Malformed input is refused: decoding reports an error rather than a partial message.
  EXPECT_FALSE(DecodeHop(Bytes{0x12, 0x05, 0x0a}).ok());
}

TEST(HolePunchMessageTest, ConnectAndSyncInTheWireForm) {
  HolePunchMessage connect;
  connect.addrs = {*Multiaddr::Parse("/ip4/1.2.3.4/tcp/4001")};
  const Bytes wire = EncodeHolePunch(connect);
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 3), (Bytes{0x08, 0x64, 0x12}));  // type 100
  auto back = DecodeHolePunch(wire);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->type, HolePunchMessage::Type::kConnect);
  EXPECT_EQ(back->addrs, connect.addrs);
  auto sync = DecodeHolePunch(Bytes{0x08, 0xac, 0x02});  // type 300
  ASSERT_TRUE(sync.ok());
  EXPECT_EQ(sync->type, HolePunchMessage::Type::kSync);
  EXPECT_FALSE(DecodeHolePunch(Bytes{0x08, 0x05}).ok());  // no such type
  EXPECT_FALSE(DecodeHolePunch(Bytes{}).ok());            // no type at all
}

TEST(HolePunchMessageTest, OnlyAFewPlainTcpAddressesAreDialled) {
  std::vector<Multiaddr> offered;
  for (const char* a : {"/ip4/1.2.3.4/tcp/1", "/ip4/0.0.0.0/tcp/2", "/ip4/1.2.3.4/tcp/1",
                        "/ip4/5.6.7.8/tcp/3/p2p/12D3KooWAziWvshXLBp6sEDeupQcMHz6DMTjitHJsDCZYmuZzB1t/p2p-circuit",
                        "/ip6/::1/tcp/4", "/ip4/9.9.9.9/tcp/5"}) {
    offered.push_back(*Multiaddr::Parse(a));
  }
  const std::vector<Multiaddr> want = {*Multiaddr::Parse("/ip4/1.2.3.4/tcp/1"),
                                       *Multiaddr::Parse("/ip6/::1/tcp/4")};
  EXPECT_EQ(PunchableAddrs(offered, 2), want);
  // With room for eight, all three remaining addresses come back.
  EXPECT_EQ(PunchableAddrs(offered, 8).size(), 3u);
}

}  // namespace
}  // namespace kiv::p2p
