#include "p2p/pin_gossip.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <future>
#include <mutex>
#include <optional>

#include "common/log.h"
#include "p2p/libp2p/wake_signal.h"
#include "p2p/pin_fetch.h"
#include "p2p/pin_filter.h"
#include "p2p/storage_limit.h"
#include "p2p/sync_callbacks.h"

namespace kiv::p2p {
namespace {

namespace asio = boost::asio;

struct GossipState {
  std::mutex mu;
  std::shared_ptr<PubSub> router;
  bool joined = false;
  std::string own_id;
};

GossipState& State() {
  static GossipState s;
  return s;
}

// The store writes of received PINs wait for the disk; they run on a thread of their own so
// that the host's executor keeps serving streams meanwhile. One thread keeps them in order.
asio::thread_pool& IntakeThread() {
  static auto* pool = new asio::thread_pool(1);  // never stopped: there is no shutdown path
  return *pool;
}

// The syncs that make groups of received PINs durable run here, so that the intake thread
// writes the next group's PINs meanwhile.
asio::thread_pool& GroupSyncThread() {
  static auto* pool = new asio::thread_pool(1);  // never stopped: there is no shutdown path
  return *pool;
}

// The open group of received PINs whose sync is still to come, and the sync of the group
// before; used on the intake thread only.
struct IntakeGroup {
  bool open = false;
  std::function<Status()> end;
  asio::steady_timer timer{IntakeThread().get_executor()};
  std::future<void> syncing;  // the last ended group's sync; valid until waited for
};

IntakeGroup& Group() {
  static auto* group = new IntakeGroup;  // lives with the intake thread
  return *group;
}

// Waits for the sync of the group before, if it still runs.
void AwaitGroupSync() {
  IntakeGroup& g = Group();
  if (g.syncing.valid()) g.syncing.get();
}

// Hands the open group's sync to the sync thread. One sync at a time: a group that ends while
// the one before still syncs waits for it here, so that slow syncs hold up the intake instead
// of piling up.
void EndGroup() {
  IntakeGroup& g = Group();
  if (!g.open) return;
  g.open = false;
  std::function<Status()> end = std::move(g.end);
  g.end = nullptr;
  AwaitGroupSync();
  auto synced = std::make_shared<std::promise<void>>();
  g.syncing = synced->get_future();
  asio::post(GroupSyncThread().get_executor(), [end = std::move(end), synced] {
    if (Status s = end(); !s.ok()) {
      log::Printf("sync: received pins are not durable yet: %s", s.message().c_str());
    }
    synced->set_value();
  });
}

// Each store of a received PIN would wait for the disk several times; within a group it only
// reaches the stores' logs, and the group's end syncs them all at once.
void JoinGroup(const SyncCallbacks& callbacks) {
  IntakeGroup& g = Group();
  if (g.open || !callbacks.BeginIntakeGroup || !callbacks.EndIntakeGroup) return;
  callbacks.BeginIntakeGroup();
  g.open = true;
  g.end = callbacks.EndIntakeGroup;
  g.timer.expires_after(kIntakeGroupInterval);
  g.timer.async_wait([](boost::system::error_code ec) {
    if (ec != asio::error::operation_aborted) EndGroup();  // else ended already
  });
}

int64_t RecordSize(const pin::PinInscription& p) {
  const size_t body = pin::BytesOf(p.ContentBody).size();
  return static_cast<int64_t>(std::max<uint64_t>(p.ContentLength, body));
}

bool OverSizeLimit(int64_t size, const P2PSyncConfig& cfg) {
  return cfg.MaxContentSizeKB > 0 && size > cfg.MaxContentSizeKB * 1024;
}

// The announcement only said what the peer claimed; the record fetched is what would be
// stored, so it passes the same filter on its own fields.
Status CheckFetchedRecord(const pin::PinInscription& p, const P2PSyncConfig& cfg) {
  PinAnnouncement seen;
  seen.PinId = p.Id;
  seen.Path = p.Path;
  seen.Address = p.Address;
  seen.SizeBytes = RecordSize(p);
  if (!ShouldSync(seen, cfg)) {
    return Status::InvalidArgument(log::Format("pin %s at %s of %s is refused by the sync filter",
                                               p.Id.c_str(), p.Path.c_str(), p.Address.c_str()));
  }
  if (OverSizeLimit(seen.SizeBytes, cfg)) {
    return Status::InvalidArgument(log::Format(
        "pin %s holds %lld bytes, over the limit of %lld KiB", p.Id.c_str(),
        static_cast<long long>(seen.SizeBytes), static_cast<long long>(cfg.MaxContentSizeKB)));
  }
  return Status::OK();
}

}  // namespace

Status InitGossip(std::shared_ptr<RunContext> ctx, std::shared_ptr<Host> host,
                  const PubSubFactory& new_router) {
  if (!host) return Status::Unavailable("no p2p host");
  if (!new_router) return Status::Unavailable("no gossip router");
  Result<std::shared_ptr<PubSub>> router = new_router(host);
  if (!router.ok()) return router.status();
  KIV_RETURN_IF_ERROR((*router)->Join(kPinTopic));
  Result<std::unique_ptr<Subscription>> sub = (*router)->Subscribe(kPinTopic);
  if (!sub.ok()) return sub.status();
  {
    GossipState& s = State();
    std::lock_guard lock(s.mu);
    s.router = *router;
    s.joined = true;
    s.own_id = host->id().ToString();
  }
  std::shared_ptr<Subscription> shared = std::move(sub).value();
  asio::co_spawn(ctx->executor(), receiveLoop(ctx, host, shared), asio::detached);
  // The loop ends with the context: cancelling the subscription wakes its pending read.
  asio::co_spawn(
      ctx->executor(),
      [ctx, weak = std::weak_ptr<Subscription>(shared)]() -> Awaitable<void> {
        co_await ctx->Wait();
        if (auto alive = weak.lock()) alive->Cancel();
      },
      asio::detached);
  return Status::OK();
}

Status PublishPin(const std::string& pin_id, const std::string& path, const std::string& address,
                  const std::string& zorbit, const std::string& chain_name, int64_t timestamp,
                  int64_t genesis_height, bool confirmed, int64_t size_bytes) {
  std::shared_ptr<PubSub> router;
  PinAnnouncement ann;
  {
    GossipState& s = State();
    std::lock_guard lock(s.mu);
    if (!s.router || !s.joined) return Status::Unavailable("p2p gossip not initialized");
    router = s.router;
    ann.PeerID = s.own_id;
  }
  ann.PinId = pin_id;
  ann.Path = path;
  ann.Address = address;
  ann.Zorbit = zorbit;
  ann.ChainName = chain_name;
  ann.Timestamp = timestamp;
  ann.GenesisHeight = genesis_height;
  ann.Confirmed = confirmed;
  ann.SizeBytes = size_bytes;
  return router->Publish(kPinTopic, json::Encode(ann));
}

namespace {

// What an accepted announcement leaves to do once its record is at hand: one write to the
// stores through the callbacks.
struct PendingStore {
  std::string pin_id;
  bool metadata_only = false;
  std::function<Status(const SyncCallbacks&)> write;
};

// The storage limit, the filter, and the fetch when the record is wanted whole; nothing when
// the announcement is dropped or its fetch failed (which is logged).
Awaitable<std::optional<PendingStore>> PrepareStore(Host& host, const PinAnnouncement& ann) {
  if (StorageLimitReached()) co_return std::nullopt;
  const P2PSyncConfig cfg = GetConfig();
  if (!ShouldSync(ann, cfg)) co_return std::nullopt;

  if (OverSizeLimit(ann.SizeBytes, cfg)) {
    co_return PendingStore{ann.PinId, true, [ann](const SyncCallbacks& callbacks) {
                             return callbacks.StoreMetadataOnly
                                        ? callbacks.StoreMetadataOnly(ann)
                                        : Status::Unavailable("no metadata store");
                           }};
  }

  Result<PeerId> peer = PeerId::Parse(ann.PeerID);
  if (!peer.ok()) {
    log::Printf("sync: invalid peer ID %s: %s", ann.PeerID.c_str(),
                peer.status().message().c_str());
    co_return std::nullopt;
  }
  const FetchLimits limits = FetchLimitsOf(cfg);
  Result<PinResponse> fetched = co_await FetchPin(host, *peer, ann.PinId, limits);
  Status usable = fetched.ok() ? CheckFetchedRecord(*fetched->Pin, cfg) : fetched.status();
  if (!usable.ok()) {
    log::Printf("sync: fetch %s from %s failed: %s", ann.PinId.c_str(), ann.PeerID.c_str(),
                usable.message().c_str());
    co_return std::nullopt;
  }
  auto response = std::make_shared<const PinResponse>(std::move(fetched).value());
  co_return PendingStore{ann.PinId, false, [response](const SyncCallbacks& callbacks) {
                           return callbacks.StoreFullPin ? callbacks.StoreFullPin(response.get())
                                                         : Status::Unavailable("no pin store");
                         }};
}

void LogStoreFailure(const PendingStore& pending, const Status& stored) {
  if (pending.metadata_only) {
    log::Printf("sync: store metadata-only for %s failed: %s", pending.pin_id.c_str(),
                stored.message().c_str());
  } else {
    log::Printf("sync: store %s failed: %s", pending.pin_id.c_str(), stored.message().c_str());
  }
}

// The write on the intake thread, inside the open group; the status is logged there.
void WriteReceived(const PendingStore& pending, const SyncCallbacks& callbacks) {
  JoinGroup(callbacks);
  if (Status stored = pending.write(callbacks); !stored.ok()) LogStoreFailure(pending, stored);
}

Awaitable<void> Store(const PendingStore& pending) {
  const SyncCallbacks callbacks = GetSyncCallbacks();
  co_await asio::co_spawn(
      IntakeThread().get_executor(),
      [&]() -> Awaitable<void> {
        WriteReceived(pending, callbacks);
        co_return;
      },
      asio::use_awaitable);
}

// Announcements the receive loop has taken and whose records are not stored yet. Their
// fetches run side by side, so that the round trip to a peer does not hold up the
// announcements behind it. Their writes are handed to the intake thread in arrival order, each
// as soon as it and every one before it is fetched, and that thread does them in that order:
// a PIN that changes an earlier one still finds it stored, as when each announcement was
// handled to its end before the next.
class IntakePipeline : public std::enable_shared_from_this<IntakePipeline> {
 public:
  static constexpr size_t kMaxInFlight = 64;
  // Each fetch in flight may hold a response of up to the configured size bound, so fewer are
  // in flight when that bound is large: 16 at the default of 16 MiB.
  static constexpr size_t kInFlightResponseBytes = size_t{256} << 20;
  static size_t InFlightLimit() {
    const size_t bound = std::max<size_t>(FetchLimitsOf(GetConfig()).max_response_bytes, 1);
    return std::clamp<size_t>(kInFlightResponseBytes / bound, 1, kMaxInFlight);
  }

  IntakePipeline(asio::any_io_executor ex, std::shared_ptr<Host> host)
      : ex_(ex), host_(std::move(host)), room_(ex) {}

  // Waits for room among the announcements in flight, then starts handling this one.
  Awaitable<void> Add(PinAnnouncement ann) {
    while (queue_.size() >= InFlightLimit()) {
      const bool woken = co_await room_.Wait();
      (void)woken;
    }
    auto entry = std::make_shared<Entry>();
    queue_.push_back(entry);
    asio::co_spawn(
        ex_,
        [self = shared_from_this(), entry, ann = std::move(ann)]() -> Awaitable<void> {
          entry->store = co_await PrepareStore(*self->host_, ann);
          entry->fetched = true;
          self->HandOver();
        },
        asio::detached);
  }

 private:
  struct Entry {
    bool fetched = false;
    bool handed_over = false;
    bool done = false;
    std::optional<PendingStore> store;
  };

  // Hands the writes that are next in line and fetched to the intake thread.
  void HandOver() {
    const SyncCallbacks callbacks = GetSyncCallbacks();
    for (const std::shared_ptr<Entry>& entry : queue_) {
      if (!entry->fetched) break;
      if (entry->handed_over) continue;
      entry->handed_over = true;
      if (!entry->store) {
        entry->done = true;
        continue;
      }
      asio::post(IntakeThread().get_executor(), [self = shared_from_this(), entry, callbacks] {
        WriteReceived(*entry->store, callbacks);
        asio::post(self->ex_, [self, entry] {
          entry->done = true;
          self->Retire();
        });
      });
    }
    Retire();
  }

  // Forgets the stored entries at the front.
  void Retire() {
    const size_t before = queue_.size();
    while (!queue_.empty() && queue_.front()->done) queue_.pop_front();
    if (queue_.size() != before) room_.Wake();
  }

  asio::any_io_executor ex_;
  std::shared_ptr<Host> host_;
  std::deque<std::shared_ptr<Entry>> queue_;
  WakeSignal room_;  // the receive loop waits here for the queue to shorten
};

}  // namespace

Awaitable<void> receiveLoop(std::shared_ptr<RunContext> ctx, std::shared_ptr<Host> host,
                            std::shared_ptr<Subscription> sub) {
  const PeerId self = host->id();
  auto intake = std::make_shared<IntakePipeline>(ctx->executor(), host);
  while (!ctx->Done()) {
    Result<PubSubMessage> msg = co_await sub->Next();
    if (!msg.ok()) break;
    if (msg->from == self || msg->received_from == self) continue;
    Result<PinAnnouncement> ann = json::Decode<PinAnnouncement>(msg->data);
    if (!ann.ok()) {
      log::Printf("gossip: bad message from %s: %s", msg->received_from.ToString().c_str(),
                  ann.status().message().c_str());
      continue;
    }
    co_await intake->Add(std::move(ann).value());
  }
}

Awaitable<void> HandleIncomingAnnouncement(Host& host, const PinAnnouncement& ann) {
  std::optional<PendingStore> pending = co_await PrepareStore(host, ann);
  if (pending) co_await Store(*pending);
}

std::shared_ptr<PubSub> currentGossip() {
  std::lock_guard lock(State().mu);
  return State().router;
}

void EndIntakeGroup() {
  std::promise<void> ended;
  asio::post(IntakeThread().get_executor(), [&ended] {
    IntakeGroup& g = Group();
    if (g.open) g.timer.cancel();  // its handler finds the group ended
    EndGroup();
    AwaitGroupSync();
    ended.set_value();
  });
  ended.get_future().wait();
}

void ResetGossipForTesting() {
  GossipState& s = State();
  std::lock_guard lock(s.mu);
  s.router.reset();
  s.joined = false;
  s.own_id.clear();
}

}  // namespace kiv::p2p
