/*
 * Announces which global identities this node serves, and keeps a cache of what other peers
 * announce, on one gossip topic that shares the PIN router. InitPresence builds a presenceRuntime
 * on its own context derived from the caller's. Start joins the topic, installs a validator and
 * spawns the receive and prune loops plus a watcher that closes the runtime when either context
 * ends. The broadcast loop then publishes periodically. The active runtime sits in a process-wide
 * registry, and a separate ready flag both gate GetPresenceStatus. A new InitPresence replaces and
 * closes the previous runtime.
 */
#include "p2p/presence.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <mutex>
#include <random>
#include <shared_mutex>

#include "common/log.h"
#include "p2p/host_node.h"
#include "p2p/host_snapshot.h"
#include "p2p/pin_gossip.h"
#include "p2p/presence_identity.h"
#include "p2p/presence_membership.h"
#include "p2p/runtime_mode.h"
#include "p2p/sync_config.h"

namespace kiv::p2p {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using SystemClock = std::chrono::system_clock;

// Each unset or invalid field gets its default, and the TTL is always clamped. Example: ttl_sec 0
// becomes 55 and is then passed through ClampPresenceTTL.
void PresenceOptions::applyDefaults() {
  if (!local_identities) local_identities = LocalPresenceGlobalZorbits;
  if (interval < std::chrono::nanoseconds(1)) interval = std::chrono::seconds(20);
  if (ttl_sec == 0) ttl_sec = 55;
  ttl_sec = ClampPresenceTTL(ttl_sec);
  if (jitter < std::chrono::nanoseconds(0)) jitter = std::chrono::nanoseconds(0);
  if (mode.empty()) mode = RuntimeMode();
  if (!now) now = [] { return SystemClock::now(); };
  if (prune_interval < std::chrono::milliseconds(1)) prune_interval = std::chrono::seconds(10);
}

std::chrono::nanoseconds nextPresenceDelay(std::chrono::nanoseconds interval,
                                           std::chrono::nanoseconds jitter) {
  // The delay is uniform over [interval - jitter, interval + jitter], both ends included. Example:
  // 20 s with 3 s of jitter gives 17 to 23 s. A result at or below zero becomes 1 ms, so the loop
  // never spins.
  if (jitter <= std::chrono::nanoseconds(0)) return interval;
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<int64_t> draw(0, 2 * jitter.count());
  const std::chrono::nanoseconds d = interval - jitter + std::chrono::nanoseconds(draw(rng));
  return d > std::chrono::nanoseconds(0) ? d : std::chrono::milliseconds(1);
}

// One presence session. The cache is filled by receiveLoop and publishNow and emptied by
// pruneLoop, all on ctx_'s executor.
class presenceRuntime : public std::enable_shared_from_this<presenceRuntime> {
 public:
  presenceRuntime(std::shared_ptr<Host> host, std::shared_ptr<PubSub> router,
                  PresenceOptions options, std::shared_ptr<RunContext> ctx)
      : host_(std::move(host)),
        router_(std::move(router)),
        options_(std::move(options)),
        ctx_(std::move(ctx)),
        self_(host_->id()),
        cache_(options_.limits) {}

  Status Start(const std::shared_ptr<RunContext>& parent);
  void startBroadcastLoop();
  Status publishNow();
  void close();

  const std::shared_ptr<Host>& host() const { return host_; }
  SystemClock::time_point Now() const { return options_.now(); }
  const PresenceCache& cache() const { return cache_; }

 private:
  Awaitable<void> receiveLoop();
  Awaitable<void> pruneLoop();
  Awaitable<void> broadcastLoop();

  const std::shared_ptr<Host> host_;
  const std::shared_ptr<PubSub> router_;
  const PresenceOptions options_;
  const std::shared_ptr<RunContext> ctx_;
  const PeerId self_;
  PresenceCache cache_;
  std::shared_ptr<Subscription> sub_;
  std::once_flag closeOnce_;
  std::mutex broadcastMu_;
  bool broadcastStarted_ = false;
};

namespace {

// Reads take the lock shared and replacement takes it exclusively, so status readers never block
// one another.
struct Registry {
  std::shared_mutex mu;
  std::shared_ptr<presenceRuntime> runtime;
};

Registry& R() {
  static Registry r;
  return r;
}

// Kept apart from the registry, so a failed InitPresence can mark presence unready while the old
// runtime stays registered.
struct Flags {
  std::shared_mutex mu;
  bool ready = false;
};

Flags& F() {
  static Flags f;
  return f;
}

bool PresenceReady() {
  std::shared_lock lock(F().mu);
  return F().ready;
}

// Runs on the router's executor for every message before it is delivered or relayed.
bool AcceptPresenceMessage(const PubSubMessage& msg) {
  Result<PresenceAnnouncement> ann = DecodePresenceMessage(msg);
  // Undecodable messages are dropped here, so they are neither delivered nor relayed to other
  // peers.
  if (ann.ok()) return true;
  log::Printf("presence: bad message from %s: %s", msg.from.ToString().c_str(),
              ann.status().message().c_str());
  return false;
}

Result<std::shared_ptr<presenceRuntime>> newPresenceRuntime(
    const std::shared_ptr<RunContext>& parent, std::shared_ptr<Host> host,
    std::shared_ptr<PubSub> router, PresenceOptions options) {
  if (!host) return Status::InvalidArgument("presence host is nil");
  if (!router) return Status::InvalidArgument("presence pubsub is nil");
  options.applyDefaults();
  // The runtime gets its own cancellable context on the parent's executor, so close can end it
  // without cancelling the caller's.
  auto own = RunContext::Background(parent->executor());
  auto rt = std::make_shared<presenceRuntime>(std::move(host), std::move(router),
                                              std::move(options), own);
  KIV_RETURN_IF_ERROR(rt->Start(parent));
  return rt;
}

}  // namespace

Status presenceRuntime::Start(const std::shared_ptr<RunContext>& parent) {
  KIV_RETURN_IF_ERROR(router_->Join(kPresenceTopic));
  router_->SetTopicValidator(kPresenceTopic, AcceptPresenceMessage);
  Result<std::unique_ptr<Subscription>> sub = router_->Subscribe(kPresenceTopic);
  if (!sub.ok()) {
    // The validator is removed again so a failed start leaves the topic as it was.
    router_->SetTopicValidator(kPresenceTopic, nullptr);
    return sub.status();
  }
  sub_ = std::move(sub).value();
  auto self = shared_from_this();
  asio::co_spawn(ctx_->executor(), receiveLoop(), asio::detached);
  asio::co_spawn(ctx_->executor(), pruneLoop(), asio::detached);
  // The runtime's own context ends with the caller's, or earlier when the runtime is closed.
  asio::co_spawn(
      ctx_->executor(),
      [self, parent]() -> Awaitable<void> {
        // This lambda holds self, so the runtime stays alive until one of the two contexts ends.
        co_await (parent->Wait() || self->ctx_->Wait());
        self->close();
      },
      asio::detached);
  return Status::OK();
}

Awaitable<void> presenceRuntime::receiveLoop() {
  auto self = shared_from_this();
  while (!ctx_->Done()) {
    Result<PubSubMessage> msg = co_await sub_->Next();
    if (!msg.ok()) break;
    // Credit goes to the author whose signature the router checked, never to the neighbour
    // that relayed the message; our own come back through relays and are already listed.
    if (msg->from == self_) continue;
    // The validator already checked this message, but decoding again yields the value to store.
    Result<PresenceAnnouncement> ann = DecodePresenceMessage(*msg);
    if (!ann.ok()) {
      log::Printf("presence: bad message from %s: %s", msg->from.ToString().c_str(),
                  ann.status().message().c_str());
      continue;
    }
    // Entries are keyed by the signing author's ID.
    cache_.Observe(msg->from.ToString(), *ann, Now());
  }
}

Awaitable<void> presenceRuntime::pruneLoop() {
  auto self = shared_from_this();
  while (co_await ctx_->Sleep(options_.prune_interval)) cache_.Prune(Now());
}

void presenceRuntime::startBroadcastLoop() {
  {
    std::lock_guard lock(broadcastMu_);
    // The flag stops a second call from starting a duplicate loop; the loop clears it on exit so a
    // later call can start it again.
    if (broadcastStarted_) return;
    broadcastStarted_ = true;
  }
  asio::co_spawn(ctx_->executor(), broadcastLoop(), asio::detached);
}

Awaitable<void> presenceRuntime::broadcastLoop() {
  auto self = shared_from_this();
  for (;;) {
    // The first announcement goes out at once, and only then does the first jittered wait begin.
    Status sent = publishNow();
    // Failures after cancellation are expected while shutting down and are not logged.
    if (!sent.ok() && !ctx_->Done())
      log::Printf("presence: publish failed: %s", sent.message().c_str());
    if (!co_await ctx_->Sleep(nextPresenceDelay(options_.interval, options_.jitter))) break;
  }
  std::lock_guard lock(broadcastMu_);
  broadcastStarted_ = false;
}

Status presenceRuntime::publishNow() {
  std::vector<std::string> ids = canonicalizePresenceGlobalZorbits(options_.local_identities());
  // With no local identities nothing is sent, and that counts as success.
  if (ids.empty()) return Status::OK();
  PresenceAnnouncement ann;
  ann.SchemaVersion = 1;
  ann.PeerID = self_.ToString();
  const SystemClock::time_point now = Now();
  ann.SentAt = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  ann.TTLSec = ClampPresenceTTL(options_.ttl_sec);
  ann.RuntimeMode = options_.mode;
  ann.GlobalZorbits = std::move(ids);
  KIV_RETURN_IF_ERROR(router_->Publish(kPresenceTopic, json::Encode(ann)));
  // Our own announcement is put in the cache directly, since receiveLoop skips messages we
  // authored.
  cache_.Observe(ann.PeerID, ann, now);
  return Status::OK();
}

void presenceRuntime::close() {
  // call_once makes repeated closes, from the watcher, InitPresence or the reset, harmless.
  std::call_once(closeOnce_, [this] {
    ctx_->Cancel();
    // The subscription belongs to the router's executor.
    asio::post(ctx_->executor(), [sub = sub_] {
      if (sub) sub->Cancel();
    });
  });
}

Status InitPresence(std::shared_ptr<RunContext> ctx, std::shared_ptr<Host> host,
                    std::shared_ptr<PubSub> router, PresenceOptions options) {
  Result<std::shared_ptr<presenceRuntime>> rt =
      newPresenceRuntime(ctx, std::move(host), std::move(router), std::move(options));
  // On failure presence is marked unready, but the previous runtime, if any, stays registered and
  // running.
  if (!rt.ok()) {
    SetPresenceSubsystemReady(false);
    return rt.status();
  }
  std::shared_ptr<presenceRuntime> previous;
  {
    std::unique_lock lock(R().mu);
    previous = std::exchange(R().runtime, *rt);
  }
  // The old runtime is closed outside the lock, so close never runs while readers are blocked.
  if (previous) previous->close();
  SetPresenceSubsystemReady(true);
  (*rt)->startBroadcastLoop();
  return Status::OK();
}

Status InitPresence(std::shared_ptr<RunContext> ctx) {
  std::shared_ptr<Host> host = currentNode();
  std::shared_ptr<PubSub> router = currentGossip();
  if (!host || !router) {
    SetPresenceSubsystemReady(false);
    return Status::Unavailable("p2p presence requires initialized host and pubsub");
  }
  PresenceOptions options;
  if (const int64_t ms = GetConfig().PresenceIntervalMs; ms > 0) {
    options.interval = std::chrono::milliseconds(ms);
    // Example: a configured 10000 ms interval gives 1500 ms of jitter, so each wait falls between
    // 8.5 s and 11.5 s.
    options.jitter = options.interval * 3 / 20;  // the default's ±3 s of 20 s
  }
  return InitPresence(std::move(ctx), std::move(host), std::move(router), std::move(options));
}

PresenceStatus GetPresenceStatus() {
  std::shared_ptr<presenceRuntime> rt;
  {
    std::shared_lock lock(R().mu);
    rt = R().runtime;
  }
  const bool ready = PresenceReady();
  PresenceStatus st;
  st.LastConfigReloadError = LastReloadError();
  // Without a runtime the peer count still comes from the current host node.
  st.PeerCount = static_cast<int64_t>(SnapshotHost(rt ? rt->host() : currentNode()).peers.size());
  if (rt) {
    const SystemClock::time_point now = rt->Now();
    st.OnlineBots = rt->cache().SnapshotStatus(now);
    st.NowSec = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    st.Healthy = st.PeerCount > 0;
    if (!st.Healthy) st.UnhealthyReason = kNoActivePeers;
  } else {
    st.NowSec =
        std::chrono::duration_cast<std::chrono::seconds>(SystemClock::now().time_since_epoch())
            .count();
    st.UnhealthyReason = kPresenceNotInitialized;
  }
  // The ready flag overrides everything else: an unready subsystem reports not initialized even
  // when a runtime and peers exist.
  if (!ready) {
    st.Healthy = false;
    st.UnhealthyReason = kPresenceNotInitialized;
  }
  return st;
}

void SetPresenceSubsystemReady(bool ready) {
  std::unique_lock lock(F().mu);
  F().ready = ready;
}

void ResetPresenceForTesting() {
  std::shared_ptr<presenceRuntime> previous;
  {
    std::unique_lock lock(R().mu);
    // The runtime is removed first and closed after the lock is released, as in InitPresence.
    previous = std::exchange(R().runtime, nullptr);
  }
  if (previous) previous->close();
  SetPresenceSubsystemReady(false);
}

}  // namespace kiv::p2p
