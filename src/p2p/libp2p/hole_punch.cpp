/*
 * Performs DCUtR hole punching over relayed connections. Register installs the stream handler and
 * a connection observer that starts Initiate for each inbound connection whose address is relayed.
 * Initiate repeats Round, which sends CONNECT, times the answer, sends SYNC, sleeps half the round
 * trip plus a lag and then dials. Handle is the other side: it reads CONNECT, answers, waits for
 * SYNC and dials at once. OurAddrs offers our plain addresses plus those built from NAT addresses
 * peers observed.
 */
#include "p2p/libp2p/hole_punch.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "p2p/libp2p/autonat_client.h"
#include "p2p/libp2p/connection_upgrade.h"
#include "p2p/libp2p/length_prefixed.h"

namespace kiv::p2p {

namespace asio = boost::asio;

namespace {

using Clock = std::chrono::steady_clock;

// Relayed when any component is p2p-circuit, wherever it sits in the address.
bool IsRelayedAddr(const Multiaddr& addr) {
  for (const MultiaddrComponent& c : addr.components()) {
    if (c.code() == proto::kP2pCircuit) return true;
  }
  return false;
}

// as_tuple turns a cancelled wait into a return rather than an exception.
Awaitable<void> Sleep(Clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

Awaitable<Result<HolePunchMessage>> ReadPunch(PeerStream& s) {
  auto body = co_await ReadLengthPrefixed(s, kMaxDcutrMessageSize);
  if (!body.ok()) co_return body.status();
  co_return DecodeHolePunch(*body);
}

Awaitable<Status> WritePunch(PeerStream& s, HolePunchMessage::Type type,
                             std::vector<Multiaddr> addrs) {
  HolePunchMessage m;
  m.type = type;
  m.addrs = std::move(addrs);
  co_return co_await WriteLengthPrefixed(s, EncodeHolePunch(m));
}

}  // namespace

std::vector<Multiaddr> PunchableAddrs(const std::vector<Multiaddr>& addrs, size_t max) {
  std::vector<Multiaddr> out;
  for (const Multiaddr& a : addrs) {
    // The limit is checked before each input address. One input may expand into several outputs.
    if (out.size() >= max) break;
    // AddrsToVerify keeps exactly plain TCP without wildcards once there is nothing to fill in.
    for (Multiaddr& plain : AddrsToVerify({a}, std::nullopt)) {
      // Duplicates across inputs are dropped, keeping first-seen order.
      if (std::find(out.begin(), out.end(), plain) == out.end()) out.push_back(std::move(plain));
    }
  }
  return out;
}

HolePuncher::HolePuncher(std::shared_ptr<Swarm> swarm, HolePunchOptions options)
    : swarm_(swarm), options_(options) {}

void HolePuncher::Register() {
  auto swarm = swarm_.lock();
  if (!swarm) return;
  // Weak references, so the swarm's handler and observer do not keep the puncher alive. Once it is
  // gone, an arriving stream is simply dropped.
  std::weak_ptr<HolePuncher> weak = weak_from_this();
  swarm->SetStreamHandler(std::string(kDcutrProtocol),
                          [weak](std::unique_ptr<PeerStream> s) -> Awaitable<void> {
                            if (auto self = weak.lock()) co_await self->Handle(std::move(s));
                          });
  auto executor = swarm->executor();
  swarm->AddConnectionObserver([weak, executor](const ConnectionEvent& e, bool connected) {
    // Only the side that accepted the relayed connection initiates, so the two peers never both
    // start a round.
    if (!connected || e.direction != Direction::kInbound || !IsRelayedAddr(e.remote_addr)) return;
    asio::co_spawn(executor,
                   [weak, peer = e.peer]() -> Awaitable<void> {
                     if (auto self = weak.lock()) (void)co_await self->Initiate(peer);
                   },
                   asio::detached);
  });
}

std::vector<Multiaddr> HolePuncher::OurAddrs(Swarm& swarm) const {
  std::vector<Multiaddr> out;
  const auto add = [&](const Multiaddr& a) {
    // Capped at max_addrs and deduplicated. Listen addresses come first, so observed ones fill
    // only what is left.
    if (out.size() < options_.max_addrs && std::find(out.begin(), out.end(), a) == out.end()) {
      out.push_back(a);
    }
  };
  for (const Multiaddr& a : AddrsToVerify(swarm.Addrs(), std::nullopt)) add(a);
  // Where peers on direct connections see us come from is our NAT's address: with our listen
  // port it is where a punched dial reaches us. Over the relayed connection the peer sees
  // only the relay.
  for (const PeerId& other : swarm.ConnectedPeers()) {
    std::optional<PeerRecord> record = swarm.Peer(other);
    // Peers with no observed address, or one seen through a relay, are skipped.
    if (!record || !record->observed_addr || IsRelayedAddr(*record->observed_addr)) continue;
    for (const Multiaddr& a : AddrsToVerify(swarm.Addrs(), record->observed_addr)) add(a);
  }
  return out;
}

Awaitable<Status> HolePuncher::Initiate(PeerId peer) {
  // Holds the puncher alive across the sleeps and rounds.
  auto self = shared_from_this();
  co_await Sleep(options_.identify_wait);
  Status last = Status::Unavailable("hole punch: not tried");
  for (size_t attempt = 0; attempt < options_.attempts; ++attempt) {
    // The swarm and the connection state are checked again on each attempt, since either may
    // change between rounds.
    auto swarm = swarm_.lock();
    if (!swarm || swarm->closed()) co_return Status::Unavailable("swarm closed");
    auto remote = swarm->RemoteAddr(peer);
    if (!remote) co_return Status::Unavailable("hole punch: the relayed connection is gone");
    if (!IsRelayedAddr(*remote)) co_return Status::OK();  // already direct
    last = co_await Round(*swarm, peer);
    if (last.ok()) co_return last;
  }
  // The last round's failure, or "not tried" when attempts is 0.
  co_return last;
}

Awaitable<Status> HolePuncher::Round(Swarm& swarm, const PeerId& peer) {
  std::vector<std::string> protocols = {std::string(kDcutrProtocol)};
  auto stream = co_await swarm.NewStream(peer, std::move(protocols));
  if (!stream.ok()) co_return stream.status();
  PeerStream& s = **stream;
  std::vector<Multiaddr> theirs;
  // Measured from writing CONNECT to reading the answer, one full round trip.
  Clock::duration rtt{};
  auto exchange = [&]() -> Awaitable<Status> {
    const auto sent = Clock::now();
    if (Status w = co_await WritePunch(s, HolePunchMessage::Type::kConnect, OurAddrs(swarm));
        !w.ok()) {
      co_return w;
    }
    auto answer = co_await ReadPunch(s);
    if (!answer.ok()) co_return answer.status();
    if (answer->type != HolePunchMessage::Type::kConnect) {
      co_return Status::Corruption("dcutr: expected CONNECT");
    }
    rtt = Clock::now() - sent;
    theirs = PunchableAddrs(answer->addrs, options_.max_addrs);
    co_return co_await WritePunch(s, HolePunchMessage::Type::kSync, {});
  };
  Status done = co_await WithDeadline(s, options_.step_timeout, exchange(), "dcutr");
  if (!done.ok()) {
    s.Abort();
    co_return done;
  }
  (void)co_await s.CloseWrite();
  // With an 80 ms round trip and the default 100 ms lag, the dial starts 140 ms after SYNC.
  co_await Sleep(rtt / 2 + options_.responder_lag);
  // The side that took the relayed connection answers the security handshake of the direct one.
  Status dialled = co_await swarm.DialDirect(peer, theirs, false);
  s.Abort();  // nothing more is said on it; the relayed connection may now go
  co_return dialled;
}

Awaitable<void> HolePuncher::Handle(std::unique_ptr<PeerStream> stream) {
  auto self = shared_from_this();
  auto swarm = swarm_.lock();
  const PeerId peer = stream->remote_peer();
  // Over a direct connection there is nothing to punch, and one round at a time per peer.
  if (!swarm || !IsRelayedAddr(stream->remote_addr()) || answering_.contains(peer)) {
    stream->Abort();
    co_return;
  }
  answering_.insert(peer);
  PeerStream& s = *stream;
  std::vector<Multiaddr> theirs;
  auto exchange = [&]() -> Awaitable<Status> {
    auto connect = co_await ReadPunch(s);
    if (!connect.ok()) co_return connect.status();
    if (connect->type != HolePunchMessage::Type::kConnect) {
      co_return Status::Corruption("dcutr: expected CONNECT");
    }
    theirs = PunchableAddrs(connect->addrs, options_.max_addrs);
    if (Status w = co_await WritePunch(s, HolePunchMessage::Type::kConnect, OurAddrs(*swarm));
        !w.ok()) {
      co_return w;
    }
    auto sync = co_await ReadPunch(s);
    if (!sync.ok()) co_return sync.status();
    if (sync->type != HolePunchMessage::Type::kSync) co_return Status::Corruption("dcutr: expected SYNC");
    co_return Status::OK();
  };
  Status done = co_await WithDeadline(s, options_.step_timeout, exchange(), "dcutr");
  // The responder dials as soon as SYNC arrives, without delay. A failed dial is not reported.
  if (done.ok()) (void)co_await swarm->DialDirect(peer, theirs);
  s.Abort();
  // Reached on every path after the insert, so the peer can punch again later.
  answering_.erase(peer);
}

}  // namespace kiv::p2p
