// Turning a raw TCP connection into a multiplexed, secured peer connection: multistream-select
// "/noise", the Noise XX handshake, multistream-select "/yamux/1.0.0", then a Yamux session.
// Every step has its own time limit, so a peer that stalls anywhere is dropped.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "p2p/libp2p/byte_stream.h"
#include "p2p/libp2p/ed25519.h"
#include "p2p/libp2p/peer_id.h"
#include "p2p/libp2p/tcp_multiaddr.h"
#include "p2p/libp2p/yamux_session.h"

namespace kiv::p2p {

inline constexpr std::string_view kYamuxProtocolId = "/yamux/1.0.0";

struct UpgradeConfig {
  const Ed25519PrivateKey* identity = nullptr;
  // Dialer only: the peer we meant to reach.
  std::optional<PeerId> expected_peer;
  std::chrono::milliseconds negotiation_timeout{10000};
  std::chrono::milliseconds noise_timeout{10000};
  YamuxOptions yamux;
};

struct UpgradedConnection {
  PeerId peer;
  std::unique_ptr<YamuxSession> session;  // not started yet
};

// `dialer` picks the roles: the dialer proposes protocols, starts Noise and is the Yamux client.
Awaitable<Result<UpgradedConnection>> UpgradeConnection(std::unique_ptr<ByteStream> conn,
                                                        bool dialer, const UpgradeConfig& config);

// Multistream-select on one stream, the stream aborted once `timeout` passes.
Awaitable<Result<std::string>> SelectProtocolWithin(ByteStream& stream,
                                                    std::span<const std::string> protocols,
                                                    std::chrono::milliseconds timeout);
Awaitable<Result<std::string>> AnswerProtocolWithin(ByteStream& stream,
                                                    std::span<const std::string> supported,
                                                    std::chrono::milliseconds timeout);

// Runs `op` on `stream`; once `timeout` passes the stream is aborted and `what` timed out.
Awaitable<Status> WithDeadline(ByteStream& stream, std::chrono::milliseconds timeout,
                               Awaitable<Status> op, std::string_view what);

// The endpoints of a TCP target: itself for an IP, the name's addresses of the target's family
// otherwise.
Awaitable<Result<std::vector<boost::asio::ip::tcp::endpoint>>> ResolveTcp(
    boost::asio::any_io_executor executor, const TcpTarget& target,
    std::chrono::milliseconds timeout);

// A TCP connection to the first endpoint that answers, each attempt bounded by `timeout`.
// With `from_port`, each attempt leaves from that local port (shared with our listener, both
// with SO_REUSEPORT), which is what a NAT in between maps for our listen port.
Awaitable<Result<boost::asio::ip::tcp::socket>> ConnectTcp(
    boost::asio::any_io_executor executor,
    std::span<const boost::asio::ip::tcp::endpoint> endpoints, std::chrono::milliseconds timeout,
    uint16_t from_port = 0);

// SO_REUSEPORT, which a listener and the dials that leave from its port all need.
using ReusePort = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

}  // namespace kiv::p2p
