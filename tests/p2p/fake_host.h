// A Host for tests: connections are bookkeeping (dials counted, results chosen per peer), and
// streams between two linked fake hosts are loopback TCP pairs handed to the other side's
// handler, so protocol code runs over real sockets without a swarm.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "p2p/libp2p/host.h"

namespace kiv::p2p::testing {

class FakeHost : public Host {
 public:
  explicit FakeHost(boost::asio::io_context& io);

  const PeerId& id() const override { return id_; }
  std::vector<Multiaddr> ListenAddrs() const override { return {}; }
  std::vector<Multiaddr> Addrs() const override { return {}; }
  bool IsConnected(const PeerId& peer) const override { return connected_.count(peer) > 0; }
  std::vector<PeerId> ConnectedPeers() const override;
  Awaitable<Status> Connect(const PeerAddrInfo& peer) override;
  void ClearDialBackoff(const PeerId& peer) override { ++backoff_clears[peer]; }
  void SetStreamHandler(const std::string& protocol, StreamHandler handler) override;
  void RemoveStreamHandler(const std::string& protocol) override { handlers_.erase(protocol); }
  std::vector<std::string> Protocols() const override;
  Awaitable<Result<std::unique_ptr<PeerStream>>> NewStream(
      const PeerId& peer, std::vector<std::string> protocols) override;
  void AddConnectionObserver(ConnectionObserver observer) override;
  boost::asio::any_io_executor executor() override { return io_.get_executor(); }
  void Close() override {}

  // Streams to the other's ID reach the other's handlers (both ways).
  void Link(FakeHost& other);
  // Marks a connection opened or closed and tells the observers.
  void SetConnected(const PeerId& peer, bool connected, Direction dir = Direction::kOutbound,
                    Multiaddr remote = {});

  std::map<PeerId, Status> connect_results;  // absent: the dial succeeds
  std::map<PeerId, int> dials;
  std::map<PeerId, int> backoff_clears;

 private:
  boost::asio::io_context& io_;
  PeerId id_;
  std::set<PeerId> connected_;
  std::map<std::string, StreamHandler> handlers_;
  std::vector<ConnectionObserver> observers_;
  std::map<PeerId, FakeHost*> links_;
};

// Runs `coro` on `io` until everything it started has finished; for values that, like Result,
// have no default.
template <typename T>
T RunToEnd(boost::asio::io_context& io, Awaitable<T> coro) {
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> Awaitable<void> { out.emplace(co_await std::move(coro)); },
      boost::asio::detached);
  io.restart();
  io.run();
  return std::move(*out);
}

// A fresh random peer ID.
PeerId RandomPeerId();

}  // namespace kiv::p2p::testing
