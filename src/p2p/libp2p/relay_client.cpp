/*
 * Runs the client side of circuit relay v2 on a Swarm that it holds only through a weak pointer.
 * Register installs the stop-protocol handler, a close observer and the circuit dialer, each
 * capturing a weak pointer to the client. SetReserving starts one KeepSlot coroutine per
 * configured relay. Each coroutine reserves through HopExchange, stores the result in slots_ and
 * republishes CircuitAddrs. DialThrough and HandleStop wrap the negotiated stream in a
 * LimitedStream.
 */
#include "p2p/libp2p/relay_client.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "p2p/libp2p/circuit_stream.h"
#include "p2p/libp2p/connection_upgrade.h"
#include "p2p/libp2p/length_prefixed.h"

namespace kiv::p2p {

namespace asio = boost::asio;

namespace {

// Renders the status as its numeric code for use in error text.
std::string StatusText(CircuitStatus s) {
  return std::to_string(static_cast<uint32_t>(s));
}

Multiaddr WithPeer(const Multiaddr& addr, const PeerId& peer) {
  if (!addr.empty() && addr.components().back().code() == proto::kP2p) return addr;
  return addr.Encapsulate(*Multiaddr::Parse("/p2p/" + peer.ToString()));
}

const Multiaddr& CircuitTail() {
  // Built once on first use and then shared by every caller.
  static const Multiaddr tail = *Multiaddr::Parse("/p2p-circuit");
  return tail;
}

// Sends `request` on a new hop stream to `relay` and reads the relay's STATUS answer, both
// within `timeout`; the stream is handed back with the answer for a CONNECT to go on with.
Awaitable<Result<std::pair<std::unique_ptr<PeerStream>, HopMessage>>> HopExchange(
    Swarm& swarm, const PeerAddrInfo& relay, const HopMessage& request,
    std::chrono::milliseconds timeout) {
  // Connects only when no connection exists, so the hop stream reuses an existing connection to
  // the relay.
  if (!swarm.IsConnected(relay.id)) {
    Status c = co_await swarm.Connect(relay);
    if (!c.ok()) co_return c.Wrap("relay " + relay.id.ToString());
  }
  std::vector<std::string> protocols = {std::string(kRelayHopProtocol)};
  auto stream = co_await swarm.NewStream(relay.id, std::move(protocols));
  if (!stream.ok()) co_return stream.status().Wrap("relay " + relay.id.ToString());
  std::optional<HopMessage> answer;
  auto exchange = [&]() -> Awaitable<Status> {
    if (Status w = co_await WriteLengthPrefixed(**stream, EncodeHop(request)); !w.ok()) co_return w;
    auto body = co_await ReadLengthPrefixed(**stream, kMaxCircuitMessageSize);
    if (!body.ok()) co_return body.status();
    auto message = DecodeHop(*body);
    if (!message.ok()) co_return message.status();
    if (message->type != HopMessage::Type::kStatus) {
      co_return Status::Corruption("relay: the answer is not a status");
    }
    answer = std::move(*message);
    co_return Status::OK();
  };
  // The write, the read and the decode all share one deadline of `timeout`. On any failure the
  // stream is aborted, not closed.
  Status done = co_await WithDeadline(**stream, timeout, exchange(), "relay hop");
  if (!done.ok()) {
    (*stream)->Abort();
    co_return done.Wrap("relay " + relay.id.ToString());
  }
  // An answer with no status counts as kUnused, which is not kOk, so it is refused like any other
  // non-OK code.
  if (answer->status.value_or(CircuitStatus::kUnused) != CircuitStatus::kOk) {
    (*stream)->Abort();
    co_return Status::Unavailable("relay " + relay.id.ToString() + " refused with status " +
                                  StatusText(answer->status.value_or(CircuitStatus::kUnused)));
  }
  // answer is set at this point, because the exchange returns OK only after assigning it.
  co_return std::make_pair(std::move(*stream), std::move(*answer));
}

}  // namespace

RelayClient::RelayClient(std::shared_ptr<Swarm> swarm, std::vector<PeerAddrInfo> relays,
                         RelayClientOptions options)
    : swarm_(swarm), relays_(std::move(relays)), options_(options) {}

void RelayClient::Register() {
  auto swarm = swarm_.lock();
  if (!swarm) return;
  std::weak_ptr<RelayClient> weak = weak_from_this();
  // Each handler captures a weak pointer, so the swarm that holds them does not keep the client
  // alive. Once the client is gone, stop streams are dropped and relayed dials fail.
  swarm->SetStreamHandler(std::string(kRelayStopProtocol),
                          [weak](std::unique_ptr<PeerStream> s) -> Awaitable<void> {
                            if (auto self = weak.lock()) co_await self->HandleStop(std::move(s));
                          });
  // When the swarm closes, reserving turns off, which ends the keepers and clears the slots.
  swarm->AddCloseObserver([weak] {
    if (auto self = weak.lock()) self->SetReserving(false);
  });
  swarm->SetCircuitDialer(
      [weak](const PeerAddrInfo& relay,
             const PeerId& target) -> Awaitable<Result<std::unique_ptr<ByteStream>>> {
        auto self = weak.lock();
        if (!self) co_return Status::Unavailable("relay client gone");
        co_return co_await self->DialThrough(relay, target);
      });
}

Awaitable<Result<RelaySlot>> RelayClient::Reserve(const PeerAddrInfo& relay) {
  auto swarm = swarm_.lock();
  if (!swarm) co_return Status::Unavailable("swarm closed");
  HopMessage request;
  request.type = HopMessage::Type::kReserve;
  auto answered = co_await HopExchange(*swarm, relay, request, options_.step_timeout);
  if (!answered.ok()) co_return answered.status();
  auto& [stream, answer] = *answered;
  // A relay answer with status OK but no reservation is still treated as a failure.
  if (!answer.reservation) {
    stream->Abort();
    co_return Status::Corruption("relay " + relay.id.ToString() + ": no reservation in its answer");
  }
  RelaySlot slot{std::move(*answer.reservation), answer.limit};
  // The relay closes the stream after its answer; we close ours and wait for its end.
  Status done = co_await WithDeadline(
      *stream, options_.step_timeout,
      [](PeerStream& s) -> Awaitable<Status> {
        if (Status c = co_await s.CloseWrite(); !c.ok()) co_return c;
        co_return co_await DrainToEnd(s);
      }(*stream),
      "relay reserve");
  // A failed close or drain only aborts the stream; the slot was already granted, so it is
  // returned anyway.
  if (!done.ok()) stream->Abort();
  co_return slot;
}

Awaitable<Result<std::unique_ptr<ByteStream>>> RelayClient::DialThrough(const PeerAddrInfo& relay,
                                                                        const PeerId& target) {
  auto swarm = swarm_.lock();
  if (!swarm) co_return Status::Unavailable("swarm closed");
  HopMessage request;
  request.type = HopMessage::Type::kConnect;
  // The target is named only by its multihash bytes, with no addresses.
  request.peer = CircuitPeer{target.bytes(), {}};
  auto answered = co_await HopExchange(*swarm, relay, request, options_.step_timeout);
  if (!answered.ok()) co_return answered.status();
  auto& [stream, answer] = *answered;
  // A missing limit becomes a default-constructed CircuitLimit.
  co_return std::unique_ptr<ByteStream>(
      std::make_unique<LimitedStream>(std::move(stream), answer.limit.value_or(CircuitLimit{})));
}

Awaitable<void> RelayClient::HandleStop(std::unique_ptr<PeerStream> stream) {
  // Holding a shared pointer keeps slots_ and the handshake counter alive for the whole coroutine,
  // even if the last outside owner lets go.
  auto self = shared_from_this();
  auto swarm = swarm_.lock();
  if (!swarm) co_return;
  const PeerId relay = stream->remote_peer();
  std::optional<StopMessage> request;
  auto read = [&]() -> Awaitable<Status> {
    auto body = co_await ReadLengthPrefixed(*stream, kMaxCircuitMessageSize);
    if (!body.ok()) co_return body.status();
    auto message = DecodeStop(*body);
    if (!message.ok()) co_return message.status();
    request = std::move(*message);
    co_return Status::OK();
  };
  Status got = co_await WithDeadline(*stream, options_.step_timeout, read(), "relay stop");
  if (!got.ok()) {
    stream->Abort();
    co_return;
  }

  StopMessage answer;
  answer.type = StopMessage::Type::kStatus;
  std::optional<PeerId> from;
  // The checks run in order, and the first one that fails chooses the status. Only the last branch
  // sets from, which marks the request as accepted.
  if (request->type != StopMessage::Type::kConnect || !request->peer) {
    answer.status = CircuitStatus::kUnexpectedMessage;
  } else if (auto id = PeerId::FromBytes(request->peer->id); !id.ok()) {
    answer.status = CircuitStatus::kMalformedMessage;
  } else if (!slots_.contains(relay)) {
    // Only a relay we hold a slot on may hand us connections: anyone else could use this to
    // reach us in ways we never asked for.
    answer.status = CircuitStatus::kPermissionDenied;
  } else if (circuit_handshakes_ >= options_.max_circuit_handshakes) {
    answer.status = CircuitStatus::kResourceLimitExceeded;
  } else {
    answer.status = CircuitStatus::kOk;
    from = *id;
  }
  Status sent = co_await WithDeadline(*stream, options_.step_timeout,
                                      WriteLengthPrefixed(*stream, EncodeStop(answer)),
                                      "relay stop");
  // A refusal that was sent still gets a half close, under its own deadline, before the abort.
  if (!sent.ok() || !from) {
    if (sent.ok()) (void)co_await WithDeadline(*stream, options_.step_timeout,
                                               stream->CloseWrite(), "relay stop");
    stream->Abort();
    co_return;
  }
  // The remote address records the route, for example the relay's address followed by /p2p/<relay
  // id>/p2p-circuit.
  const Multiaddr remote =
      WithPeer(stream->remote_addr(), relay).Encapsulate(CircuitTail());
  const CircuitLimit limit = request->limit.value_or(CircuitLimit{});
  // The counter covers only the securing done in AcceptRelayed, which is what
  // max_circuit_handshakes bounds.
  ++circuit_handshakes_;
  (void)co_await swarm->AcceptRelayed(std::make_unique<LimitedStream>(std::move(stream), limit),
                                      *from, remote);
  --circuit_handshakes_;
}

std::vector<Multiaddr> RelayClient::CircuitAddrs() const {
  std::vector<Multiaddr> out;
  for (const auto& [relay, slot] : slots_) {
    std::vector<Multiaddr> bases = slot.reservation.addrs;
    // A reservation that lists no addresses falls back to the addresses configured for that relay;
    // a relay that is not configured adds nothing.
    if (bases.empty()) {
      // Named first: clang 14 refuses a structured binding captured by a lambda.
      const PeerId& relay_id = relay;
      auto it = std::find_if(relays_.begin(), relays_.end(),
                             [&](const PeerAddrInfo& r) { return r.id == relay_id; });
      if (it != relays_.end()) bases = it->addrs;
    }
    for (const Multiaddr& base : bases) {
      Multiaddr a = WithPeer(base, relay).Encapsulate(CircuitTail());
      // An address produced by more than one relay or reservation appears only once.
      if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(std::move(a));
    }
  }
  return out;
}

void RelayClient::Publish() {
  // Replaces the whole "relay" address set each time, so an empty list withdraws every circuit
  // address.
  if (auto swarm = swarm_.lock()) swarm->SetExtraAddrs("relay", CircuitAddrs());
}

void RelayClient::SetReserving(bool on) {
  if (on == reserving_) return;
  reserving_ = on;
  // Bumping term_ makes every running KeepSlot end at its next check. Cancelling the timers wakes
  // sleeping keepers so that they check now.
  ++term_;
  for (auto& sleeper : sleepers_) sleeper->cancel();
  sleepers_.clear();
  // Slots are cleared on both transitions. The publish that follows empties the advertised
  // addresses until new keepers reserve again.
  slots_.clear();
  Publish();
  if (!on) return;
  auto swarm = swarm_.lock();
  if (!swarm) return;
  for (const PeerAddrInfo& relay : relays_) {
    // Each keeper gets its own copy of the relay and the term it belongs to. The shared pointer in
    // the lambda keeps the client alive until the coroutine starts.
    asio::co_spawn(swarm->executor(),
                   [self = shared_from_this(), relay, term = term_] {
                     return self->KeepSlot(relay, term);
                   },
                   asio::detached);
  }
}

Awaitable<void> RelayClient::KeepSlot(PeerAddrInfo relay, uint64_t term) {
  auto self = shared_from_this();
  // The timer is registered in sleepers_ so that SetReserving can cancel it.
  auto sleeper = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
  sleepers_.push_back(sleeper);
  while (term == term_) {
    auto swarm = swarm_.lock();
    if (!swarm) co_return;
    auto held = slots_.find(relay.id);
    const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // A slot is renewed when it is missing, when the relay connection has dropped, or when its
    // expiry falls within renew_margin. For example, an expiry at now + 100 s with the default 120
    // s margin is not fresh. expire is read as seconds since the system clock's epoch.
    const bool fresh = held != slots_.end() && swarm->IsConnected(relay.id) &&
                       std::chrono::seconds(held->second.reservation.expire) >
                           now_s + options_.renew_margin;
    if (!fresh) {
      auto slot = co_await Reserve(relay);
      // Reserving may have been toggled during the await, so a keeper from an old term must not
      // write into the new term's slots.
      if (term != term_) co_return;
      if (slot.ok()) {
        slots_[relay.id] = std::move(*slot);
      } else {
        // A failed reservation removes any older slot, so its address is no longer published.
        slots_.erase(relay.id);
      }
      Publish();
    }
    // The swarm is released before sleeping, so a sleeping keeper does not keep it alive. A
    // cancelled wait is ignored, and the term check in the loop decides whether to continue.
    swarm.reset();
    sleeper->expires_after(options_.retry_interval);
    (void)co_await sleeper->async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace kiv::p2p
