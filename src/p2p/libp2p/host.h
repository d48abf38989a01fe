// The peer host as the rest of the node sees it: our identity and addresses, connections to
// peers, and streams by protocol id. The swarm implements it; the bootstrap loop, the DHT,
// gossip and presence use only this interface, so each is tested against a small fake.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "p2p/libp2p/byte_stream.h"
#include "p2p/libp2p/multiaddr.h"
#include "p2p/libp2p/peer_addr.h"
#include "p2p/libp2p/peer_id.h"

namespace kiv::p2p {

// One multiplexed stream to a peer, after its protocol was agreed.
class PeerStream : public ByteStream {
 public:
  virtual const PeerId& remote_peer() const = 0;
  virtual const std::string& protocol() const = 0;
  // The address of the connection the stream runs on, as we see the peer; empty where the
  // host does not know it.
  virtual Multiaddr remote_addr() const { return {}; }
};

// A PeerStream over any byte stream: the stream with the peer and protocol agreed for it.
class AgreedStream final : public PeerStream {
 public:
  AgreedStream(std::unique_ptr<ByteStream> stream, PeerId peer, std::string protocol,
               Multiaddr remote_addr = {})
      : stream_(std::move(stream)),
        peer_(std::move(peer)),
        protocol_(std::move(protocol)),
        remote_addr_(std::move(remote_addr)) {}

  const PeerId& remote_peer() const override { return peer_; }
  const std::string& protocol() const override { return protocol_; }
  Multiaddr remote_addr() const override { return remote_addr_; }
  Awaitable<Result<size_t>> ReadSome(std::span<uint8_t> buf) override {
    return stream_->ReadSome(buf);
  }
  Awaitable<Status> WriteAll(std::span<const uint8_t> data) override {
    return stream_->WriteAll(data);
  }
  Awaitable<Status> CloseWrite() override { return stream_->CloseWrite(); }
  void Abort() override { stream_->Abort(); }
  boost::asio::any_io_executor executor() override { return stream_->executor(); }

 private:
  std::unique_ptr<ByteStream> stream_;
  PeerId peer_;
  std::string protocol_;
  Multiaddr remote_addr_;
};

enum class Direction { kInbound, kOutbound };

struct ConnectionEvent {
  PeerId peer;
  Multiaddr remote_addr;
  Direction direction = Direction::kOutbound;
};

class Host {
 public:
  using StreamHandler = std::function<Awaitable<void>(std::unique_ptr<PeerStream>)>;
  using ConnectionObserver = std::function<void(const ConnectionEvent&, bool connected)>;

  virtual ~Host() = default;

  virtual const PeerId& id() const = 0;
  // The addresses we listen on, with the ports the system gave.
  virtual std::vector<Multiaddr> ListenAddrs() const = 0;
  // The addresses we tell peers about (the announce list when one is configured).
  virtual std::vector<Multiaddr> Addrs() const = 0;

  virtual bool IsConnected(const PeerId& peer) const = 0;
  virtual std::vector<PeerId> ConnectedPeers() const = 0;
  // Connects unless a connection exists; tries the addresses in order.
  virtual Awaitable<Status> Connect(const PeerAddrInfo& peer) = 0;
  // Forgets the dial back-off for one peer, so the next Connect dials at once.
  virtual void ClearDialBackoff(const PeerId& peer) = 0;

  // Inbound streams that agree on `protocol` go to the handler, which owns the stream.
  virtual void SetStreamHandler(const std::string& protocol, StreamHandler handler) = 0;
  virtual void RemoveStreamHandler(const std::string& protocol) = 0;
  virtual std::vector<std::string> Protocols() const = 0;
  // Opens a stream on the connection to `peer` (connecting first if needed through the
  // addresses the host knows) and agrees on the first protocol of the list the peer accepts.
  virtual Awaitable<Result<std::unique_ptr<PeerStream>>> NewStream(
      const PeerId& peer, std::vector<std::string> protocols) = 0;

  // Called on the host's executor for every connection opened (true) and closed (false). A
  // peer may have two connections for a moment (both dialled at once); when one closes,
  // IsConnected tells whether the peer is still reachable.
  virtual void AddConnectionObserver(ConnectionObserver observer) = 0;

  virtual boost::asio::any_io_executor executor() = 0;
  virtual void Close() = 0;
};

}  // namespace kiv::p2p
