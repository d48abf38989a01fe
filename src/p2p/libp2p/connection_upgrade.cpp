// Kept in one unit: the awaitable operators and timers are the slow part to compile.
#include "p2p/libp2p/connection_upgrade.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "p2p/libp2p/multistream.h"
#include "p2p/libp2p/noise_session.h"

namespace kiv::p2p {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Completes its work only if the timer fires uninterrupted. When the operation it races finishes
// first, the wait is cancelled, ec is set and the stream is left alone.
Awaitable<void> AbortAfter(ByteStream& stream, std::chrono::milliseconds timeout) {
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) stream.Abort();
}

std::string TimedOut(std::string_view what, std::chrono::milliseconds timeout) {
  return std::string(what) + " timed out after " + std::to_string(timeout.count()) + " ms";
}

Awaitable<Result<std::string>> NegotiateWithin(ByteStream& stream,
                                               std::span<const std::string> protocols, bool dialer,
                                               std::chrono::milliseconds timeout) {
  // The dialer proposes protocols from the list, and the listener answers with one it supports.
  auto negotiate = dialer ? SelectProtocol(stream, protocols) : AnswerProtocol(stream, protocols);
  // The || operator runs both and cancels the loser. Index 1 means the timer won and has already
  // aborted the stream.
  auto outcome = co_await (std::move(negotiate) || AbortAfter(stream, timeout));
  // The error names the step and the limit, e.g. "multistream timed out after 10000 ms".
  if (outcome.index() == 1) co_return Status::Timeout(TimedOut("multistream", timeout));
  co_return std::get<0>(std::move(outcome));
}

}  // namespace

Awaitable<Result<std::string>> SelectProtocolWithin(ByteStream& stream,
                                                    std::span<const std::string> protocols,
                                                    std::chrono::milliseconds timeout) {
  return NegotiateWithin(stream, protocols, true, timeout);
}

Awaitable<Result<std::string>> AnswerProtocolWithin(ByteStream& stream,
                                                    std::span<const std::string> supported,
                                                    std::chrono::milliseconds timeout) {
  return NegotiateWithin(stream, supported, false, timeout);
}

Awaitable<Result<UpgradedConnection>> UpgradeConnection(std::unique_ptr<ByteStream> conn,
                                                        bool dialer, const UpgradeConfig& config) {
  // Noise is the only security protocol offered, so agreement means both sides speak it.
  const std::vector<std::string> security = {std::string(kNoiseProtocolId)};
  auto agreed = co_await NegotiateWithin(*conn, security, dialer, config.negotiation_timeout);
  if (!agreed.ok()) {
    // On failure the connection is aborted before the error is returned, so the caller gets only
    // the error.
    conn->Abort();
    co_return agreed.status().Wrap("security negotiation");
  }
  NoiseConfig noise;
  noise.identity = *config.identity;
  noise.expected_peer = config.expected_peer;
  noise.timeout = config.noise_timeout;
  // No early muxer negotiation: the muxer is agreed over multistream inside the session.
  auto session = co_await NoiseHandshake(std::move(conn),
                                         dialer ? noise::Role::kInitiator : noise::Role::kResponder,
                                         std::move(noise));
  if (!session.ok()) co_return session.status();
  const std::vector<std::string> muxers = {std::string(kYamuxProtocolId)};
  // Yamux is negotiated inside the encrypted session and is again the only protocol offered.
  agreed = co_await NegotiateWithin(**session, muxers, dialer, config.negotiation_timeout);
  if (!agreed.ok()) {
    (*session)->Abort();
    co_return agreed.status().Wrap("muxer negotiation");
  }
  UpgradedConnection up;
  // The peer is read from the session before the session is moved into Yamux, which empties it.
  up.peer = (*session)->remote_peer();
  up.session = std::make_unique<YamuxSession>(
      std::move(*session), dialer ? YamuxRole::kClient : YamuxRole::kServer, config.yamux);
  co_return up;
}

Awaitable<Status> WithDeadline(ByteStream& stream, std::chrono::milliseconds timeout,
                               Awaitable<Status> op, std::string_view what) {
  // The name is copied into the coroutine frame at once, so the message no longer depends on the
  // caller's string after a suspension.
  const std::string name(what);
  auto outcome = co_await (std::move(op) || AbortAfter(stream, timeout));
  if (outcome.index() == 1) co_return Status::Timeout(TimedOut(name, timeout));
  co_return std::get<0>(std::move(outcome));
}

Awaitable<Result<std::vector<tcp::endpoint>>> ResolveTcp(asio::any_io_executor executor,
                                                         const TcpTarget& target,
                                                         std::chrono::milliseconds timeout) {
  std::vector<tcp::endpoint> out;
  // Without resolve, the host must be a literal IP and no lookup is done.
  if (!target.resolve) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address(target.host, ec);
    if (ec) co_return Status::InvalidArgument("bad IP address " + target.host);
    out.emplace_back(address, target.port);
    co_return out;
  }
  tcp::resolver resolver(executor);
  // The timer races the lookup, and whichever finishes first cancels the other.
  asio::steady_timer timer(executor, timeout);
  auto resolve = resolver.async_resolve(target.host, std::to_string(target.port),
                                        asio::as_tuple(asio::use_awaitable));
  auto outcome =
      co_await (std::move(resolve) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) co_return Status::Timeout(TimedOut("resolve " + target.host, timeout));
  // as_tuple delivers the resolver error as a value instead of throwing it.
  auto [ec, results] = std::get<0>(std::move(outcome));
  if (ec) co_return Status::Unavailable("resolve " + target.host + ": " + ec.message());
  // Only addresses of the requested family are kept: a kV4 target drops IPv6 results, and a family
  // other than kV4 or kV6 keeps them all.
  for (const auto& entry : results) {
    const auto& address = entry.endpoint().address();
    if (target.family == TcpTarget::Family::kV4 && !address.is_v4()) continue;
    if (target.family == TcpTarget::Family::kV6 && !address.is_v6()) continue;
    out.push_back(entry.endpoint());
  }
  // An empty list after filtering is an error, so callers never get zero endpoints.
  if (out.empty()) co_return Status::Unavailable("resolve " + target.host + ": no address");
  co_return out;
}

Awaitable<Result<tcp::socket>> ConnectTcp(asio::any_io_executor executor,
                                          std::span<const tcp::endpoint> endpoints,
                                          std::chrono::milliseconds timeout,
                                          uint16_t from_port) {
  // Holds the most recent failure, which is returned if no endpoint connects. With no endpoints at
  // all, this status is what the caller gets.
  Status last = Status::Unavailable("tcp connect: no address");
  for (const tcp::endpoint& endpoint : endpoints) {
    tcp::socket socket(executor);
    // To bind the local port, the socket must be opened first and both reuse options set before
    // the bind, or the bind clashes with our listener on that port.
    if (from_port != 0) {
      boost::system::error_code ec;
      socket.open(endpoint.protocol(), ec);
      if (!ec) socket.set_option(tcp::socket::reuse_address(true), ec);
      if (!ec) socket.set_option(ReusePort(true), ec);
      if (!ec) socket.bind(tcp::endpoint(endpoint.protocol(), from_port), ec);
      // A failed setup step skips only this endpoint and records why.
      if (ec) {
        last = Status::Unavailable("tcp connect from port " + std::to_string(from_port) + ": " +
                                   ec.message());
        continue;
      }
    }
    // A fresh timer is made for each endpoint, so each attempt gets the full timeout.
    asio::steady_timer timer(executor, timeout);
    auto connect = socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
    auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto outcome = co_await (std::move(connect) || std::move(wait));
    // On timeout the socket goes out of scope and the next endpoint is tried.
    if (outcome.index() == 1) {
      last = Status::Timeout(TimedOut("tcp connect to " + endpoint.address().to_string(), timeout));
      continue;
    }
    auto [ec] = std::get<0>(outcome);
    // The first successful connect wins, and later endpoints are not tried.
    if (!ec) co_return std::move(socket);
    last = Status::Unavailable("tcp connect to " + endpoint.address().to_string() + ": " +
                               ec.message());
  }
  co_return last;
}

}  // namespace kiv::p2p
