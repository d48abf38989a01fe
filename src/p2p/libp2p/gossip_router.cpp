/*
 * Routes gossip messages over a Host's streams. Start registers handlers for two meshsub protocols
 * and a connection observer; each connected peer gets a PeerState whose writer coroutine opens an
 * outbound stream and drains its send queue, while ReadInbound feeds a peer's inbound frames
 * through a GossipInbound, which checks signatures off the executor and hands RPCs back to
 * HandleRpc in order. Peers, meshes, fanout, backoff, subscriptions and both caches are touched on
 * the executor; Publish, Join, SetTopicValidator and Close also run elsewhere and share only what
 * mutex_ guards plus the atomics. The heartbeat repairs each mesh, refreshes fanout, emits IHAVE
 * gossip and ages the caches.
 */
#include "p2p/libp2p/gossip_router.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "p2p/libp2p/gossip_inbound.h"
#include "p2p/libp2p/gossip_mcache.h"
#include "p2p/libp2p/gossip_rpc.h"
#include "p2p/libp2p/gossip_seen.h"
#include "p2p/libp2p/gossip_send_queue.h"
#include "p2p/libp2p/gossip_sign.h"
#include "p2p/libp2p/length_prefixed.h"
#include "p2p/libp2p/wake_signal.h"

namespace kiv::p2p {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Small queued RPCs of messages are merged up to this size.
constexpr size_t kMergeBytes = 64 * 1024;
// How much of a peer's queue one write takes.
constexpr size_t kWriteBatchBytes = 256 * 1024;
// A peer's outbound stream that failed is opened again only when it had lived this long.
constexpr Clock::duration kMinReopenInterval = std::chrono::milliseconds(200);
// A PRUNE's backoff is honoured up to this long, whatever the peer asks for.
constexpr uint64_t kMaxBackoffSeconds = 3600;

// A subscription's inbox: Deliver appends to pending and wakes signal, Next takes from the front.
// Next checks done before pending, so once Cancel or Shutdown sets it, messages still pending are
// never returned.
struct SubscriptionState {
  SubscriptionState(std::string t, asio::any_io_executor ex) : topic(std::move(t)), signal(ex) {}
  std::string topic;
  std::deque<PubSubMessage> pending;
  WakeSignal signal;
  bool done = false;
};

template <typename T>
void Shuffle(std::vector<T>& v, std::mt19937_64& rng) {
  std::shuffle(v.begin(), v.end(), rng);
}

class GossipRouterImpl final : public GossipRouter,
                               public std::enable_shared_from_this<GossipRouterImpl> {
 public:
  GossipRouterImpl(std::shared_ptr<Host> host, const Ed25519PrivateKey& key, GossipParams params)
      : host_(std::move(host)),
        executor_(host_->executor()),
        key_(key),
        params_(params),
        heartbeat_timer_(executor_),
        mcache_(params.mcache_history, params.mcache_gossip),
        seen_(params.seen_ttl, params.max_seen),
        rng_(std::random_device{}()) {
    // Sequence numbers start from a random 64-bit value; Publish takes the next one atomically for
    // each message it signs.
    seqno_ = rng_();
  }

  void Start();

  Status Join(const std::string& topic) override;
  Status Publish(const std::string& topic, std::string data) override;
  Result<std::unique_ptr<Subscription>> Subscribe(const std::string& topic) override;
  void SetTopicValidator(const std::string& topic, TopicValidator validator) override;
  std::vector<PeerId> ListPeers(const std::string& topic) const override;
  void Close() override;
  GossipStats Stats() const override;
  std::vector<PeerId> MeshPeers(const std::string& topic) const override;

  void Unsubscribe(const std::shared_ptr<SubscriptionState>& sub);

 private:
  struct PeerState {
    // The merge limit is the smaller of max_rpc_size and kMergeBytes, so a merged RPC never
    // outgrows what SendEncoded and the peer accept: with max_rpc_size 16 KiB, merging stops at 16
    // KiB rather than 64 KiB.
    PeerState(PeerId peer, asio::any_io_executor ex, const GossipParams& p)
        : id(std::move(peer)),
          queue(p.max_queued_rpcs, p.max_queued_bytes, std::min(p.max_rpc_size, kMergeBytes)),
          signal(ex) {}
    PeerId id;
    std::string protocol;
    std::unique_ptr<PeerStream> out;
    // ReadInbound clears this only while it still points at its own stream, so a newer reader's
    // stream is left in place.
    PeerStream* in = nullptr;  // owned by the coroutine reading it
    GossipSendQueue queue;
    WakeSignal signal;
    std::set<std::string> topics;
    // Set once by DropPeer; every loop on this peer tests it after each suspension.
    bool gone = false;
    // True from StartWriter until RunWriter ends, so EnsurePeer never starts a second writer for
    // the peer.
    bool writing = false;
    Clock::time_point stream_opened{};
    // Both counters are zeroed by each heartbeat and bound how much IHAVE work one peer causes per
    // interval.
    size_t ihaves_this_heartbeat = 0;
    size_t asked_this_heartbeat = 0;
  };
  using PeerPtr = std::shared_ptr<PeerState>;

  PeerPtr EnsurePeer(const PeerId& id);
  void StartWriter(const PeerPtr& p);
  // Takes its own reference: the caller's may be the entry of `peers_` it erases.
  void DropPeer(PeerPtr p);
  void NoteTopicPeers(const std::string& topic);
  Awaitable<void> RunWriter(PeerPtr p);
  Awaitable<void> ReadInbound(std::unique_ptr<PeerStream> stream);
  void Send(const PeerId& peer, const GossipRpc& rpc);
  // `mergeable`: the RPC holds only messages and subscriptions.
  void SendEncoded(const PeerPtr& p, Bytes rpc, bool mergeable = false);

  // Which published messages of a received RPC want a signature check: new ones on topics we
  // read.
  std::vector<bool> ToCheck(const GossipRpc& rpc) const;
  // `authors`: the signature check of each published message, where it was done already.
  void HandleRpc(const PeerPtr& p, GossipRpc rpc, const CheckedAuthors& authors);
  void HandleSubscription(const PeerPtr& p, const GossipSubOpts& sub);
  void HandleMessage(const PeerPtr& p, GossipMessage m,
                     const std::optional<Result<PeerId>>& checked);
  void HandleIHave(const PeerPtr& p, const std::vector<GossipIHave>& ihaves, GossipRpc& reply);
  void HandleIWant(const PeerPtr& p, const std::vector<GossipIWant>& iwants);
  void HandleGraft(const PeerPtr& p, const std::vector<GossipGraft>& grafts, GossipRpc& reply);
  void HandlePrune(const PeerPtr& p, const std::vector<GossipPrune>& prunes);

  void PublishOwn(const std::shared_ptr<const GossipMessage>& m);
  // The topic's validator, if any, on the message as it would be delivered.
  bool Accepts(const GossipMessage& m, const PeerId& author, const PeerId& from);
  void Deliver(const GossipMessage& m, const PeerId& author, const PeerId& from);
  void SendMessage(const std::shared_ptr<const GossipMessage>& m, const std::set<PeerId>& to,
                   const PeerId* skip1, const PeerId* skip2);

  void JoinMesh(const std::string& topic);
  void LeaveMesh(const std::string& topic);
  GossipPrune PruneFor(const std::string& topic, const PeerId& peer);
  bool InBackoff(const std::string& topic, const PeerId& peer, Clock::time_point now) const;
  std::vector<PeerId> PickPeers(const std::string& topic, size_t count,
                                const std::set<PeerId>& exclude, bool honour_backoff);

  Awaitable<void> HeartbeatLoop();
  void Heartbeat();
  void EmitGossip(const std::string& topic, const std::set<PeerId>& exclude,
                  std::map<PeerId, GossipRpc>& out);
  void Shutdown();

  // True only while at least one local subscription is open; Unsubscribe erases a topic's list
  // when it empties.
  bool Subscribed(const std::string& topic) const {
    auto it = subs_.find(topic);
    return it != subs_.end() && !it->second.empty();
  }
  // Returns a copy, so callers may change topic_peers_ or the mesh while iterating the result.
  std::set<PeerId> TopicPeers(const std::string& topic) const {
    auto it = topic_peers_.find(topic);
    return it == topic_peers_.end() ? std::set<PeerId>{} : it->second;
  }
  GossipRpc SubscriptionsRpc() const;

  std::shared_ptr<Host> host_;
  asio::any_io_executor executor_;
  const Ed25519PrivateKey key_;
  const GossipParams params_;

  // Publish runs on any thread; these two are what it reads.
  mutable std::mutex mutex_;
  std::set<std::string> joined_;
  // Set under mutex_ in Close, read without it on the executor and in Publish's posted task.
  std::atomic<bool> closed_{false};
  std::atomic<uint64_t> seqno_{0};

  asio::steady_timer heartbeat_timer_;
  GossipMessageCache mcache_;
  GossipSeenCache seen_;
  std::mt19937_64 rng_;

  std::map<PeerId, PeerPtr> peers_;
  std::map<std::string, std::set<PeerId>> topic_peers_;
  // The topics some peer subscribes to, for Publish on other threads (under mutex_): a
  // message on a topic nobody takes would reach no one, so it is not even signed.
  std::set<std::string> topics_with_peers_;
  // Peers we forward our subscribed topics' messages to; only topics we subscribe to have an
  // entry.
  std::map<std::string, std::set<PeerId>> mesh_;
  // Peers we publish to on topics we do not subscribe to, kept until fanout_ttl passes without a
  // publish.
  std::map<std::string, std::set<PeerId>> fanout_;
  std::map<std::string, Clock::time_point> fanout_last_publish_;
  // Until when a (topic, peer) pair must not be grafted; the heartbeat erases expired pairs.
  std::map<std::pair<std::string, PeerId>, Clock::time_point> backoff_;
  std::map<std::string, std::vector<std::shared_ptr<SubscriptionState>>> subs_;
  std::map<std::string, TopicValidator> validators_;  // under mutex_

  uint64_t delivered_ = 0;
  uint64_t dropped_deliveries_ = 0;
  uint64_t invalid_messages_ = 0;
  uint64_t refused_frames_ = 0;
  uint64_t ignored_ihaves_ = 0;
  uint64_t iwant_answers_ = 0;
};

// Holds the router weakly, so an open subscription never keeps it alive, and cancels itself when
// destroyed.
class GossipSubscription final : public Subscription {
 public:
  GossipSubscription(std::weak_ptr<GossipRouterImpl> router,
                     std::shared_ptr<SubscriptionState> state)
      : router_(std::move(router)), state_(std::move(state)) {}
  ~GossipSubscription() override { Cancel(); }

  Awaitable<Result<PubSubMessage>> Next() override {
    // The copy keeps the state alive across the suspension, whatever happens to this object
    // meanwhile.
    auto state = state_;
    for (;;) {
      if (state->done) co_return Status::Unavailable("subscription closed");
      if (!state->pending.empty()) {
        PubSubMessage m = std::move(state->pending.front());
        state->pending.pop_front();
        co_return m;
      }
      const bool woken = co_await state->signal.Wait();
      // A cancelled wait is reported as a timeout, distinct from the Unavailable of a closed
      // subscription.
      if (!woken) co_return Status::Timeout("subscription: wait cancelled");
    }
  }

  void Cancel() override {
    // Repeated calls do nothing; the wake lets a Next suspended on the signal see done and return.
    if (state_->done) return;
    state_->done = true;
    state_->signal.Wake();
    if (auto router = router_.lock()) router->Unsubscribe(state_);
  }

 private:
  std::weak_ptr<GossipRouterImpl> router_;
  std::shared_ptr<SubscriptionState> state_;
};

void GossipRouterImpl::Start() {
  // The handlers given to the host hold the router weakly, so the host's registrations do not keep
  // it alive; only the heartbeat coroutine holds it strongly, until its loop ends.
  std::weak_ptr<GossipRouterImpl> weak = weak_from_this();
  auto handler = [weak](std::unique_ptr<PeerStream> stream) -> Awaitable<void> {
    auto self = weak.lock();
    if (!self || self->closed_) {
      stream->Abort();
      co_return;
    }
    co_await self->ReadInbound(std::move(stream));
  };
  host_->SetStreamHandler(kMeshsubV11, handler);
  host_->SetStreamHandler(kMeshsubV10, handler);
  host_->AddConnectionObserver([weak](const ConnectionEvent& ev, bool connected) {
    auto self = weak.lock();
    if (!self || self->closed_) return;
    if (connected) {
      self->EnsurePeer(ev.peer);
    } else if (!self->host_->IsConnected(ev.peer)) {
      auto it = self->peers_.find(ev.peer);
      if (it != self->peers_.end()) self->DropPeer(it->second);
    }
  });
  // Peers connected before the observer was added would otherwise never get a PeerState.
  for (const PeerId& peer : host_->ConnectedPeers()) EnsurePeer(peer);
  asio::co_spawn(
      executor_,
      [self = shared_from_this()]() -> Awaitable<void> { co_await self->HeartbeatLoop(); },
      asio::detached);
}

// --- the public interface ---

Status GossipRouterImpl::Join(const std::string& topic) {
  // The name is checked before the lock, since it needs none.
  if (topic.empty() || topic.size() > params_.max_topic_size)
    return Status::InvalidArgument("gossip: bad topic name");
  std::lock_guard lock(mutex_);
  if (closed_) return Status::Unavailable("gossip: router closed");
  joined_.insert(topic);
  return Status::OK();
}

Status GossipRouterImpl::Publish(const std::string& topic, std::string data) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return Status::Unavailable("gossip: router closed");
    if (joined_.count(topic) == 0) return Status::InvalidArgument("gossip: topic not joined");
    // With no subscriber anywhere the message is neither signed nor sent, yet the same size limit
    // applies: with max_rpc_size 1024, a 10-byte topic and 900 bytes of data give 900 + 10 + 192 =
    // 1102, which is refused.
    if (topics_with_peers_.count(topic) == 0) {
      // No one to send it to. Too large is still too large: a signed message adds at most
      // its author, sequence number, signature and their field headers to the data and topic.
      constexpr size_t kSignedOverhead = 192;
      if (data.size() + topic.size() + kSignedOverhead > params_.max_rpc_size)
        return Status::InvalidArgument("gossip: message too large");
      return Status::OK();
    }
  }
  // Signing happens outside the lock, so concurrent publishers sign in parallel; the atomic still
  // gives each a distinct sequence number.
  auto m = SignGossipMessage(key_, topic, std::move(data), seqno_.fetch_add(1));
  if (!m.ok()) return m.status();
  // Room for the RPC's own field header around the message.
  if (PublishedSize(*m) + 16 > params_.max_rpc_size)
    return Status::InvalidArgument("gossip: message too large");
  auto shared = std::make_shared<const GossipMessage>(std::move(m).value());
  // The send itself runs on the executor, which owns peers and meshes; closed_ is checked again
  // there because Close may have come in between.
  asio::post(executor_, [self = shared_from_this(), shared] {
    if (!self->closed_) self->PublishOwn(shared);
  });
  return Status::OK();
}

Result<std::unique_ptr<Subscription>> GossipRouterImpl::Subscribe(const std::string& topic) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return Status::Unavailable("gossip: router closed");
    if (joined_.count(topic) == 0) return Status::InvalidArgument("gossip: topic not joined");
  }
  // Only the topic's first local subscription announces it to peers and builds the mesh; later
  // ones just add an inbox.
  const bool first = !Subscribed(topic);
  auto state = std::make_shared<SubscriptionState>(topic, executor_);
  subs_[topic].push_back(state);
  if (first) {
    GossipRpc announce;
    announce.subscriptions.push_back({true, topic});
    for (const auto& [id, p] : peers_) Send(id, announce);
    JoinMesh(topic);
  }
  return std::unique_ptr<Subscription>(
      std::make_unique<GossipSubscription>(weak_from_this(), std::move(state)));
}

void GossipRouterImpl::SetTopicValidator(const std::string& topic, TopicValidator validator) {
  std::lock_guard lock(mutex_);
  // An empty validator removes the topic's validator, after which Accepts takes every message.
  if (validator) {
    validators_[topic] = std::move(validator);
  } else {
    validators_.erase(topic);
  }
}

void GossipRouterImpl::Unsubscribe(const std::shared_ptr<SubscriptionState>& sub) {
  auto it = subs_.find(sub->topic);
  if (it == subs_.end()) return;
  // When the last subscription of the topic goes, peers are told and the mesh is left with PRUNEs;
  // after Close the list is only emptied.
  std::erase(it->second, sub);
  if (!it->second.empty()) return;
  subs_.erase(it);
  if (closed_) return;
  GossipRpc announce;
  announce.subscriptions.push_back({false, sub->topic});
  for (const auto& [id, p] : peers_) Send(id, announce);
  LeaveMesh(sub->topic);
}

std::vector<PeerId> GossipRouterImpl::ListPeers(const std::string& topic) const {
  auto it = topic_peers_.find(topic);
  if (it == topic_peers_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

std::vector<PeerId> GossipRouterImpl::MeshPeers(const std::string& topic) const {
  auto it = mesh_.find(topic);
  if (it == mesh_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

// Only the first call proceeds; dispatch runs Shutdown inline when already on the executor,
// otherwise queues it.
void GossipRouterImpl::Close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  asio::dispatch(executor_, [self = shared_from_this()] { self->Shutdown(); });
}

void GossipRouterImpl::Shutdown() {
  host_->RemoveStreamHandler(kMeshsubV11);
  host_->RemoveStreamHandler(kMeshsubV10);
  heartbeat_timer_.cancel();
  std::vector<PeerPtr> peers;
  // DropPeer erases from peers_, so the peers are copied before any is dropped.
  for (const auto& [id, p] : peers_) peers.push_back(p);
  for (const PeerPtr& p : peers) DropPeer(p);
  // Every inbox is marked done and woken, so a Next waiting on any of them returns Unavailable.
  for (auto& [topic, list] : subs_) {
    for (auto& sub : list) {
      sub->done = true;
      sub->signal.Wake();
    }
  }
  subs_.clear();
}

GossipStats GossipRouterImpl::Stats() const {
  GossipStats s;
  for (const auto& [id, p] : peers_) {
    GossipPeerStats ps;
    ps.peer = id;
    ps.protocol = p->protocol;
    ps.queued_rpcs = p->queue.size();
    ps.queued_bytes = p->queue.bytes();
    ps.dropped_rpcs = p->queue.dropped();
    ps.topics = p->topics.size();
    s.peers.push_back(std::move(ps));
  }
  for (const auto& [topic, list] : subs_) {
    for (const auto& sub : list) s.pending_deliveries += sub->pending.size();
  }
  s.seen = seen_.size();
  s.cached_messages = mcache_.size();
  s.delivered = delivered_;
  s.dropped_deliveries = dropped_deliveries_;
  s.invalid_messages = invalid_messages_;
  s.refused_frames = refused_frames_;
  s.ignored_ihaves = ignored_ihaves_;
  s.iwant_answers = iwant_answers_;
  return s;
}

// --- peers and their streams ---

GossipRpc GossipRouterImpl::SubscriptionsRpc() const {
  // One subscription entry per topic with an open local subscription; an empty RPC when there are
  // none.
  GossipRpc hello;
  for (const auto& [topic, list] : subs_) {
    if (!list.empty()) hello.subscriptions.push_back({true, topic});
  }
  return hello;
}

GossipRouterImpl::PeerPtr GossipRouterImpl::EnsurePeer(const PeerId& id) {
  // Never a PeerState for ourselves, and none once closed; callers get null then.
  if (closed_ || id == host_->id()) return nullptr;
  auto it = peers_.find(id);
  PeerPtr p;
  if (it != peers_.end()) {
    p = it->second;
    // A known peer whose writer runs is returned as is; one without a writer gets a new one below.
    if (p->writing) return p;
  } else {
    p = std::make_shared<PeerState>(id, executor_, params_);
    peers_.emplace(id, p);
  }
  StartWriter(p);
  return p;
}

void GossipRouterImpl::StartWriter(const PeerPtr& p) {
  p->writing = true;
  // The hello goes first even when empty: it opens the stream the peer reads us on.
  SendEncoded(p, EncodeRpc(SubscriptionsRpc()));
  asio::co_spawn(
      executor_,
      [self = shared_from_this(), p]() -> Awaitable<void> { co_await self->RunWriter(p); },
      asio::detached);
}

// Mirrors whether topic_peers_ has the topic into topics_with_peers_, under mutex_, so Publish can
// test it from any thread.
void GossipRouterImpl::NoteTopicPeers(const std::string& topic) {
  const bool any = topic_peers_.count(topic) != 0;
  std::lock_guard lock(mutex_);
  if (any) {
    topics_with_peers_.insert(topic);
  } else {
    topics_with_peers_.erase(topic);
  }
}

void GossipRouterImpl::DropPeer(PeerPtr p) {
  // Dropping twice does nothing. The map entry is erased only if it is this very state, so a newer
  // state for the same id stays.
  if (p->gone) return;
  p->gone = true;
  auto it = peers_.find(p->id);
  if (it != peers_.end() && it->second == p) peers_.erase(it);
  for (const std::string& topic : p->topics) {
    auto tp = topic_peers_.find(topic);
    if (tp == topic_peers_.end()) continue;
    tp->second.erase(p->id);
    if (tp->second.empty()) topic_peers_.erase(tp);
    NoteTopicPeers(topic);
  }
  // Backoff entries are kept and expire in the heartbeat like any other.
  for (auto& [topic, mesh] : mesh_) mesh.erase(p->id);
  for (auto& [topic, fanout] : fanout_) fanout.erase(p->id);
  if (p->out) p->out->Abort();
  if (p->in) p->in->Abort();
  // Wakes the writer so its loop sees gone and ends; aborting the inbound stream ends the reader.
  p->signal.Wake();
}

Awaitable<void> GossipRouterImpl::RunWriter(PeerPtr p) {
  std::vector<std::string> protocols = {kMeshsubV11, kMeshsubV10};
  // Offered in order of preference; the stream's protocol() tells which one the peer took.
  auto stream = co_await host_->NewStream(p->id, std::move(protocols));
  // The peer may have been dropped while the stream was opening; a stream opened meanwhile is
  // aborted, not kept.
  if (!stream.ok() || p->gone) {
    // A peer that speaks no meshsub version is of no use to us.
    if (stream.ok()) (*stream)->Abort();
    p->writing = false;
    DropPeer(p);
    co_return;
  }
  p->out = std::move(stream).value();
  p->protocol = p->out->protocol();
  p->stream_opened = Clock::now();
  bool failed = false;
  while (!p->gone) {
    if (p->queue.empty()) {
      const bool woken = co_await p->signal.Wait();
      if (!woken) break;
      continue;
    }
    // Each write takes at most kWriteBatchBytes of queued frames, so one large backlog becomes
    // several writes.
    const Bytes frames = p->queue.PopFrames(kWriteBatchBytes);
    Status s = co_await p->out->WriteAll(frames);
    if (!s.ok()) {
      failed = true;
      break;
    }
  }
  // Whatever ended the loop, the stream is aborted and writing cleared before deciding to reopen
  // or drop.
  p->out->Abort();
  p->out.reset();
  p->protocol.clear();
  p->writing = false;
  if (p->gone) co_return;
  // The stream can die with one of two connections to the peer while the other lives on: open
  // a new one then, but not over and over for a peer that keeps resetting it.
  const bool reopen = failed && !closed_ && host_->IsConnected(p->id) &&
                      Clock::now() - p->stream_opened >= kMinReopenInterval;
  // A stream that failed after 300 ms on a still-connected peer is reopened; one that failed after
  // 150 ms, or ended without failing, drops the peer.
  if (reopen) {
    StartWriter(p);
  } else {
    DropPeer(p);
  }
}

Awaitable<void> GossipRouterImpl::ReadInbound(std::unique_ptr<PeerStream> stream) {
  // A peer that opens a stream to us first also gets its writer started here.
  PeerPtr p = EnsurePeer(stream->remote_peer());
  if (!p) {
    stream->Abort();
    co_return;
  }
  // One inbound stream per peer: a newer one replaces the old.
  if (p->in != nullptr) p->in->Abort();
  // Aborting the previous stream ends its reader, which then leaves p->in alone since it no longer
  // points at its stream.
  p->in = stream.get();
  // The handler captures this: the stream handler from Start holds the router for the whole of
  // ReadInbound, and CloseAtEnd drops the handler before that ends.
  auto inbound = GossipInbound::Create(
      executor_,
      [this, p](GossipRpc rpc, const CheckedAuthors& authors) {
        if (!p->gone && !closed_) HandleRpc(p, std::move(rpc), authors);
      },
      params_.max_unchecked_rpcs, params_.max_unchecked_bytes);
  // Also when this coroutine is destroyed unfinished with its executor.
  struct CloseAtEnd {
    std::shared_ptr<GossipInbound> inbound;
    ~CloseAtEnd() { inbound->Close(); }
  } close_at_end{inbound};
  for (;;) {
    // Reading waits while the queue of unchecked RPCs is full, so the peer's frames stay unread in
    // its stream.
    const bool room = co_await inbound->WaitForRoom();
    if (!room || p->gone || closed_) break;
    auto frame = co_await ReadLengthPrefixed(*stream, params_.max_rpc_size);
    if (p->gone || closed_) break;
    if (!frame.ok()) {
      // Only corrupt frames are counted; any other read error just ends the stream.
      if (frame.status().code() == StatusCode::kCorruption) ++refused_frames_;
      break;
    }
    auto rpc = DecodeRpc(*frame);
    // One undecodable frame ends the whole stream.
    if (!rpc.ok()) {
      ++refused_frames_;
      break;
    }
    // Computed when the frame is read; a message not marked here is still verified in
    // HandleMessage if it is then new.
    const std::vector<bool> check = ToCheck(*rpc);
    inbound->Add(std::move(rpc).value(), check, frame->size());
  }
  // What was read before the stream ended is handled, as it would have been in place.
  if (!p->gone && !closed_) {
    // Waits for the RPCs already queued to be handled, unless the peer or router is gone.
    const bool drained = co_await inbound->WaitDrained();
    (void)drained;
  }
  if (p->in == stream.get()) p->in = nullptr;
  stream->Abort();
}

void GossipRouterImpl::Send(const PeerId& peer, const GossipRpc& rpc) {
  auto it = peers_.find(peer);
  // Empty RPCs and unknown peers are skipped; only RPCs without control parts may be merged with
  // others.
  if (it == peers_.end() || rpc.empty()) return;
  SendEncoded(it->second, EncodeRpc(rpc), rpc.control.empty());
}

void GossipRouterImpl::SendEncoded(const PeerPtr& p, Bytes rpc, bool mergeable) {
  // An RPC larger than max_rpc_size is dropped silently; the writer is woken only when Push asks
  // for it.
  if (p->gone || rpc.size() > params_.max_rpc_size) return;
  if (p->queue.Push(std::move(rpc), mergeable)) p->signal.Wake();
}

// --- what peers send us ---

std::vector<bool> GossipRouterImpl::ToCheck(const GossipRpc& rpc) const {
  std::vector<bool> check(rpc.publish.size());
  for (size_t i = 0; i < check.size(); ++i) {
    const GossipMessage& m = rpc.publish[i];
    // A message is checked off the executor only when we read its topic and its id is not yet
    // seen.
    check[i] = Subscribed(m.topic) && !seen_.Contains(GossipMessageId(m));
  }
  return check;
}

void GossipRouterImpl::HandleRpc(const PeerPtr& p, GossipRpc rpc, const CheckedAuthors& authors) {
  // Subscriptions go first, so GRAFTs and messages later in the same RPC see the peer's new
  // topics.
  for (const GossipSubOpts& sub : rpc.subscriptions) HandleSubscription(p, sub);
  for (size_t i = 0; i < rpc.publish.size(); ++i) {
    // A message's handling may drop the peer; the rest of the RPC is then ignored.
    if (p->gone) return;
    HandleMessage(p, std::move(rpc.publish[i]), i < authors.size() ? authors[i] : std::nullopt);
  }
  // The IWANTs for IHAVEs and the PRUNEs for refused GRAFTs go back in one reply; IWANT answers
  // are sent in their own batches.
  GossipRpc reply;
  HandleIHave(p, rpc.control.ihave, reply);
  HandleIWant(p, rpc.control.iwant);
  HandleGraft(p, rpc.control.graft, reply);
  HandlePrune(p, rpc.control.prune);
  Send(p->id, reply);
}

void GossipRouterImpl::HandleSubscription(const PeerPtr& p, const GossipSubOpts& sub) {
  if (sub.subscribe) {
    if (sub.topic.empty() || sub.topic.size() > params_.max_topic_size) return;
    // A peer past max_peer_topics has further subscriptions ignored, without being told.
    if (p->topics.size() >= params_.max_peer_topics) return;
    p->topics.insert(sub.topic);
    topic_peers_[sub.topic].insert(p->id);
    NoteTopicPeers(sub.topic);
    return;
  }
  // Unsubscribing from a topic the peer never had does nothing.
  if (p->topics.erase(sub.topic) == 0) return;
  auto tp = topic_peers_.find(sub.topic);
  if (tp != topic_peers_.end()) {
    tp->second.erase(p->id);
    if (tp->second.empty()) topic_peers_.erase(tp);
    NoteTopicPeers(sub.topic);
  }
  if (auto m = mesh_.find(sub.topic); m != mesh_.end()) m->second.erase(p->id);
  if (auto f = fanout_.find(sub.topic); f != fanout_.end()) f->second.erase(p->id);
}

void GossipRouterImpl::HandleMessage(const PeerPtr& p, GossipMessage m,
                                     const std::optional<Result<PeerId>>& checked) {
  // Topics we do not read are neither checked nor relayed.
  if (!Subscribed(m.topic)) return;
  const std::string id = GossipMessageId(m);
  // A seen message is ignored before any verification, so repeats cost only the id lookup.
  if (seen_.Contains(id)) return;
  // The signature is checked before the id is remembered, so a forged copy cannot shadow the
  // author's real message.
  Result<PeerId> author = checked ? *checked : VerifyGossipMessage(m);
  if (!author.ok()) {
    ++invalid_messages_;
    return;
  }
  // Marked seen before the validator runs, so a rejected message's copies are dropped without
  // running it again.
  seen_.Add(id, Clock::now());
  // Our own messages coming back are only remembered, never delivered or relayed.
  if (*author == host_->id()) return;
  auto shared = std::make_shared<const GossipMessage>(std::move(m));
  if (!Accepts(*shared, *author, p->id)) {
    ++invalid_messages_;
    return;
  }
  mcache_.Put(id, shared);
  Deliver(*shared, *author, p->id);
  auto mesh = mesh_.find(shared->topic);
  // Forwarded to the mesh, skipping both the peer it came from and its author.
  if (mesh != mesh_.end()) SendMessage(shared, mesh->second, &p->id, &*author);
}

void GossipRouterImpl::HandleIHave(const PeerPtr& p, const std::vector<GossipIHave>& ihaves,
                                   GossipRpc& reply) {
  if (ihaves.empty()) return;
  // Past max_ihave_messages IHAVEs from the peer, or once it has been asked max_ihave_length ids,
  // this heartbeat, further IHAVEs are ignored and counted.
  if (++p->ihaves_this_heartbeat > params_.max_ihave_messages ||
      p->asked_this_heartbeat >= params_.max_ihave_length) {
    ++ignored_ihaves_;
    return;
  }
  std::set<std::string> wanted;
  // Looking at more ids than we could ask for is wasted work.
  const size_t scan_limit = params_.max_ihave_length * 2;
  size_t scanned = 0;
  for (const GossipIHave& ihave : ihaves) {
    if (!Subscribed(ihave.topic)) continue;
    for (const std::string& id : ihave.message_ids) {
      // Once the limit is passed, each later IHAVE breaks at its first id too, since scanned keeps
      // growing.
      if (++scanned > scan_limit) break;
      if (!seen_.Contains(id)) wanted.insert(id);
    }
  }
  if (wanted.empty()) return;
  std::vector<std::string> ids(wanted.begin(), wanted.end());
  Shuffle(ids, rng_);
  // With max_ihave_length 5000 and 4990 ids already asked, room is 10 and 10 of the wanted ids,
  // chosen at random, are asked.
  const size_t room = params_.max_ihave_length - p->asked_this_heartbeat;
  if (ids.size() > room) ids.resize(room);
  p->asked_this_heartbeat += ids.size();
  reply.control.iwant.push_back({std::move(ids)});
}

void GossipRouterImpl::HandleIWant(const PeerPtr& p, const std::vector<GossipIWant>& iwants) {
  GossipRpc batch;
  size_t batch_size = 0;
  size_t looked_up = 0;
  for (const GossipIWant& iwant : iwants) {
    for (const std::string& id : iwant.message_ids) {
      // At most max_ihave_length ids are looked up in all the IWANTs together; later lists break
      // at their first id.
      if (++looked_up > params_.max_ihave_length) break;
      // Each answer counts against the peer's gossip_retransmission limit in the cache.
      auto m = mcache_.GetForPeer(id, p->id, params_.gossip_retransmission);
      if (!m) continue;
      const size_t size = PublishedSize(*m);
      // A batch is sent before it would pass max_rpc_size: with a limit of 1000, messages of 600
      // and 500 go in two RPCs. A lone message is never split.
      if (!batch.publish.empty() && batch_size + size > params_.max_rpc_size) {
        Send(p->id, batch);
        batch.publish.clear();
        batch_size = 0;
      }
      batch.publish.push_back(*m);
      batch_size += size;
      ++iwant_answers_;
    }
  }
  Send(p->id, batch);
}

void GossipRouterImpl::HandleGraft(const PeerPtr& p, const std::vector<GossipGraft>& grafts,
                                   GossipRpc& reply) {
  const auto now = Clock::now();
  for (const GossipGraft& graft : grafts) {
    auto mesh = mesh_.find(graft.topic);
    // Topics we have no mesh for are ignored rather than answered: unknown topics cost nothing.
    if (mesh == mesh_.end() || mesh->second.count(p->id) != 0) continue;
    // A GRAFT is refused with a PRUNE during our backoff with the peer, when the mesh already has
    // d_hi members, or when the peer does not subscribe to the topic.
    if (InBackoff(graft.topic, p->id, now) || mesh->second.size() >= params_.d_hi ||
        p->topics.count(graft.topic) == 0) {
      reply.control.prune.push_back(PruneFor(graft.topic, p->id));
      continue;
    }
    mesh->second.insert(p->id);
  }
}

void GossipRouterImpl::HandlePrune(const PeerPtr& p, const std::vector<GossipPrune>& prunes) {
  const auto now = Clock::now();
  for (const GossipPrune& prune : prunes) {
    auto mesh = mesh_.find(prune.topic);
    if (mesh != mesh_.end()) mesh->second.erase(p->id);
    // Backoff is recorded for topics with a mesh or that the peer subscribes to; other PRUNEs
    // leave no entry.
    if (mesh == mesh_.end() && p->topics.count(prune.topic) == 0) continue;
    // A peer's own backoff is capped: asking for 100000 seconds gives 3600. Without one, our
    // prune_backoff applies.
    const auto backoff =
        prune.backoff_seconds
            ? std::chrono::seconds(std::min(*prune.backoff_seconds, kMaxBackoffSeconds))
            : std::chrono::duration_cast<std::chrono::seconds>(params_.prune_backoff);
    auto& until = backoff_[{prune.topic, p->id}];
    // max keeps a longer backoff already recorded.
    until = std::max(until, now + backoff);
  }
}

// --- our side of the topics ---

void GossipRouterImpl::PublishOwn(const std::shared_ptr<const GossipMessage>& m) {
  // Marking our message seen drops it when peers echo it back.
  const std::string id = GossipMessageId(*m);
  seen_.Add(id, Clock::now());
  mcache_.Put(id, m);
  const PeerId& self = host_->id();
  // flood_publish sends to every subscriber of the topic; otherwise only to the mesh, or to fanout
  // peers when we do not subscribe.
  if (params_.flood_publish) {
    SendMessage(m, TopicPeers(m->topic), &self, nullptr);
  } else if (auto mesh = mesh_.find(m->topic); mesh != mesh_.end()) {
    SendMessage(m, mesh->second, &self, nullptr);
  }
  // Unsubscribed topics keep fanout peers, chosen ignoring backoff, and the time of the last
  // publish that keeps them alive.
  if (!Subscribed(m->topic)) {
    fanout_last_publish_[m->topic] = Clock::now();
    auto& fanout = fanout_[m->topic];
    if (fanout.empty()) {
      for (const PeerId& peer : PickPeers(m->topic, params_.d, {}, false)) fanout.insert(peer);
    }
    if (!params_.flood_publish) SendMessage(m, fanout, &self, nullptr);
  }
}

bool GossipRouterImpl::Accepts(const GossipMessage& m, const PeerId& author, const PeerId& from) {
  // The validator is copied under the lock and called outside it, so it may call SetTopicValidator
  // without blocking on mutex_.
  TopicValidator validator;
  {
    std::lock_guard lock(mutex_);
    auto it = validators_.find(m.topic);
    if (it == validators_.end()) return true;
    validator = it->second;
  }
  return validator({m.topic, m.data, author, from, m.seqno});
}

void GossipRouterImpl::Deliver(const GossipMessage& m, const PeerId& author, const PeerId& from) {
  auto it = subs_.find(m.topic);
  if (it == subs_.end()) return;
  for (const auto& sub : it->second) {
    // A full inbox drops the message for that subscription only; the others still get it.
    if (sub->pending.size() >= params_.max_pending_deliveries) {
      ++dropped_deliveries_;
      continue;
    }
    sub->pending.push_back({m.topic, m.data, author, from, m.seqno});
    ++delivered_;
    sub->signal.Wake();
  }
}

void GossipRouterImpl::SendMessage(const std::shared_ptr<const GossipMessage>& m,
                                   const std::set<PeerId>& to, const PeerId* skip1,
                                   const PeerId* skip2) {
  GossipRpc rpc;
  rpc.publish.push_back(*m);
  // Encoded once and the same bytes queued for every receiver.
  const Bytes encoded = EncodeRpc(rpc);
  for (const PeerId& peer : to) {
    if ((skip1 && peer == *skip1) || (skip2 && peer == *skip2)) continue;
    auto it = peers_.find(peer);
    if (it != peers_.end()) SendEncoded(it->second, encoded, true);
  }
}

GossipPrune GossipRouterImpl::PruneFor(const std::string& topic, const PeerId& peer) {
  // We keep the same backoff we ask of the peer.
  backoff_[{topic, peer}] = Clock::now() + params_.prune_backoff;
  GossipPrune prune;
  prune.topic = topic;
  // Truncated to whole seconds: a prune_backoff of 1500 ms is sent as 1 second.
  prune.backoff_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(params_.prune_backoff).count();
  return prune;
}

bool GossipRouterImpl::InBackoff(const std::string& topic, const PeerId& peer,
                                 Clock::time_point now) const {
  auto it = backoff_.find({topic, peer});
  // A backoff ends at its exact expiry time, as the heartbeat's erase uses <=.
  return it != backoff_.end() && it->second > now;
}

// A random subset, at most count long, of the topic's subscribers not in exclude; a count of
// SIZE_MAX takes them all.
std::vector<PeerId> GossipRouterImpl::PickPeers(const std::string& topic, size_t count,
                                                const std::set<PeerId>& exclude,
                                                bool honour_backoff) {
  const auto now = Clock::now();
  std::vector<PeerId> candidates;
  for (const PeerId& peer : TopicPeers(topic)) {
    if (exclude.count(peer) != 0) continue;
    if (honour_backoff && InBackoff(topic, peer, now)) continue;
    candidates.push_back(peer);
  }
  Shuffle(candidates, rng_);
  if (candidates.size() > count) candidates.resize(count);
  return candidates;
}

void GossipRouterImpl::JoinMesh(const std::string& topic) {
  auto& mesh = mesh_[topic];
  // Fanout peers join the mesh, up to d and outside backoff; the fanout entry is then forgotten.
  if (auto f = fanout_.find(topic); f != fanout_.end()) {
    const auto now = Clock::now();
    for (const PeerId& peer : f->second) {
      if (mesh.size() < params_.d && !InBackoff(topic, peer, now)) mesh.insert(peer);
    }
    fanout_.erase(f);
    fanout_last_publish_.erase(topic);
  }
  if (mesh.size() < params_.d) {
    for (const PeerId& peer : PickPeers(topic, params_.d - mesh.size(), mesh, true))
      mesh.insert(peer);
  }
  GossipRpc graft;
  graft.control.graft.push_back({topic});
  // Every mesh member is grafted, whether it came from fanout or was just picked.
  for (const PeerId& peer : mesh) Send(peer, graft);
}

void GossipRouterImpl::LeaveMesh(const std::string& topic) {
  auto it = mesh_.find(topic);
  if (it == mesh_.end()) return;
  // The set is moved out before the erase, so the PRUNE loop reads a copy of its own.
  const std::set<PeerId> mesh = std::move(it->second);
  mesh_.erase(it);
  for (const PeerId& peer : mesh) {
    GossipRpc prune;
    prune.control.prune.push_back(PruneFor(topic, peer));
    Send(peer, prune);
  }
}

// --- the heartbeat ---

Awaitable<void> GossipRouterImpl::HeartbeatLoop() {
  heartbeat_timer_.expires_after(params_.heartbeat_initial_delay);
  // Errors are taken as a tuple and not thrown: the cancel in Shutdown ends the wait, and the loop
  // sees closed_.
  co_await heartbeat_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  while (!closed_) {
    Heartbeat();
    heartbeat_timer_.expires_after(params_.heartbeat_interval);
    co_await heartbeat_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

void GossipRouterImpl::Heartbeat() {
  const auto now = Clock::now();
  for (auto& [id, p] : peers_) {
    p->ihaves_this_heartbeat = 0;
    p->asked_this_heartbeat = 0;
  }
  // Expired backoffs are erased here, so backoff_ holds only pairs still in force or soon to end.
  std::erase_if(backoff_, [&](const auto& entry) { return entry.second <= now; });

  std::map<PeerId, GossipRpc> out;
  for (auto& [topic, mesh] : mesh_) {
    const std::set<PeerId> topic_peers = TopicPeers(topic);
    // Peers that no longer subscribe leave the mesh without a PRUNE.
    std::erase_if(mesh, [&](const PeerId& peer) { return topic_peers.count(peer) == 0; });
    // With d_lo 4, d 6 and d_hi 12, a mesh of 3 gets 3 GRAFTs and a mesh of 13 is cut to 6 at
    // random, PRUNEing 7.
    if (mesh.size() < params_.d_lo) {
      for (const PeerId& peer : PickPeers(topic, params_.d - mesh.size(), mesh, true)) {
        mesh.insert(peer);
        out[peer].control.graft.push_back({topic});
      }
    }
    if (mesh.size() > params_.d_hi) {
      std::vector<PeerId> members(mesh.begin(), mesh.end());
      Shuffle(members, rng_);
      for (size_t i = params_.d; i < members.size(); ++i) {
        mesh.erase(members[i]);
        out[members[i]].control.prune.push_back(PruneFor(topic, members[i]));
      }
    }
    EmitGossip(topic, mesh, out);
  }

  for (auto it = fanout_.begin(); it != fanout_.end();) {
    const std::string& topic = it->first;
    auto last = fanout_last_publish_.find(topic);
    // Fanout unused for longer than fanout_ttl is forgotten together with its publish time.
    if (last == fanout_last_publish_.end() || now - last->second > params_.fanout_ttl) {
      fanout_last_publish_.erase(topic);
      it = fanout_.erase(it);
      continue;
    }
    std::set<PeerId>& fanout = it->second;
    const std::set<PeerId> topic_peers = TopicPeers(topic);
    std::erase_if(fanout, [&](const PeerId& peer) { return topic_peers.count(peer) == 0; });
    if (fanout.size() < params_.d) {
      for (const PeerId& peer : PickPeers(topic, params_.d - fanout.size(), fanout, false))
        fanout.insert(peer);
    }
    EmitGossip(topic, fanout, out);
    ++it;
  }

  // Each peer gets one RPC with all its GRAFTs, PRUNEs and IHAVEs of this heartbeat.
  for (const auto& [peer, rpc] : out) Send(peer, rpc);
  // Shifting after gossip is emitted, so this heartbeat's IHAVEs still include the newest window.
  mcache_.Shift();
  seen_.Expire(now);
}

void GossipRouterImpl::EmitGossip(const std::string& topic, const std::set<PeerId>& exclude,
                                  std::map<PeerId, GossipRpc>& out) {
  std::vector<std::string> ids = mcache_.GossipIds(topic);
  if (ids.empty()) return;
  Shuffle(ids, rng_);
  // At most max_ihave_length ids per IHAVE, taken at random when there are more.
  if (ids.size() > params_.max_ihave_length) ids.resize(params_.max_ihave_length);
  std::vector<PeerId> candidates = PickPeers(topic, SIZE_MAX, exclude, false);
  // With 20 candidates, gossip_factor 0.25 and d_lazy 6, target is max(6, 5) = 6 peers.
  const size_t target = std::max(
      params_.d_lazy, static_cast<size_t>(params_.gossip_factor * double(candidates.size())));
  if (candidates.size() > target) candidates.resize(target);
  for (const PeerId& peer : candidates) out[peer].control.ihave.push_back({topic, ids});
}

}  // namespace

Result<std::shared_ptr<GossipRouter>> NewGossipRouter(std::shared_ptr<Host> host,
                                                      const Ed25519PrivateKey& key,
                                                      GossipParams params) {
  if (!host) return Status::InvalidArgument("gossip: no host");
  // Messages are signed with this key and their author compared with the host id, so the two must
  // match.
  if (PeerId::FromPublicKey(key.public_key()) != host->id())
    return Status::InvalidArgument("gossip: the key is not the host's identity");
  if (params.d_lo > params.d || params.d > params.d_hi)
    return Status::InvalidArgument("gossip: mesh degrees must satisfy d_lo <= d <= d_hi");
  if (params.heartbeat_interval.count() <= 0 || params.max_rpc_size == 0)
    return Status::InvalidArgument("gossip: heartbeat and RPC size must be positive");
  // Start uses shared_from_this, so it can run only once the router is owned by a shared_ptr.
  auto router = std::make_shared<GossipRouterImpl>(std::move(host), key, params);
  router->Start();
  return std::shared_ptr<GossipRouter>(router);
}

}  // namespace kiv::p2p
