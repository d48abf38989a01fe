/*
 * Answers AutoNAT dial-back requests. Register installs a stream handler holding the service
 * weakly. Handle reads one length-prefixed request, has Answer decide, writes the response,
 * half-closes and drains, all under one deadline. Answer checks, in order, the request's shape,
 * that its peer id is the connection's peer, that the connection is not relayed, that
 * DialBackAddrs leaves something to dial and that the throttle admits the peer. Only then does it
 * call dial_back_, racing all attempts against dial_timeout.
 */
#include "p2p/libp2p/autonat_service.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "p2p/libp2p/connection_upgrade.h"
#include "p2p/libp2p/length_prefixed.h"

namespace kiv::p2p {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

AutonatResponse Refuse(AutonatStatus status, std::string text) {
  AutonatResponse r;
  r.status = status;
  r.status_text = std::move(text);
  return r;
}

bool IsIpCode(uint64_t code) {
  return code == proto::kIp4 || code == proto::kIp6;
}

bool HasComponent(const Multiaddr& addr, uint64_t code) {
  return std::any_of(addr.components().begin(), addr.components().end(),
                     [code](const MultiaddrComponent& c) { return c.code() == code; });
}

}  // namespace

// For example, seen at /ip4/X/tcp/51234, a claim of /ip4/X/tcp/4001/p2p/<asker> gives
// /ip4/X/tcp/4001, while /ip4/Y/tcp/4001 and /ip4/X/tcp/0 are skipped.
std::vector<Multiaddr> DialBackAddrs(const std::vector<Multiaddr>& claimed, const PeerId& peer,
                                     const Multiaddr& observed, size_t max) {
  std::vector<Multiaddr> out;
  if (observed.empty() || HasComponent(observed, proto::kP2pCircuit)) return out;
  const MultiaddrComponent& observed_ip = observed.components().front();
  if (!IsIpCode(observed_ip.code())) return out;
  for (const Multiaddr& addr : claimed) {
    // max caps the kept addresses, not those examined.
    if (out.size() >= max) break;
    Multiaddr plain = addr;
    if (!plain.empty() && plain.components().back().code() == proto::kP2p) {
      // A /p2p naming another peer drops the address; one naming the asker is stripped.
      if (plain.components().back().value() != peer.bytes()) continue;
      plain = plain.DecapsulateCode(proto::kP2p);
    }
    const auto& c = plain.components();
    // Comparing the whole first component matches both the IP family and the IP itself.
    if (c.size() != 2 || !(c[0] == observed_ip) || c[1].code() != proto::kTcp) continue;
    if (c[1].ValueText() == "0") continue;
    if (std::find(out.begin(), out.end(), plain) != out.end()) continue;
    out.push_back(std::move(plain));
  }
  return out;
}

AutonatService::AutonatService(DialBackFn dial_back, AutonatServiceOptions options)
    : dial_back_(std::move(dial_back)),
      options_(options),
      throttle_(options.per_peer_limit, options.global_limit, options.throttle_window) {}

void AutonatService::Register(Host& host) {
  std::weak_ptr<AutonatService> weak = weak_from_this();
  host.SetStreamHandler(std::string(kAutonatProtocol),
                        [weak](std::unique_ptr<PeerStream> stream) -> Awaitable<void> {
                          if (auto self = weak.lock()) co_await self->Handle(std::move(stream));
                        });
}

Awaitable<AutonatResponse> AutonatService::Answer(const PeerId& from, const Multiaddr& observed,
                                                  const AutonatMessage& request) {
  if (request.type != AutonatMessage::Type::kDial || !request.dial) {
    co_return Refuse(AutonatStatus::kBadRequest, "no dial request");
  }
  auto claimed_peer = PeerId::FromBytes(request.dial->peer_id);
  if (!claimed_peer.ok() || *claimed_peer != from) {
    co_return Refuse(AutonatStatus::kBadRequest, "peer id mismatch");
  }
  // A relay's address says nothing about where the peer is, so dialling it would only let the
  // peer point us at someone else.
  if (HasComponent(observed, proto::kP2pCircuit)) {
    co_return Refuse(AutonatStatus::kDialRefused, "relayed connection");
  }
  const std::vector<Multiaddr> addrs =
      DialBackAddrs(request.dial->addrs, from, observed, options_.max_dial_addrs);
  if (addrs.empty()) co_return Refuse(AutonatStatus::kDialRefused, "no dialable addresses");
  // Consulted only after the checks above, so a request they refuse never reaches the throttle.
  if (!throttle_.Admit(from, DialThrottle::Clock::now())) {
    co_return Refuse(AutonatStatus::kDialRefused, "too many dial requests");
  }

  // Keeps the service alive across the awaits below.
  auto self = shared_from_this();
  // Tries the addresses in order and stops at the first that answers; failures are joined, so two
  // give "dial back failed: a; b".
  auto dial_all = [&]() -> Awaitable<AutonatResponse> {
    std::string errors;
    for (const Multiaddr& addr : addrs) {
      Status s = co_await dial_back_(from, addr);
      if (s.ok()) {
        AutonatResponse ok;
        ok.status = AutonatStatus::kOk;
        ok.addr = addr;
        co_return ok;
      }
      errors += (errors.empty() ? "" : "; ") + s.message();
    }
    co_return Refuse(AutonatStatus::kDialError, "dial back failed: " + errors);
  };
  asio::steady_timer timer(co_await asio::this_coro::executor, options_.dial_timeout);
  // Whichever finishes first cancels the other; index 1 means the timer won, which is reported as
  // a dial error rather than a refusal.
  auto outcome =
      co_await (dial_all() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1) co_return Refuse(AutonatStatus::kDialError, "dial back timed out");
  co_return std::get<0>(std::move(outcome));
}

Awaitable<void> AutonatService::Handle(std::unique_ptr<PeerStream> stream) {
  auto self = shared_from_this();
  PeerStream& s = *stream;
  auto exchange = [&]() -> Awaitable<Status> {
    auto body = co_await ReadLengthPrefixed(s, kMaxAutonatMessageSize);
    if (!body.ok()) co_return body.status();
    auto request = DecodeAutonat(*body);
    AutonatMessage answer;
    answer.type = AutonatMessage::Type::kDialResponse;
    // Not a conditional expression around co_await: g++ 12 mishandles the temporaries.
    if (request.ok()) {
      // The peer and address come from the connection, not from the request.
      AutonatResponse r = co_await Answer(s.remote_peer(), s.remote_addr(), *request);
      answer.response = std::move(r);
    } else {
      // A request that does not decode is still answered, as a bad request carrying the decode
      // error.
      answer.response = Refuse(AutonatStatus::kBadRequest, request.status().message());
    }
    if (Status w = co_await WriteLengthPrefixed(s, EncodeAutonat(answer)); !w.ok()) co_return w;
    if (Status c = co_await s.CloseWrite(); !c.ok()) co_return c;
    co_return co_await DrainToEnd(s);
  };
  // One deadline covers reading, dialling and writing: with defaults, 10 s plus 15 s gives 25 s.
  const auto limit = options_.request_timeout + options_.dial_timeout;
  Status done = co_await WithDeadline(s, limit, exchange(), "autonat");
  // Any failure, the deadline included, aborts the stream.
  if (!done.ok()) s.Abort();
}

}  // namespace kiv::p2p
