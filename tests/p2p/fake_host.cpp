/*
 * A test Host whose connections are just a set of peer IDs. Connect counts the dial, then either
 * returns the status chosen for that peer or marks it connected. SetConnected tells the observers
 * only when the state actually changes. NewStream goes to a host registered with Link and picks
 * the first requested protocol that host handles. It then marks both sides connected and joins
 * them with a loopback socket pair: the remote handler is spawned on the shared io_context with
 * one end, and the caller gets the other.
 */
#include "p2p/fake_host.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "p2p/libp2p/ed25519.h"
#include "p2p/loopback.h"

namespace kiv::p2p::testing {

PeerId RandomPeerId() {
  return PeerId::FromPublicKey(Ed25519PrivateKey::Generate()->public_key());
}

FakeHost::FakeHost(boost::asio::io_context& io) : io_(io), id_(RandomPeerId()) {}

std::vector<PeerId> FakeHost::ConnectedPeers() const {
  return {connected_.begin(), connected_.end()};
}

Awaitable<Status> FakeHost::Connect(const PeerAddrInfo& peer) {
  // Counted before the result is chosen, so failed dials count too.
  ++dials[peer.id];
  auto it = connect_results.find(peer.id);
  // An OK entry behaves the same as no entry.
  if (it != connect_results.end() && !it->second.ok()) co_return it->second;
  SetConnected(peer.id, true, Direction::kOutbound,
               peer.addrs.empty() ? Multiaddr{} : peer.addrs.front());
  co_return Status::OK();
}

void FakeHost::SetStreamHandler(const std::string& protocol, StreamHandler handler) {
  handlers_[protocol] = std::move(handler);
}

std::vector<std::string> FakeHost::Protocols() const {
  std::vector<std::string> out;
  for (const auto& [p, h] : handlers_) out.push_back(p);
  return out;
}

void FakeHost::AddConnectionObserver(ConnectionObserver observer) {
  observers_.push_back(std::move(observer));
}

void FakeHost::SetConnected(const PeerId& peer, bool connected, Direction dir, Multiaddr remote) {
  // Repeating the current state does nothing, so observers never see two opens or two closes in a
  // row.
  if (connected == IsConnected(peer)) return;
  if (connected) {
    connected_.insert(peer);
  } else {
    connected_.erase(peer);
  }
  for (const auto& o : observers_) o(ConnectionEvent{peer, remote, dir}, connected);
}

void FakeHost::Link(FakeHost& other) {
  // Stores raw pointers: a linked host has to stay alive while the other can still open streams to
  // it.
  links_[other.id()] = &other;
  other.links_[id()] = this;
}

Awaitable<Result<std::unique_ptr<PeerStream>>> FakeHost::NewStream(
    const PeerId& peer, std::vector<std::string> protocols) {
  auto link = links_.find(peer);
  if (link == links_.end()) co_return Status::Unavailable("no route to peer");
  FakeHost& remote = *link->second;
  // Protocols are tried in the caller's order; the first one the remote has a handler for becomes
  // the agreed protocol.
  for (const std::string& p : protocols) {
    auto handler = remote.handlers_.find(p);
    if (handler == remote.handlers_.end()) continue;
    // Connection state changes only once a protocol matches, so a refused stream leaves both hosts
    // as they were.
    SetConnected(peer, true, Direction::kOutbound);
    remote.SetConnected(id_, true, Direction::kInbound);
    StreamPair pair = ConnectLoopback(io_);
    auto theirs = std::make_unique<AgreedStream>(std::move(pair.listener), id_, p);
    // Detached: the handler runs only while the io_context runs, and nothing it returns reaches
    // the caller.
    boost::asio::co_spawn(io_, handler->second(std::move(theirs)), boost::asio::detached);
    co_return std::unique_ptr<PeerStream>(
        std::make_unique<AgreedStream>(std::move(pair.dialer), peer, p));
  }
  co_return Status::Unavailable("protocols not supported");
}

}  // namespace kiv::p2p::testing
