/*
 * Runs a libp2p host over TCP, Noise and Yamux on one executor: it binds listeners, accepts and
 * dials raw connections, upgrades them, and files each finished connection under its peer in
 * conns_. AddConnection is the single entry point for a finished connection. It starts the
 * session, picks which duplicate to drain, and spawns Watch, AcceptStreams and, for kept
 * connections, RunIdentify. Watch later removes the connection and announces its end. Inbound
 * streams are matched against handlers_ in ServeStream, while outbound ones go through NewStream,
 * then Connect, then DialPeer, then DialAddr. Close sets closed_, which every coroutine checks
 * after each await, and it aborts raw streams, sessions and pending dials.
 */
#include "p2p/libp2p/swarm.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "p2p/libp2p/identify.h"
#include "p2p/libp2p/key_codec.h"
#include "p2p/libp2p/ping.h"
#include "p2p/libp2p/swarm_streams.h"
#include "p2p/libp2p/tcp_multiaddr.h"
#include "p2p/libp2p/tcp_stream.h"

namespace kiv::p2p {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Completion token that yields (error_code, result) tuples instead of throwing, so failures are
// checked by hand.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// True if any component is /p2p-circuit, wherever it sits in the address.
bool IsRelayed(const Multiaddr& addr) {
  for (const MultiaddrComponent& c : addr.components()) {
    if (c.code() == proto::kP2pCircuit) return true;
  }
  return false;
}

// The relay of a circuit address: what stands before /p2p-circuit, which must end in the
// relay's /p2p.
Result<PeerAddrInfo> CircuitRelay(const Multiaddr& addr) {
  // Everything before the first /p2p-circuit is kept. For example,
  // /ip4/…/tcp/…/p2p/R/p2p-circuit/p2p/T gives /ip4/…/tcp/…/p2p/R, which SplitPeerAddr turns into
  // relay R and its address.
  Multiaddr relay = addr.DecapsulateCode(proto::kP2pCircuit);
  auto info = SplitPeerAddr(relay);
  if (!info.ok()) return Status::InvalidArgument("circuit address " + addr.ToString() +
                                                 " does not name its relay");
  return info;
}

// Waits on a one-off timer; the tuple token means a cancelled wait returns quietly instead of
// throwing.
Awaitable<void> Sleep(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(kNoThrow);
}

}  // namespace

// One upgraded connection to a peer, shared by the coroutines that watch it, serve its streams and
// run Identify on it.
struct Swarm::Connection {
  // Assigned from next_connection_id_, which starts at 1 and only grows.
  uint64_t id = 0;
  PeerId peer;
  Multiaddr remote_addr;
  Direction direction = Direction::kOutbound;
  std::unique_ptr<YamuxSession> session;
  // A second connection to a peer that already has one: no new streams go on it, and it
  // closes once its streams are done.
  bool draining = false;
  bool relayed = false;  // over a circuit relay: limited, and given up for a direct one
  // Observers heard of it opening (a connection that loses to an older one at once is never
  // announced, so neither is its end).
  bool announced = false;
};

// Shared by every Connect call for the same peer while one dial is under way.
struct Swarm::PendingDial {
  // The timer never expires by itself; cancelling it is the only thing that wakes waiters.
  explicit PendingDial(asio::any_io_executor ex)
      : done(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer done;  // cancelled when the dial ends
  bool finished = false;
  // Holds the dial's outcome, which is handed to waiters once finished is true.
  Status result;
};

// Each spawned coroutine's factory captures a shared_ptr to the swarm, so the swarm outlives every
// coroutine it starts.
template <typename F>
void Swarm::Spawn(F coroutine_factory) {
  // The factory is kept in the spawned coroutine's frame, and with it the swarm it holds.
  asio::co_spawn(executor_, std::move(coroutine_factory), asio::detached);
}

// closed_signal_ waits until time_point::max, so it completes only when Close cancels it.
Swarm::Swarm(asio::any_io_executor executor, SwarmOptions options)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      id_(PeerId::FromPublicKey(options_.identity.public_key())),
      raw_streams_(std::make_shared<ListedStream::List>()),
      closed_signal_(executor_, asio::steady_timer::time_point::max()),
      backoff_(options_.dial_backoff_base, options_.dial_backoff_max) {}

// Uses new because the constructor is private; shared ownership must exist before RegisterBuiltins
// calls weak_from_this.
Result<std::shared_ptr<Swarm>> Swarm::Create(asio::any_io_executor executor, SwarmOptions options) {
  std::shared_ptr<Swarm> swarm(new Swarm(std::move(executor), std::move(options)));
  for (const Multiaddr& addr : swarm->options_.listen_addrs) {
    Status s = swarm->Listen(addr);
    // One address that cannot be bound fails the whole Create, and the listeners already opened
    // are closed first.
    if (!s.ok()) {
      swarm->Close();
      return s;
    }
  }
  swarm->RegisterBuiltins();
  // Accept loops start only after the built-in handlers exist, so no early inbound stream finds
  // Identify or Ping missing.
  for (auto& acceptor : swarm->acceptors_) {
    tcp::acceptor* a = acceptor.get();
    swarm->Spawn([self = swarm, a]() { return self->AcceptLoop(*a); });
  }
  return swarm;
}

Swarm::~Swarm() {
  Close();
}

// Binds one /ip4 or /ip6 TCP address and records the bound endpoint, which carries the real port
// when port 0 was asked for.
Status Swarm::Listen(const Multiaddr& addr) {
  auto endpoint = MultiaddrToEndpoint(addr);
  if (!endpoint.ok()) return endpoint.status().Wrap("listen");
  boost::system::error_code ec;
  // Port 0 skips the probe, because the kernel then picks a port nobody else holds.
  if (endpoint->port() != 0) {
    // SO_REUSEPORT below would let a second node share a port another one listens on: a
    // plain bind first still refuses that.
    tcp::acceptor probe(executor_);
    probe.open(endpoint->protocol(), ec);
    if (!ec && endpoint->address().is_v6()) probe.set_option(asio::ip::v6_only(true), ec);
    if (!ec) probe.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) probe.bind(*endpoint, ec);
    // The probe socket closes at the end of this block, which frees the port before the real
    // acceptor binds to it.
    if (ec) return Status::IOError("listen on " + addr.ToString() + ": " + ec.message());
  }
  auto acceptor = std::make_unique<tcp::acceptor>(executor_);
  acceptor->open(endpoint->protocol(), ec);
  // An /ip6 wildcard takes IPv6 only, so an /ip4 wildcard on the same port can be bound too.
  if (!ec && endpoint->address().is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  // Hole punching dials leave from this port while we listen on it.
  if (!ec) acceptor->set_option(ReusePort(true), ec);
  if (!ec) acceptor->bind(*endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Status::IOError("listen on " + addr.ToString() + ": " + ec.message());
  // local_endpoint is used rather than addr, so a requested port 0 is recorded as the port
  // actually bound.
  listen_addrs_.push_back(EndpointToMultiaddr(acceptor->local_endpoint()));
  acceptors_.push_back(std::move(acceptor));
  return Status::OK();
}

// Identify handlers hold only a weak pointer: handlers_ belongs to the swarm, so a strong capture
// would keep the swarm alive through its own member.
void Swarm::RegisterBuiltins() {
  std::weak_ptr<Swarm> weak = weak_from_this();
  handlers_[std::string(kIdentifyProtocol)] =
      [weak](ConnectionPtr c, std::unique_ptr<PeerStream> s) -> Awaitable<void> {
    if (auto self = weak.lock()) co_await self->AnswerIdentify(std::move(c), std::move(s));
  };
  handlers_[std::string(kIdentifyPushProtocol)] =
      [weak](ConnectionPtr c, std::unique_ptr<PeerStream> s) -> Awaitable<void> {
    if (auto self = weak.lock()) co_await self->TakeIdentify(std::move(c), *s, true);
  };
  // Ping needs nothing from the swarm, so it captures nothing.
  handlers_[std::string(kPingProtocol)] = [](ConnectionPtr,
                                             std::unique_ptr<PeerStream> s) -> Awaitable<void> {
    co_await ServePing(*s);
  };
}

// An address_factory replaces the whole answer, extra addresses included. Otherwise listen
// addresses come first and each extra address is added once, with duplicates across sources
// dropped.
std::vector<Multiaddr> Swarm::Addrs() const {
  if (options_.address_factory) return options_.address_factory(listen_addrs_);
  std::vector<Multiaddr> out = listen_addrs_;
  for (const auto& [source, addrs] : extra_addrs_) {
    for (const Multiaddr& a : addrs) {
      if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    }
  }
  return out;
}

// An empty list removes the source's entry rather than storing an empty one.
void Swarm::SetExtraAddrs(const std::string& source, std::vector<Multiaddr> addrs) {
  if (addrs.empty()) {
    extra_addrs_.erase(source);
  } else {
    extra_addrs_[source] = std::move(addrs);
  }
}

// --- connections -------------------------------------------------------------------------

Swarm::ConnectionPtr Swarm::LiveConnection(const PeerId& peer) const {
  // Returns the first connection in insertion order that is neither draining nor closed; draining
  // duplicates and aborted connections stay listed until Watch removes them.
  auto it = conns_.find(peer);
  if (it == conns_.end()) return nullptr;
  for (const ConnectionPtr& c : it->second) {
    if (!c->draining && !c->session->closed()) return c;
  }
  return nullptr;
}

bool Swarm::IsConnected(const PeerId& peer) const {
  return LiveConnection(peer) != nullptr;
}

std::vector<PeerId> Swarm::ConnectedPeers() const {
  std::vector<PeerId> out;
  for (const auto& [peer, list] : conns_) {
    if (LiveConnection(peer)) out.push_back(peer);
  }
  return out;
}

// Counts draining and closing connections as well, so they still count toward max_connections
// until Watch removes them.
size_t Swarm::NumConnections() const {
  size_t n = 0;
  for (const auto& [peer, list] : conns_) n += list.size();
  return n;
}

size_t Swarm::NumStreams() const {
  size_t n = 0;
  for (const auto& [peer, list] : conns_) {
    for (const ConnectionPtr& c : list) n += c->session->num_streams();
  }
  return n;
}

void Swarm::AddConnectionObserver(ConnectionObserver observer) {
  observers_.push_back(std::move(observer));
}

// Does nothing after Close, so observers hear nothing once the swarm is shut.
void Swarm::Notify(const Connection& conn, bool connected) {
  if (closed_) return;
  const ConnectionEvent event{conn.peer, conn.remote_addr, conn.direction};
  // Observers may add observers; the ones present now are the ones told.
  const auto observers = observers_;
  for (const auto& observer : observers) observer(event, connected);
}

void Swarm::AddAddrs(const PeerId& peer, const std::vector<Multiaddr>& addrs) {
  std::vector<Multiaddr> plain;
  for (const Multiaddr& a : addrs) {
    // Only a trailing /p2p names the peer; the one inside a circuit address is its relay's.
    const bool named = !a.empty() && a.components().back().code() == proto::kP2p;
    plain.push_back(named ? a.DecapsulateCode(proto::kP2p) : a);
  }
  store_.AddAddrs(peer, plain);
}

// Runs checks in a fixed order: closed, self, already connected, then joining a running dial, then
// backoff. The backoff check comes after the join so callers waiting on a dial are not turned
// away.
Awaitable<Status> Swarm::Connect(const PeerAddrInfo& info) {
  if (closed_) co_return Status::Unavailable("swarm closed");
  if (info.id == id_) co_return Status::InvalidArgument("dial: that is our own peer ID");
  if (IsConnected(info.id)) co_return Status::OK();
  AddAddrs(info.id, info.addrs);
  // Holds the swarm alive across the awaits below.
  auto self = shared_from_this();
  if (auto it = dials_.find(info.id); it != dials_.end()) {
    // One dial per peer: later callers wait for the one under way.
    auto pending = it->second;
    // A waiter that arrives after finished is set reads the result directly instead of waiting on
    // a timer that was already cancelled.
    if (!pending->finished) co_await pending->done.async_wait(kNoThrow);
    co_return pending->result;
  }
  if (auto wait = backoff_.Remaining(info.id, DialBackoff::Clock::now())) {
    co_return Status::Unavailable("dial " + info.id.ToString() + ": backing off for another " +
                                  std::to_string(wait->count()) + " ms");
  }
  auto pending = std::make_shared<PendingDial>(executor_);
  dials_[info.id] = pending;
  // The dial races Close; whichever side completes first cancels the other. Index 0 is DialPeer's
  // Status and index 1 is the closed signal.
  auto outcome = co_await (DialPeer(info.id) || closed_signal_.async_wait(kNoThrow));
  Status s = outcome.index() == 0 ? std::get<0>(std::move(outcome))
                                  : Status::Unavailable("dial: swarm closed");
  // The entry is removed before waiters wake, so the next Connect after this one starts a fresh
  // dial.
  dials_.erase(info.id);
  if (s.ok()) {
    backoff_.Clear(info.id);
  } else if (!closed_ && !s.IsNotFound()) {  // no address: nothing was dialled
    backoff_.RecordFailure(info.id, DialBackoff::Clock::now());
  }
  pending->result = s;
  pending->finished = true;
  // Cancelling the timer wakes every waiter, and each one then returns pending->result.
  pending->done.cancel();
  co_return s;
}

// Bypasses dials_ and backoff. It tries the addresses in order, skips circuit addresses, and stops
// as soon as any direct connection to the peer exists, whether made here or by the peer dialling
// us.
Awaitable<Status> Swarm::DialDirect(const PeerId& peer, const std::vector<Multiaddr>& addrs,
                                    bool initiator) {
  auto self = shared_from_this();
  // Stays as it is if every address is relayed or the list is empty; otherwise it holds the last
  // failure's message only.
  std::string errors = "no direct address";
  for (const Multiaddr& addr : addrs) {
    if (closed_) co_return Status::Unavailable("swarm closed");
    if (IsRelayed(addr)) continue;
    if (ConnectionPtr c = LiveConnection(peer); c && !c->relayed) co_return Status::OK();
    if (NumConnections() >= options_.max_connections) {
      co_return Status::Unavailable("direct dial: the connection limit is reached");
    }
    auto conn = co_await PunchAddr(peer, addr, initiator);
    if (conn.ok()) {
      AddConnection(*conn);
      co_return Status::OK();
    }
    errors = conn.status().message();
  }
  // The peer may have punched through to us while our attempts failed.
  if (ConnectionPtr c = LiveConnection(peer); c && !c->relayed) co_return Status::OK();
  co_return Status::Unavailable("direct dial " + peer.ToString() + ": " + errors);
}

std::optional<Multiaddr> Swarm::RemoteAddr(const PeerId& peer) const {
  ConnectionPtr c = LiveConnection(peer);
  if (!c) return std::nullopt;
  return c->remote_addr;
}

// Tries stored addresses in order and keeps the first success. Failures are joined, as in "dial P:
// a1: m1; a2: m2", and the last failure's code becomes the result's code.
Awaitable<Status> Swarm::DialPeer(const PeerId& peer) {
  const std::vector<Multiaddr> addrs = store_.Addrs(peer);
  if (addrs.empty()) co_return Status::NotFound("dial " + peer.ToString() + ": no addresses");
  // The limit is checked once before the loop, not before each address.
  if (NumConnections() >= options_.max_connections) {
    co_return Status::Unavailable("dial " + peer.ToString() + ": the limit of " +
                                  std::to_string(options_.max_connections) +
                                  " connections is reached");
  }
  std::string errors;
  StatusCode code = StatusCode::kUnavailable;
  for (const Multiaddr& addr : addrs) {
    auto conn = co_await DialAddr(peer, addr);
    if (conn.ok()) {
      AddConnection(*conn);
      co_return Status::OK();
    }
    // An inbound connection that finished during our attempt counts as success, so the remaining
    // addresses are not tried.
    if (IsConnected(peer)) co_return Status::OK();  // the peer dialled us meanwhile
    errors += (errors.empty() ? "" : "; ") + addr.ToString() + ": " + conn.status().message();
    code = conn.status().code();
  }
  co_return Status(code, "dial " + peer.ToString() + ": " + errors);
}

UpgradeConfig Swarm::MakeUpgradeConfig() const {
  UpgradeConfig c;
  c.identity = &options_.identity;
  c.negotiation_timeout = options_.negotiation_timeout;
  c.noise_timeout = options_.noise_timeout;
  c.yamux = options_.yamux;
  return c;
}

// Only a bare two-part /ip4/…/tcp/N or /ip6/…/tcp/N listen address yields N; anything else, or no
// match, gives 0.
uint16_t Swarm::ListenPort(bool v6) const {
  for (const Multiaddr& a : listen_addrs_) {
    const auto& c = a.components();
    if (c.size() == 2 && c[0].code() == (v6 ? proto::kIp6 : proto::kIp4) &&
        c[1].code() == proto::kTcp) {
      return static_cast<uint16_t>(std::stoi(c[1].ValueText()));
    }
  }
  return 0;
}

// Resolves and connects, optionally from our listen port; the result is wrapped in a ListedStream
// so Close can abort it during the handshake.
Awaitable<Result<Swarm::RawDial>> Swarm::OpenTcp(const Multiaddr& addr, bool from_listen_port) {
  auto target = ParseTcpTarget(addr);
  if (!target.ok()) co_return target.status();
  auto endpoints = co_await ResolveTcp(executor_, *target, options_.connect_timeout);
  if (!endpoints.ok()) co_return endpoints.status();
  const uint16_t from =
      from_listen_port && !endpoints->empty() ? ListenPort(endpoints->front().address().is_v6()) : 0;
  auto socket = co_await ConnectTcp(executor_, *endpoints, options_.connect_timeout, from);
  if (!socket.ok()) co_return socket.status();
  boost::system::error_code ec;
  const tcp::endpoint remote = socket->remote_endpoint(ec);
  if (ec) co_return Status::IOError("tcp: " + ec.message());
  co_return RawDial{std::make_unique<ListedStream>(
                        std::make_unique<TcpByteStream>(std::move(*socket)), raw_streams_),
                    remote};
}

// A circuit address goes through circuit_dialer_ and keeps the circuit address as remote. A TCP
// address records the resolved endpoint instead, so a DNS name becomes an IP.
Awaitable<Result<Swarm::ConnectionPtr>> Swarm::DialAddr(const PeerId& peer, const Multiaddr& addr) {
  std::unique_ptr<ByteStream> raw;
  Multiaddr remote = addr;
  if (IsRelayed(addr)) {
    auto relay = CircuitRelay(addr);
    if (!relay.ok()) co_return relay.status();
    if (!circuit_dialer_) co_return Status::Unavailable("no relay client to dial " + addr.ToString());
    auto circuit = co_await circuit_dialer_(*relay, peer);
    if (!circuit.ok()) co_return circuit.status();
    raw = std::make_unique<ListedStream>(std::move(*circuit), raw_streams_);
  } else {
    auto tcp_dial = co_await OpenTcp(addr);
    if (!tcp_dial.ok()) co_return tcp_dial.status();
    raw = std::move(tcp_dial->stream);
    remote = EndpointToMultiaddr(tcp_dial->remote);
  }
  UpgradeConfig config = MakeUpgradeConfig();
  // Setting expected_peer makes the handshake check that the answering key belongs to the peer we
  // meant to reach.
  config.expected_peer = peer;
  auto up = co_await UpgradeConnection(std::move(raw), true, config);
  if (!up.ok()) co_return up.status();
  // Close may have run during the upgrade; a connection made then is not kept.
  if (closed_) co_return Status::Unavailable("swarm closed");
  co_return NewConnection(std::move(*up), std::move(remote), Direction::kOutbound);
}

// Used for hole punching: it connects from our listen port and may take the responder role, so the
// peer's identity is checked after the upgrade instead of during it.
Awaitable<Result<Swarm::ConnectionPtr>> Swarm::PunchAddr(const PeerId& peer, const Multiaddr& addr,
                                                         bool initiator) {
  auto tcp_dial = co_await OpenTcp(addr, true);
  if (!tcp_dial.ok()) co_return tcp_dial.status();
  UpgradeConfig config = MakeUpgradeConfig();
  // As responder no peer is expected in the handshake, and the identity check below covers that
  // case.
  if (initiator) config.expected_peer = peer;
  auto up = co_await UpgradeConnection(std::move(tcp_dial->stream), initiator, config);
  if (!up.ok()) co_return up.status();
  if (up->peer != peer) {
    // Aborted rather than closed, since nothing was exchanged on it yet.
    up->session->Abort();
    co_return Status::Corruption("direct dial: " + up->peer.ToString() + " answered for " +
                                 peer.ToString());
  }
  if (closed_) co_return Status::Unavailable("swarm closed");
  co_return NewConnection(std::move(*up), EndpointToMultiaddr(tcp_dial->remote),
                          initiator ? Direction::kOutbound : Direction::kInbound);
}

Awaitable<Status> Swarm::AcceptRelayed(std::unique_ptr<ByteStream> raw, PeerId from,
                                       Multiaddr remote) {
  // The limit is checked before the handshake only; AddConnection does not check it again.
  if (closed_) co_return Status::Unavailable("swarm closed");
  if (NumConnections() >= options_.max_connections) {
    co_return Status::Unavailable("relayed connection: the connection limit is reached");
  }
  auto self = shared_from_this();
  // Listed so that Close can abort the relayed stream while its handshake is still running.
  auto listed = std::make_unique<ListedStream>(std::move(raw), raw_streams_);
  auto up = co_await UpgradeConnection(std::move(listed), false, MakeUpgradeConfig());
  if (!up.ok()) co_return up.status();
  if (closed_) co_return Status::Unavailable("swarm closed");
  // The relay named who connects; the handshake proved who did.
  if (up->peer != from) {
    up->session->Abort();
    co_return Status::Corruption("relayed connection: the relay announced " + from.ToString() +
                                 " but " + up->peer.ToString() + " answered");
  }
  AddConnection(NewConnection(std::move(*up), std::move(remote), Direction::kInbound));
  co_return Status::OK();
}

// A connection made here never reaches AddConnection, so it is never counted, watched or
// announced.
Awaitable<Status> Swarm::DialBack(const PeerId& peer, const Multiaddr& addr) {
  if (closed_) co_return Status::Unavailable("swarm closed");
  // Under a throwaway identity: the peer takes the connection as one from a stranger, so it
  // cannot be mistaken for (and replace) the connection the peer already has with us.
  auto identity = Ed25519PrivateKey::Generate();
  if (!identity.ok()) co_return identity.status();
  auto raw = co_await OpenTcp(addr);
  if (!raw.ok()) co_return raw.status();
  UpgradeConfig config = MakeUpgradeConfig();
  // Points at the local key, which lives until this coroutine returns, and the upgrade is awaited
  // before then.
  config.identity = &*identity;
  config.expected_peer = peer;
  auto up = co_await UpgradeConnection(std::move(raw->stream), true, config);
  if (!up.ok()) co_return up.status();
  up->session->Abort();  // the handshake was the proof; nothing is sent on it
  co_return Status::OK();
}

// Marks the connection relayed from its remote address, so AddConnection can prefer a direct one.
Swarm::ConnectionPtr Swarm::NewConnection(UpgradedConnection up, Multiaddr remote,
                                          Direction direction) {
  auto conn = std::make_shared<Connection>();
  conn->id = next_connection_id_++;
  conn->peer = std::move(up.peer);
  conn->relayed = IsRelayed(remote);
  conn->remote_addr = std::move(remote);
  conn->direction = direction;
  conn->session = std::move(up.session);
  return conn;
}

// Runs until the acceptor is closed or the swarm is closed. A socket over a limit is closed at
// once, before any handshake.
Awaitable<void> Swarm::AcceptLoop(tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
    if (closed_ || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a little rather than spin.
      co_await Sleep(std::chrono::milliseconds(50));
      continue;
    }
    // Handshakes still running count toward max_connections. For example, with a limit of 256, 250
    // connections and 6 handshakes already reject the next socket.
    if (inbound_handshakes_ >= options_.max_inbound_handshakes ||
        NumConnections() + inbound_handshakes_ >= options_.max_connections) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    ++inbound_handshakes_;
    // The socket moves out of its holder when the factory runs, and HandleInbound then owns it.
    Spawn([self = shared_from_this(), s = std::make_shared<tcp::socket>(std::move(socket))]() {
      return self->HandleInbound(std::move(*s));
    });
  }
}

// remote_endpoint is read before the socket moves into the stream; if it failed, the connection is
// still upgraded and then dropped.
Awaitable<void> Swarm::HandleInbound(tcp::socket socket) {
  boost::system::error_code ec;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  auto raw = std::make_unique<ListedStream>(std::make_unique<TcpByteStream>(std::move(socket)),
                                            raw_streams_);
  auto up = co_await UpgradeConnection(std::move(raw), false, MakeUpgradeConfig());
  // Decremented on every outcome, so the counter matches the handshakes still in flight.
  --inbound_handshakes_;
  // Drops failed upgrades, connections that finish after Close, and connections from our own
  // identity.
  if (!up.ok() || ec || closed_ || up->peer == id_) co_return;
  if (NumConnections() >= options_.max_connections) co_return;
  AddConnection(NewConnection(std::move(*up), EndpointToMultiaddr(remote), Direction::kInbound));
}

// The session starts before conn can be chosen to drain, so even a losing duplicate runs until
// DrainLater closes it.
void Swarm::AddConnection(const ConnectionPtr& conn) {
  conn->session->Start();
  // Both ends of a simultaneous dial hold two connections; each keeps the one dialled by the
  // peer with the smaller ID, so they agree without a word.
  ConnectionPtr existing = LiveConnection(conn->peer);
  ConnectionPtr loser;
  // A direct connection always beats a relayed one, whatever the direction.
  if (existing && existing->relayed != conn->relayed) {
    loser = conn->relayed ? conn : existing;  // a direct connection replaces a relayed one
  } else if (existing) {
    // Each connection's dialer is us when it is outbound and the peer when it is inbound.
    const PeerId& new_dialer = conn->direction == Direction::kOutbound ? id_ : conn->peer;
    const PeerId& old_dialer = existing->direction == Direction::kOutbound ? id_ : conn->peer;
    // If both dialers are the same, the newer connection loses. Otherwise the connection whose
    // dialer has the smaller ID wins; for example, if A < B, both ends keep A's dial.
    loser = (new_dialer != old_dialer && new_dialer < old_dialer) ? existing : conn;
  }
  // Losers are listed too, so Watch can remove them and NumConnections counts them while they
  // drain.
  conns_[conn->peer].push_back(conn);
  Spawn([self = shared_from_this(), conn]() { return self->Watch(conn); });
  Spawn([self = shared_from_this(), conn]() { return self->AcceptStreams(conn); });
  if (loser) Drain(loser);
  // A losing new connection is never announced and never identified; a losing existing one was
  // announced, so Watch reports its end.
  if (loser != conn) {
    Spawn([self = shared_from_this(), conn]() { return self->RunIdentify(conn); });
    conn->announced = true;
    Notify(*conn, true);
  }
}

// Setting draining first hides the connection from LiveConnection at once, before DrainLater
// starts.
void Swarm::Drain(const ConnectionPtr& conn) {
  conn->draining = true;
  Spawn([self = shared_from_this(), conn]() { return self->DrainLater(conn); });
}

// Polls every 50 ms until no streams remain, the swarm closes, or duplicate_linger passes. With
// the 5000 ms default that is about 100 polls, after which the session is closed gracefully.
Awaitable<void> Swarm::DrainLater(ConnectionPtr conn) {
  const auto give_up = std::chrono::steady_clock::now() + options_.duplicate_linger;
  while (!closed_ && conn->session->num_streams() > 0 &&
         std::chrono::steady_clock::now() < give_up) {
    co_await Sleep(std::chrono::milliseconds(50));
  }
  (void)co_await conn->session->Close();
}

// Returns once the session ends for any reason; this is the only place that removes a connection
// from conns_.
Awaitable<void> Swarm::Watch(ConnectionPtr conn) {
  (void)co_await conn->session->Wait();
  auto it = conns_.find(conn->peer);
  if (it != conns_.end()) {
    std::erase(it->second, conn);
    // Empty peer entries are removed so that conns_ holds only peers with at least one connection.
    if (it->second.empty()) conns_.erase(it);
  }
  // Unannounced connections stay silent, so an observer always receives an end for each open it
  // heard.
  if (conn->announced) Notify(*conn, false);
}

void Swarm::Disconnect(const PeerId& peer) {
  auto it = conns_.find(peer);
  if (it == conns_.end()) return;
  // Aborted rather than closed: a peer that stops reading cannot hold the close up. Watch
  // removes each from the table.
  for (const ConnectionPtr& c : it->second) {
    // Draining hides the connection from LiveConnection before Watch gets to run.
    c->draining = true;
    c->session->Abort();
  }
}

void Swarm::Close() {
  // Later calls do nothing, and so does the call from the destructor after an explicit Close.
  if (closed_) return;
  closed_ = true;
  observers_.clear();
  handlers_.clear();
  boost::system::error_code ignored;
  // Closing the acceptors makes each pending async_accept fail, which ends its AcceptLoop.
  for (auto& acceptor : acceptors_) acceptor->close(ignored);
  // Wakes every Connect racing its dial, and each gets "swarm closed".
  closed_signal_.cancel();
  // The loop walks a copy of the raw stream list, so changes to the list during Abort cannot
  // invalidate it.
  const auto raw = *raw_streams_;
  for (ByteStream* s : raw) s->Abort();
  for (auto& [peer, list] : conns_) {
    for (const ConnectionPtr& c : list) c->session->Abort();
  }
  circuit_dialer_ = nullptr;
  // Moved out so each close observer runs exactly once and is then released.
  const auto close_observers = std::move(close_observers_);
  for (const auto& observer : close_observers) observer();
}

// --- streams -----------------------------------------------------------------------------

void Swarm::SetStreamHandler(const std::string& protocol, StreamHandler handler) {
  // User handlers never see the connection, so the wrapper drops it.
  handlers_[protocol] = [handler = std::move(handler)](ConnectionPtr,
                                                       std::unique_ptr<PeerStream> s) {
    return handler(std::move(s));
  };
}

void Swarm::RemoveStreamHandler(const std::string& protocol) {
  handlers_.erase(protocol);
}

// handlers_ is a std::map, so the protocols come out sorted.
std::vector<std::string> Swarm::Protocols() const {
  std::vector<std::string> out;
  for (const auto& [protocol, handler] : handlers_) out.push_back(protocol);
  return out;
}

Awaitable<void> Swarm::AcceptStreams(ConnectionPtr conn) {
  for (;;) {
    auto stream = co_await conn->session->AcceptStream();
    // Ends when the session stops accepting streams or the swarm closes; each stream is then
    // served on its own coroutine.
    if (!stream.ok() || closed_) co_return;
    Spawn([self = shared_from_this(), conn,
           s = std::make_shared<std::unique_ptr<YamuxStream>>(std::move(*stream))]() {
      return self->ServeStream(conn, std::move(*s));
    });
  }
}

Awaitable<void> Swarm::ServeStream(ConnectionPtr conn, std::unique_ptr<YamuxStream> stream) {
  // Protocols are taken as a snapshot, so a handler added during negotiation is not offered on
  // this stream.
  const std::vector<std::string> supported = Protocols();
  auto agreed = co_await AnswerProtocolWithin(*stream, supported, options_.negotiation_timeout);
  if (!agreed.ok()) {
    stream->Abort();
    co_return;
  }
  auto it = handlers_.find(*agreed);
  if (it == handlers_.end()) {  // removed while the protocol was being agreed
    stream->Abort();
    co_return;
  }
  // The handler is copied so it stays alive while running, even if it is replaced or removed in
  // the meantime.
  Handler handler = it->second;
  co_await handler(conn, std::make_unique<AgreedStream>(std::move(stream), conn->peer, *agreed,
                                                      conn->remote_addr));
}

Awaitable<Result<std::unique_ptr<PeerStream>>> Swarm::OpenOn(ConnectionPtr conn,
                                                             std::vector<std::string> protocols) {
  auto stream = co_await conn->session->OpenStream();
  if (!stream.ok()) co_return stream.status().Wrap("new stream");
  // Offers the protocols in order, and the remote's choice names the AgreedStream.
  auto agreed = co_await SelectProtocolWithin(**stream, protocols, options_.negotiation_timeout);
  if (!agreed.ok()) {
    (*stream)->Abort();
    co_return agreed.status().Wrap("new stream");
  }
  co_return std::unique_ptr<PeerStream>(
      std::make_unique<AgreedStream>(std::move(*stream), conn->peer, *agreed, conn->remote_addr));
}

// With no connection, Connect is called with no new addresses, so it dials only addresses already
// in the store.
Awaitable<Result<std::unique_ptr<PeerStream>>> Swarm::NewStream(
    const PeerId& peer, std::vector<std::string> protocols) {
  auto self = shared_from_this();
  if (!IsConnected(peer)) {
    const PeerAddrInfo known{peer, {}};
    Status s = co_await Connect(known);
    if (!s.ok()) co_return s;
  }
  // Checked again after Connect, because the connection may have closed or started draining during
  // the awaits.
  ConnectionPtr conn = LiveConnection(peer);
  if (!conn) co_return Status::Unavailable("new stream: not connected to " + peer.ToString());
  co_return co_await OpenOn(std::move(conn), std::move(protocols));
}

// --- identify ----------------------------------------------------------------------------

IdentifyMessage Swarm::OurIdentify(const Connection& conn) const {
  IdentifyMessage m;
  m.protocol_version = std::string(kIdentifyProtocolVersion);
  m.agent_version = options_.agent_version;
  m.public_key = MarshalPublicKey(options_.identity.public_key());
  m.listen_addrs = Addrs();
  m.observed_addr = conn.remote_addr;
  m.protocols = Protocols();
  return m;
}

// Called only for connections AddConnection keeps. It opens the Identify stream and reads the
// peer's answer into the store.
Awaitable<void> Swarm::RunIdentify(ConnectionPtr conn) {
  std::vector<std::string> protocols = {std::string(kIdentifyProtocol)};
  auto stream = co_await OpenOn(conn, std::move(protocols));
  if (stream.ok()) co_await TakeIdentify(conn, **stream, false);
}

// Both a requested answer and a push go into store_.ApplyIdentify; push tells it which of the two
// arrived.
Awaitable<void> Swarm::TakeIdentify(ConnectionPtr conn, PeerStream& s, bool push) {
  auto exchange = [&]() -> Awaitable<Status> {
    auto message = co_await ReceiveIdentify(s, conn->peer);
    if (!message.ok()) co_return message.status();
    store_.ApplyIdentify(conn->peer, *message, push);
    co_return Status::OK();
  };
  // The exchange is bounded by identify_timeout, and a failure or timeout aborts the stream.
  Status done = co_await WithDeadline(s, options_.identify_timeout, exchange(), "identify");
  if (!done.ok()) s.Abort();
}

// Handler for the peer's Identify request: it sends our message within identify_timeout and aborts
// the stream if that fails.
Awaitable<void> Swarm::AnswerIdentify(ConnectionPtr conn, std::unique_ptr<PeerStream> stream) {
  ByteStream& s = *stream;
  Status done = co_await WithDeadline(s, options_.identify_timeout,
                                      SendIdentify(s, OurIdentify(*conn)), "identify");
  if (!done.ok()) s.Abort();
}

}  // namespace kiv::p2p
