/*
 * Runs a Kademlia DHT on top of a Host. Connection events keep the routing table in step with
 * connected peers. In server mode, or auto mode once reachable, it answers FIND_NODE,
 * GET_PROVIDERS, ADD_PROVIDER, GET_VALUE and PING. After Bootstrap it runs a periodic lookup of
 * its own id. GetClosestPeers is an iterative lookup that asks one peer at a time. closed_ and
 * refresh_timer_ are shared by the observer, the refresh loop and Close.
 */
#include "p2p/libp2p/kad_dht.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "p2p/libp2p/length_prefixed.h"

namespace kiv::p2p {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

// Resets the stream when the time runs out, whatever the stream's own operations do with
// cancellation. Disarmed when it goes out of scope.
class AbortAfter {
 public:
  // The handler shares done and the timer, so both outlive this object. Setting done before cancel
  // stops a handler already queued with success from aborting a stream that has moved on.
  AbortAfter(ByteStream& stream, Clock::duration limit)
      : done_(std::make_shared<bool>(false)),
        timer_(std::make_shared<asio::steady_timer>(stream.executor(), limit)) {
    timer_->async_wait([done = done_, timer = timer_, s = &stream](boost::system::error_code ec) {
      if (!ec && !*done) s->Abort();
    });
  }
  ~AbortAfter() {
    *done_ = true;
    timer_->cancel();
  }
  AbortAfter(const AbortAfter&) = delete;
  AbortAfter& operator=(const AbortAfter&) = delete;

 private:
  std::shared_ptr<bool> done_;
  std::shared_ptr<asio::steady_timer> timer_;
};

template <typename T>
Awaitable<std::optional<T>> WithinTime(Awaitable<T> op, Clock::duration limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // The loser of || is cancelled. Index 0 means op finished first. Otherwise time ran out and the
  // result is nullopt.
  auto which = co_await (std::move(op) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (which.index() == 0) co_return std::get<0>(std::move(which));
  co_return std::nullopt;
}

// Peers with undecodable ids are skipped and undecodable addresses dropped. A peer with no usable
// address is still returned.
std::vector<PeerAddrInfo> ToAddrInfos(const std::vector<KadPeer>& peers) {
  std::vector<PeerAddrInfo> out;
  for (const KadPeer& p : peers) {
    Result<PeerId> id = PeerId::FromBytes(p.id);
    if (!id.ok()) continue;
    PeerAddrInfo info{std::move(id).value(), {}};
    for (const Bytes& raw : p.addrs) {
      if (Result<Multiaddr> a = Multiaddr::FromBytes(raw); a.ok()) info.addrs.push_back(*a);
    }
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace

KadDht::KadDht(std::shared_ptr<Host> host, KadOptions opts)
    : host_(std::move(host)), opts_(std::move(opts)), table_(host_->id(), opts_.bucket_size) {}

// Start runs only after make_shared, since it needs weak_from_this to work.
Result<std::shared_ptr<KadDht>> NewKadDht(std::shared_ptr<Host> host, KadOptions opts) {
  if (!host) return Status::InvalidArgument("no host");
  if (opts.bucket_size == 0) return Status::InvalidArgument("bucket size must be at least 1");
  auto dht = std::make_shared<KadDht>(std::move(host), std::move(opts));
  dht->Start();
  return dht;
}

void KadDht::Start() {
  // Without Identify on the host interface every connected peer counts as a DHT peer; queries
  // to one that does not speak the protocol simply fail and it drops out of the lookup.
  for (const PeerId& peer : host_->ConnectedPeers()) table_.Add(peer);
  std::weak_ptr<KadDht> weak = weak_from_this();
  host_->AddConnectionObserver([weak](const ConnectionEvent& ev, bool connected) {
    auto self = weak.lock();
    if (!self || self->closed_) return;
    if (connected) {
      std::vector<Multiaddr> addrs;
      // Only outbound connections record the address, since that is one we dialled successfully.
      if (ev.direction == Direction::kOutbound && !ev.remote_addr.empty())
        addrs.push_back(ev.remote_addr);
      // Measured before the Add, so it is true only for the first peer into an empty table.
      const bool first = self->table_.size() == 0;
      self->table_.Add(ev.peer, std::move(addrs));
      // The table starts empty, so the start-up refresh found nobody: walk now that we can.
      if (first && self->refresh_timer_) self->refresh_timer_->cancel();
    } else if (!self->host_->IsConnected(ev.peer)) {
      self->table_.Remove(ev.peer);
    }
  });
  // Auto mode waits for SetPubliclyReachable. Other modes besides server never serve.
  if (opts_.mode == KadMode::kServer) StartServing();
}

void KadDht::SetPubliclyReachable(bool reachable) {
  // The serving_ checks make repeated calls with the same value do nothing.
  if (opts_.mode != KadMode::kAuto || closed_) return;
  if (reachable && !serving_) StartServing();
  if (!reachable && serving_) StopServing();
}

void KadDht::StartServing() {
  std::weak_ptr<KadDht> weak = weak_from_this();
  host_->SetStreamHandler(opts_.protocol,
                          [weak](std::unique_ptr<PeerStream> stream) -> Awaitable<void> {
                            // Aborts the stream when the DHT is already gone.
                            auto self = weak.lock();
                            if (!self) {
                              stream->Abort();
                              co_return;
                            }
                            co_await self->HandleStream(std::move(stream));
                          });
  serving_ = true;
}

void KadDht::StopServing() {
  host_->RemoveStreamHandler(opts_.protocol);
  serving_ = false;
}

Status KadDht::Bootstrap() {
  if (closed_) return Status::Unavailable("dht closed");
  // A second call is a no-op success.
  if (refresh_started_) return Status::OK();
  refresh_started_ = true;
  // Created before the loop is spawned, so the observer and Close can cancel its wait.
  refresh_timer_.emplace(host_->executor());
  asio::co_spawn(
      host_->executor(),
      [self = shared_from_this()]() -> Awaitable<void> { co_await self->RefreshLoop(); },
      asio::detached);
  return Status::OK();
}

void KadDht::Close() {
  // exchange lets only the first Close do the teardown.
  if (closed_.exchange(true)) return;
  if (serving_) StopServing();
  if (refresh_timer_) refresh_timer_->cancel();
}

Awaitable<void> KadDht::RefreshLoop() {
  while (!closed_) {
    // A lookup of our own id fills the table with peers near us. It is skipped while the table is
    // empty.
    if (table_.size() > 0) (void)co_await GetClosestPeers(host_->id().bytes());
    if (closed_) break;
    refresh_timer_->expires_after(opts_.refresh_interval);
    // Cancelled by the first connection or by Close. as_tuple absorbs the error, and the loop
    // re-checks closed_.
    co_await refresh_timer_->async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

std::vector<KadTableEntry> KadDht::NearestDhtPeers(const Bytes& key, size_t count,
                                                   const PeerId* exclude) {
  std::vector<KadTableEntry> out;
  // Takes every entry in distance order and filters as it goes, so dropped peers do not cut the
  // result below count while others remain.
  for (KadTableEntry& e : table_.NearestPeers(key, table_.size())) {
    if (out.size() == count) break;
    if (exclude != nullptr && e.id == *exclude) continue;
    if (opts_.peer_protocols) {
      auto listed = opts_.peer_protocols(e.id);
      // A peer whose listed protocols lack ours is removed from the table. A peer with no list
      // (nullopt) is kept.
      if (listed && std::find(listed->begin(), listed->end(), opts_.protocol) == listed->end()) {
        table_.Remove(e.id);
        continue;
      }
    }
    if (e.addrs.empty() && opts_.peer_addrs) e.addrs = opts_.peer_addrs(e.id);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<KadPeer> KadDht::CloserPeers(const Bytes& key, const PeerId& exclude) {
  std::vector<KadPeer> out;
  for (const KadTableEntry& e : NearestDhtPeers(key, opts_.bucket_size, &exclude)) {
    KadPeer p;
    p.id = e.id.bytes();
    for (const Multiaddr& a : e.addrs) p.addrs.push_back(a.ToBytes());
    p.connection =
        host_->IsConnected(e.id) ? KadConnection::kConnected : KadConnection::kNotConnected;
    out.push_back(std::move(p));
  }
  return out;
}

Result<std::optional<KadMessage>> KadDht::Answer(const PeerId& from, const KadMessage& request) {
  KadMessage reply;
  reply.type = request.type;
  // Replies echo the request's type and key.
  reply.key = request.key;
  switch (request.type) {
    case KadMessageType::kFindNode:
      reply.closer_peers = CloserPeers(request.key, from);
      return std::optional<KadMessage>(std::move(reply));
    case KadMessageType::kGetProviders:
      reply.provider_peers = providers_.Get(request.key);
      reply.closer_peers = CloserPeers(request.key, from);
      return std::optional<KadMessage>(std::move(reply));
    case KadMessageType::kAddProvider:
      // Only the sender may announce itself; records about third parties are dropped.
      if (!request.key.empty()) {
        for (const KadPeer& p : request.provider_peers) {
          if (p.id == from.bytes()) providers_.Add(request.key, p);
        }
      }
      // An empty optional: nothing is written back, and the stream stays open for the next
      // request.
      return std::optional<KadMessage>();
    case KadMessageType::kGetValue:
      // No values are stored here: only the way on.
      reply.closer_peers = CloserPeers(request.key, from);
      return std::optional<KadMessage>(std::move(reply));
    case KadMessageType::kPing: {
      KadMessage pong;
      pong.type = KadMessageType::kPing;
      return std::optional<KadMessage>(std::move(pong));
    }
    case KadMessageType::kPutValue:
      // PUT_VALUE falls through to the error, and HandleStream then aborts the stream.
      break;
  }
  return Status::InvalidArgument("kad: values are not stored by this node");
}

Awaitable<void> KadDht::HandleStream(std::unique_ptr<PeerStream> stream) {
  const PeerId from = stream->remote_peer();
  for (;;) {
    Result<Bytes> body = Status::Error("unread");
    {
      // The idle limit covers only the wait for the next request, then is disarmed.
      AbortAfter idle(*stream, opts_.stream_idle_timeout);
      body = co_await ReadLengthPrefixed(*stream, kMaxKadMessage);
    }
    if (!body.ok()) {
      // NotFound is taken as the peer ending the stream, so our side closes normally. Other read
      // errors reset it.
      if (body.status().IsNotFound()) {
        (void)co_await stream->CloseWrite();
      } else {
        stream->Abort();
      }
      co_return;
    }
    Result<KadMessage> request = DecodeKadMessage(*body);
    if (!request.ok()) {
      stream->Abort();
      co_return;
    }
    Result<std::optional<KadMessage>> reply = Answer(from, *request);
    if (!reply.ok()) {
      stream->Abort();
      co_return;
    }
    if (!reply->has_value()) continue;
    // Lives to the end of the iteration, bounding this write.
    AbortAfter write_limit(*stream, opts_.query_timeout);
    if (!(co_await WriteLengthPrefixed(*stream, EncodeKadMessage(**reply))).ok()) {
      stream->Abort();
      co_return;
    }
  }
}

Awaitable<Result<std::vector<PeerAddrInfo>>> KadDht::FindNode(const PeerId& remote, Bytes key,
                                                              std::vector<Multiaddr> addrs) {
  const auto limit = opts_.query_timeout;
  // Dials only a peer that is not connected and has known addresses. Otherwise NewStream handles
  // the connecting.
  if (!host_->IsConnected(remote) && !addrs.empty()) {
    PeerAddrInfo target{remote, addrs};
    std::optional<Status> dialled = co_await WithinTime(host_->Connect(target), limit);
    if (!dialled) co_return Status::Timeout("kad: dial timed out");
    if (!dialled->ok()) co_return dialled->Wrap("kad: dial");
  }
  // Built outside the co_await: g++ 12 cannot keep an initializer list alive across one.
  std::vector<std::string> protocols(1, opts_.protocol);
  auto opened = co_await WithinTime(host_->NewStream(remote, std::move(protocols)), limit);
  if (!opened) co_return Status::Timeout("kad: opening a stream timed out");
  if (!opened->ok()) co_return opened->status().Wrap("kad: open stream");
  std::unique_ptr<PeerStream> stream = std::move(*opened).value();

  Result<Bytes> body = Status::Error("unread");
  {
    // One deadline covers both sending the request and reading the answer.
    AbortAfter deadline(*stream, limit);
    KadMessage request;
    request.type = KadMessageType::kFindNode;
    request.key = std::move(key);
    Status sent = co_await WriteLengthPrefixed(*stream, EncodeKadMessage(request));
    if (!sent.ok()) {
      stream->Abort();
      co_return sent.Wrap("kad: send FIND_NODE");
    }
    body = co_await ReadLengthPrefixed(*stream, kMaxKadMessage);
  }
  if (!body.ok()) {
    stream->Abort();
    co_return body.status().Wrap("kad: read FIND_NODE answer");
  }
  (void)co_await stream->CloseWrite();
  Result<KadMessage> answer = DecodeKadMessage(*body);
  if (!answer.ok()) co_return answer.status();
  if (answer->type != KadMessageType::kFindNode)
    co_return Status::Corruption("kad: answer of another type to FIND_NODE");
  co_return ToAddrInfos(answer->closer_peers);
}

Awaitable<std::vector<PeerId>> KadDht::GetClosestPeers(Bytes key) {
  struct Candidate {
    PeerId id;
    KadKey distance;
    std::vector<Multiaddr> addrs;
    bool queried = false;
    bool answered = false;
  };
  // XOR distance between the two Kademlia keys, compared byte by byte: keys starting 0x0F and 0x0C
  // differ by 0x03 in the first byte.
  auto distance_of = [target = KadKeyOf(key)](const PeerId& p) {
    KadKey d = KadKeyOf(p);
    for (size_t i = 0; i < d.size(); ++i) d[i] ^= target[i];
    return d;
  };
  std::vector<Candidate> candidates;
  auto add_candidate = [&](PeerId id, std::vector<Multiaddr> addrs) {
    Candidate c;
    c.distance = distance_of(id);
    c.id = std::move(id);
    c.addrs = std::move(addrs);
    candidates.push_back(std::move(c));
  };
  for (KadTableEntry& e : NearestDhtPeers(key, opts_.bucket_size, nullptr))
    add_candidate(std::move(e.id), std::move(e.addrs));

  // One query at a time: the lookup runs in the background, where a slower walk costs nothing
  // and keeps the load on peers low.
  const auto deadline = Clock::now() + opts_.query_timeout;
  for (;;) {
    // Sorted again each round, since answers append new candidates at the end.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    auto next = std::find_if(candidates.begin(),
                             candidates.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                      candidates.size(), opts_.bucket_size)),
                             [](const Candidate& c) { return !c.queried; });
    // Stops once the bucket_size closest candidates have all been queried. With bucket_size 20 and
    // 25 candidates, the walk ends when the first 20 are all queried.
    if (next == candidates.end() ||
        next - candidates.begin() >= static_cast<std::ptrdiff_t>(opts_.bucket_size))
      break;
    if (closed_ || Clock::now() >= deadline) break;
    next->queried = true;
    const PeerId asked = next->id;
    auto found = co_await FindNode(asked, key, next->addrs);
    auto it = std::find_if(candidates.begin(), candidates.end(),
                           [&](const Candidate& c) { return c.id == asked; });
    if (!found.ok()) {
      // A failing peer is dropped, freeing its place among the closest for the next unqueried one.
      candidates.erase(it);
      continue;
    }
    it->answered = true;
    for (PeerAddrInfo& p : *found) {
      // Ourselves and already-known peers are not added again, so each id appears once.
      if (p.id == host_->id()) continue;
      bool known = std::any_of(candidates.begin(), candidates.end(),
                               [&](const Candidate& c) { return c.id == p.id; });
      if (known) continue;
      add_candidate(std::move(p.id), std::move(p.addrs));
    }
  }

  std::vector<PeerId> out;
  for (const Candidate& c : candidates) {
    // Only peers that answered count, closest first, at most bucket_size of them.
    if (c.answered && out.size() < opts_.bucket_size) out.push_back(c.id);
  }
  co_return out;
}

}  // namespace kiv::p2p
