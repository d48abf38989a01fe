// The swarm: the Host over TCP, Noise and Yamux. It listens and dials, upgrades every
// connection, keeps at most one connection per peer in use, routes inbound streams to the
// handler of the protocol they agree on, and runs Identify and Ping for every peer.
//
// Every method runs on the swarm's executor (one thread), except id(), which never changes.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "p2p/libp2p/connection_upgrade.h"
#include "p2p/libp2p/dial_backoff.h"
#include "p2p/libp2p/host.h"
#include "p2p/libp2p/identify_message.h"
#include "p2p/libp2p/peer_store.h"
#include "p2p/libp2p/yamux_session.h"

namespace kiv::p2p {

struct SwarmOptions {
  Ed25519PrivateKey identity;
  // /ip4 or /ip6 TCP addresses; port 0 takes any free port.
  std::vector<Multiaddr> listen_addrs;
  // Turns the listen addresses into the ones we tell peers about; unset tells the listen
  // addresses as they are.
  std::function<std::vector<Multiaddr>(const std::vector<Multiaddr>& listen)> address_factory;
  std::string agent_version = std::string("kiv/") + KIV_VERSION;

  // Established connections, both directions; dials past it fail, inbound ones are dropped.
  size_t max_connections = 256;
  // Inbound connections still in their handshake.
  size_t max_inbound_handshakes = 64;
  // Per connection; `yamux.max_streams` is the limit of streams on one connection.
  YamuxOptions yamux;

  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds negotiation_timeout{10000};  // each multistream negotiation
  std::chrono::milliseconds noise_timeout{10000};
  std::chrono::milliseconds identify_timeout{10000};
  std::chrono::milliseconds dial_backoff_base{1000};
  std::chrono::milliseconds dial_backoff_max{std::chrono::minutes(5)};
  // How long a second connection to a peer may finish its streams before it is closed.
  std::chrono::milliseconds duplicate_linger{5000};
};

class Swarm final : public Host, public std::enable_shared_from_this<Swarm> {
 public:
  // Binds every listen address at once (an address that cannot be bound is an error) and
  // starts accepting.
  static Result<std::shared_ptr<Swarm>> Create(boost::asio::any_io_executor executor,
                                               SwarmOptions options);
  ~Swarm() override;

  const PeerId& id() const override { return id_; }
  std::vector<Multiaddr> ListenAddrs() const override { return listen_addrs_; }
  std::vector<Multiaddr> Addrs() const override;

  bool IsConnected(const PeerId& peer) const override;
  std::vector<PeerId> ConnectedPeers() const override;
  Awaitable<Status> Connect(const PeerAddrInfo& peer) override;
  void ClearDialBackoff(const PeerId& peer) override { backoff_.Clear(peer); }

  void SetStreamHandler(const std::string& protocol, StreamHandler handler) override;
  void RemoveStreamHandler(const std::string& protocol) override;
  std::vector<std::string> Protocols() const override;
  Awaitable<Result<std::unique_ptr<PeerStream>>> NewStream(
      const PeerId& peer, std::vector<std::string> protocols) override;

  void AddConnectionObserver(ConnectionObserver observer) override;
  boost::asio::any_io_executor executor() override { return executor_; }
  // Stops listening and drops every connection and handshake at once; dials under way fail.
  void Close() override;

  // Dials `peer` at the first of `addrs` (direct ones only) that answers, even while a relayed
  // connection to it exists; the direct connection then replaces the relayed one. The dials
  // leave from our listen port, so that two peers behind NATs that dial each other at once
  // meet in one TCP connection (a simultaneous open); with no TCP dialer then, `initiator`
  // says which end starts the security handshake, as both agreed beforehand.
  Awaitable<Status> DialDirect(const PeerId& peer, const std::vector<Multiaddr>& addrs,
                               bool initiator = true);
  // The remote address of the connection to `peer` in use, if any.
  std::optional<Multiaddr> RemoteAddr(const PeerId& peer) const;

  // Called once from Close, so what runs beside the swarm can wind down with it.
  void AddCloseObserver(std::function<void()> observer) {
    close_observers_.push_back(std::move(observer));
  }
  bool closed() const { return closed_; }

  // Closes every connection to the peer (its streams fail); observers hear of each.
  void Disconnect(const PeerId& peer);

  // Addresses to dial the peer at later (NewStream to a peer we are not connected to).
  void AddAddrs(const PeerId& peer, const std::vector<Multiaddr>& addrs);
  // What we know of the peer, Identify's answer included once it came.
  std::optional<PeerRecord> Peer(const PeerId& peer) const { return store_.Get(peer); }

  // Opens the raw stream of a relayed connection to `target` through `relay`; the relay client
  // sets it, and dials of /p2p-circuit addresses fail without one.
  using CircuitDialer = std::function<Awaitable<Result<std::unique_ptr<ByteStream>>>(
      const PeerAddrInfo& relay, const PeerId& target)>;
  void SetCircuitDialer(CircuitDialer dialer) { circuit_dialer_ = std::move(dialer); }
  // A relayed connection the relay opened to us for `from`: secured with us answering, checked
  // to be `from`'s, and added. `remote` is the relay's circuit address it came through.
  Awaitable<Status> AcceptRelayed(std::unique_ptr<ByteStream> raw, PeerId from, Multiaddr remote);
  // Addresses told beside our own (relayed, mapped), each source replacing its own list. An
  // announce-address factory still has the last word.
  void SetExtraAddrs(const std::string& source, std::vector<Multiaddr> addrs);

  // Dials `addr` on a fresh connection under a throwaway identity and drops it once the
  // handshake proved that `peer` answers there (the AutoNAT service's dial back).
  Awaitable<Status> DialBack(const PeerId& peer, const Multiaddr& addr);

  size_t NumConnections() const;
  // Streams open on all connections.
  size_t NumStreams() const;
  size_t NumInboundHandshakes() const { return inbound_handshakes_; }

 private:
  struct Connection;
  using ConnectionPtr = std::shared_ptr<Connection>;
  struct PendingDial;
  using Handler = std::function<Awaitable<void>(ConnectionPtr, std::unique_ptr<PeerStream>)>;

  Swarm(boost::asio::any_io_executor executor, SwarmOptions options);
  Status Listen(const Multiaddr& addr);
  void RegisterBuiltins();

  Awaitable<void> AcceptLoop(boost::asio::ip::tcp::acceptor& acceptor);
  Awaitable<void> HandleInbound(boost::asio::ip::tcp::socket socket);
  Awaitable<Status> DialPeer(const PeerId& peer);
  struct RawDial {
    std::unique_ptr<ByteStream> stream;
    boost::asio::ip::tcp::endpoint remote;
  };
  Awaitable<Result<RawDial>> OpenTcp(const Multiaddr& addr, bool from_listen_port = false);
  Awaitable<Result<ConnectionPtr>> DialAddr(const PeerId& peer, const Multiaddr& addr);
  Awaitable<Result<ConnectionPtr>> PunchAddr(const PeerId& peer, const Multiaddr& addr,
                                             bool initiator);
  uint16_t ListenPort(bool v6) const;
  UpgradeConfig MakeUpgradeConfig() const;
  ConnectionPtr NewConnection(UpgradedConnection up, Multiaddr remote, Direction direction);

  void AddConnection(const ConnectionPtr& conn);
  void Drain(const ConnectionPtr& conn);
  Awaitable<void> DrainLater(ConnectionPtr conn);
  Awaitable<void> Watch(ConnectionPtr conn);
  Awaitable<void> AcceptStreams(ConnectionPtr conn);
  Awaitable<void> ServeStream(ConnectionPtr conn, std::unique_ptr<YamuxStream> stream);
  Awaitable<Result<std::unique_ptr<PeerStream>>> OpenOn(ConnectionPtr conn,
                                                        std::vector<std::string> protocols);
  ConnectionPtr LiveConnection(const PeerId& peer) const;
  void Notify(const Connection& conn, bool connected);

  IdentifyMessage OurIdentify(const Connection& conn) const;
  Awaitable<void> RunIdentify(ConnectionPtr conn);
  Awaitable<void> AnswerIdentify(ConnectionPtr conn, std::unique_ptr<PeerStream> stream);
  // Reads the peer's message (an answer, or a push when `push`) into the peer store.
  Awaitable<void> TakeIdentify(ConnectionPtr conn, PeerStream& stream, bool push);

  template <typename F>
  void Spawn(F coroutine_factory);

  boost::asio::any_io_executor executor_;
  SwarmOptions options_;
  PeerId id_;
  std::vector<Multiaddr> listen_addrs_;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
  // Every raw connection alive, so Close reaches handshakes as well as connections.
  std::shared_ptr<std::set<ByteStream*>> raw_streams_;
  boost::asio::steady_timer closed_signal_;
  bool closed_ = false;

  std::map<PeerId, std::vector<ConnectionPtr>> conns_;
  std::map<PeerId, std::shared_ptr<PendingDial>> dials_;
  size_t inbound_handshakes_ = 0;
  uint64_t next_connection_id_ = 1;
  DialBackoff backoff_;
  PeerStore store_;
  std::map<std::string, Handler> handlers_;
  std::vector<ConnectionObserver> observers_;
  CircuitDialer circuit_dialer_;
  std::vector<std::function<void()>> close_observers_;
  std::map<std::string, std::vector<Multiaddr>> extra_addrs_;
};

}  // namespace kiv::p2p
