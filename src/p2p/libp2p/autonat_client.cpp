/*
 * Decides this node's reachability by asking connected peers to dial it back. Run waits
 * first_delay on the timer, then calls ProbeOnce in a loop. Each round asks at most max_peers
 * peers that may serve AutoNAT, using AddrsToVerify and AskDialBack. SettleReachability turns the
 * definite answers into the new state, which Set stores and reports to observers only when it
 * changes. Stop raises the flag and cancels the timer, ending the loop at its next check.
 */
#include "p2p/libp2p/autonat_client.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "p2p/libp2p/connection_upgrade.h"
#include "p2p/libp2p/length_prefixed.h"

namespace kiv::p2p {

namespace asio = boost::asio;

std::string_view ReachabilityName(Reachability r) {
  switch (r) {
    case Reachability::kPublic:
      return "public";
    case Reachability::kPrivate:
      return "private";
    case Reachability::kUnknown:
      break;
  }
  return "unknown";
}

// For example, 2 reached and 1 failed gives public, while 1 and 1 gives unknown.
Reachability SettleReachability(size_t dialled, size_t failed) {
  if (dialled > failed) return Reachability::kPublic;
  if (failed > dialled) return Reachability::kPrivate;
  return Reachability::kUnknown;
}

Awaitable<Result<AutonatResponse>> AskDialBack(Host& host, const PeerId& peer,
                                               std::vector<Multiaddr> addrs,
                                               std::chrono::milliseconds timeout) {
  // Named first: g++ 12 miscompiles a braced list of temporaries inside co_await.
  std::vector<std::string> protocols = {std::string(kAutonatProtocol)};
  auto stream = co_await host.NewStream(peer, std::move(protocols));
  if (!stream.ok()) co_return stream.status();
  PeerStream& s = **stream;
  AutonatMessage request;
  request.type = AutonatMessage::Type::kDial;
  request.dial = AutonatDial{host.id().bytes(), std::move(addrs)};
  std::optional<AutonatResponse> answer;
  // Writes the request, reads one reply that must be a dial response, then half-closes and drains
  // to the peer's end; answer is set before the close, so an ok result always has it.
  auto exchange = [&]() -> Awaitable<Status> {
    if (Status w = co_await WriteLengthPrefixed(s, EncodeAutonat(request)); !w.ok()) co_return w;
    auto body = co_await ReadLengthPrefixed(s, kMaxAutonatMessageSize);
    if (!body.ok()) co_return body.status();
    auto message = DecodeAutonat(*body);
    if (!message.ok()) co_return message.status();
    if (message->type != AutonatMessage::Type::kDialResponse || !message->response) {
      co_return Status::Corruption("autonat: the answer is not a dial response");
    }
    answer = std::move(message->response);
    if (Status c = co_await s.CloseWrite(); !c.ok()) co_return c;
    co_return co_await DrainToEnd(s);
  };
  Status done = co_await WithDeadline(s, timeout, exchange(), "autonat");
  if (!done.ok()) {
    s.Abort();
    co_return done;
  }
  co_return std::move(*answer);
}

std::vector<Multiaddr> AddrsToVerify(const std::vector<Multiaddr>& ours,
                                     const std::optional<Multiaddr>& observed) {
  std::vector<Multiaddr> out;
  auto add = [&](Multiaddr a) {
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(std::move(a));
  };
  for (const Multiaddr& addr : ours) {
    const auto& c = addr.components();
    // Only two-part IP-and-TCP addresses pass, so relayed addresses, those ending in /p2p and
    // other transports are skipped.
    if (c.size() != 2 || c[1].code() != proto::kTcp) continue;  // relayed and other transports
    const std::string ip = c[0].ValueText();
    if (c[0].code() != proto::kIp4 && c[0].code() != proto::kIp6) continue;
    if (ip != "0.0.0.0" && ip != "::") {
      add(addr);
      continue;
    }
    // Without an observed address, a wildcard has no IP to take and is dropped.
    if (!observed || observed->empty()) continue;
    const MultiaddrComponent& seen = observed->components().front();
    if (seen.code() != c[0].code()) continue;
    auto with_ip = Multiaddr::Parse("/" + std::string(seen.name()) + "/" + seen.ValueText() +
                                    "/tcp/" + c[1].ValueText());
    if (with_ip.ok()) add(std::move(with_ip).value());
  }
  return out;
}

AutonatClient::AutonatClient(std::shared_ptr<Swarm> swarm, AutonatClientOptions options)
    : swarm_(swarm), options_(options), wake_(swarm->executor()) {}

void AutonatClient::Start() {
  // The coroutine holds a shared pointer to the client, so the client must already be owned by
  // one, and it lives until Run returns.
  asio::co_spawn(wake_.get_executor(), [self = shared_from_this()] { return self->Run(); },
                 asio::detached);
}

void AutonatClient::Stop() {
  stopped_ = true;
  // Wakes Run from its wait at once; a round under way stops before asking another peer.
  wake_.cancel();
}

void AutonatClient::Set(Reachability r) {
  if (r == reachability_) return;
  reachability_ = r;
  // Iterates a copy so an observer that adds observers does not disturb the loop.
  const auto observers = observers_;
  for (const auto& observer : observers) observer(r);
}

Awaitable<Reachability> AutonatClient::ProbeOnce() {
  auto swarm = swarm_.lock();
  if (!swarm) co_return reachability_;
  std::vector<PeerId> peers = swarm->ConnectedPeers();
  size_t asked = 0, dialled = 0, failed = 0;
  for (const PeerId& peer : peers) {
    if (asked >= options_.max_peers || stopped_) break;
    std::optional<PeerRecord> record = swarm->Peer(peer);
    // Only a peer identified without the protocol is skipped; one not yet identified is asked
    // anyway.
    if (record && record->identified &&
        std::find(record->protocols.begin(), record->protocols.end(), kAutonatProtocol) ==
            record->protocols.end()) {
      continue;  // it told us it does not serve AutoNAT
    }
    std::vector<Multiaddr> addrs =
        AddrsToVerify(swarm->Addrs(), record ? record->observed_addr : std::nullopt);
    if (addrs.empty()) continue;
    ++asked;
    auto answer = co_await AskDialBack(*swarm, peer, std::move(addrs), options_.request_timeout);
    // A failed request, a refusal, a bad request or an internal error counts neither way.
    if (!answer.ok()) continue;
    if (answer->status == AutonatStatus::kOk) ++dialled;
    if (answer->status == AutonatStatus::kDialError) ++failed;
  }
  // A round without a definite answer keeps what we knew: one peer refusing says nothing new.
  if (dialled + failed > 0 && !stopped_) Set(SettleReachability(dialled, failed));
  co_return reachability_;
}

Awaitable<void> AutonatClient::Run() {
  auto self = shared_from_this();
  // The wait's error is ignored: a cancelled wait just lets the loop check stopped_.
  wake_.expires_after(options_.first_delay);
  (void)co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
  while (!stopped_) {
    const Reachability r = co_await ProbeOnce();
    if (stopped_) break;
    // With defaults, an unknown answer is checked again after 60 s and a known one after 15
    // minutes.
    wake_.expires_after(r == Reachability::kUnknown ? options_.retry_interval
                                                    : options_.refresh_interval);
    (void)co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace kiv::p2p
