#include "p2p/libp2p/gossip_inbound.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

#include "p2p/libp2p/gossip_sign.h"

namespace kiv::p2p {
namespace {

namespace asio = boost::asio;

size_t CheckingThreads() {
  return std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
}

asio::thread_pool& Checkers() {
  static auto* pool = new asio::thread_pool(CheckingThreads());  // never stopped, like the host
  return *pool;
}

}  // namespace

struct GossipInbound::Entry {
  GossipRpc rpc;
  size_t bytes = 0;
  std::vector<size_t> todo;  // the messages to check
  CheckedAuthors authors;    // each slot written by one checking thread only
  std::atomic<size_t> parts_left{0};
  bool checked = false;  // on the executor
};

// Shared by the queue and its checks in flight: they post back only while it is open.
struct GossipInbound::Return {
  explicit Return(asio::any_io_executor e) : ex(std::move(e)) {}
  std::mutex mu;
  bool closed = false;
  asio::any_io_executor ex;
};

std::shared_ptr<GossipInbound> GossipInbound::Create(asio::any_io_executor ex, Handler handle,
                                                     size_t max_rpcs, size_t max_bytes) {
  return std::make_shared<GossipInbound>(std::move(ex), std::move(handle), max_rpcs, max_bytes);
}

GossipInbound::GossipInbound(asio::any_io_executor ex, Handler handle, size_t max_rpcs,
                             size_t max_bytes)
    : ex_(ex),
      handle_(std::move(handle)),
      max_rpcs_(std::max<size_t>(max_rpcs, 1)),
      max_bytes_(max_bytes),
      changed_(ex),
      back_(std::make_shared<Return>(ex)) {}

GossipInbound::~GossipInbound() {
  std::lock_guard lock(back_->mu);
  back_->closed = true;
}

void GossipInbound::Add(GossipRpc rpc, const std::vector<bool>& check, size_t frame_bytes) {
  if (closed_) return;
  auto entry = std::make_shared<Entry>();
  entry->rpc = std::move(rpc);
  entry->bytes = frame_bytes;
  entry->authors.resize(entry->rpc.publish.size());
  for (size_t i = 0; i < entry->rpc.publish.size() && i < check.size(); ++i) {
    if (check[i]) entry->todo.push_back(i);
  }
  queue_.push_back(entry);
  queued_bytes_ += entry->bytes;
  if (entry->todo.empty()) {
    entry->checked = true;
    HandleReady();
    return;
  }
  // The messages of one RPC are shared out, so that a large RPC is checked side by side too.
  const size_t parts = std::min(entry->todo.size(), CheckingThreads());
  entry->parts_left = parts;
  for (size_t part = 0; part < parts; ++part) {
    asio::post(Checkers(), [back = back_, queue = weak_from_this(), entry, part, parts] {
      for (size_t k = part; k < entry->todo.size(); k += parts) {
        const size_t i = entry->todo[k];
        entry->authors[i] = VerifyGossipMessage(entry->rpc.publish[i]);
      }
      if (entry->parts_left.fetch_sub(1) == 1) Checked(back, queue, entry);
    });
  }
}

void GossipInbound::Checked(const std::shared_ptr<Return>& back, std::weak_ptr<GossipInbound> queue,
                            const std::shared_ptr<Entry>& entry) {
  std::lock_guard lock(back->mu);
  if (back->closed) return;
  asio::post(back->ex, [queue = std::move(queue), entry] {
    const std::shared_ptr<GossipInbound> self = queue.lock();
    if (self == nullptr) return;
    entry->checked = true;
    self->HandleReady();
  });
}

void GossipInbound::HandleReady() {
  // The handler may end the reader, which closes this queue, or queue nothing: it is never
  // re-entered, and each round looks at the queue again.
  if (handling_) return;
  handling_ = true;
  bool shortened = false;
  while (!closed_ && !queue_.empty() && queue_.front()->checked) {
    std::shared_ptr<Entry> entry = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= entry->bytes;
    shortened = true;
    handle_(std::move(entry->rpc), entry->authors);
  }
  handling_ = false;
  if (shortened) changed_.Wake();
}

bool GossipInbound::Full() const {
  return queue_.size() >= max_rpcs_ || (!queue_.empty() && queued_bytes_ >= max_bytes_);
}

// The awaited result is taken into a variable first: g++ 12 miscompiles a co_await inside a
// negated condition.
Awaitable<bool> GossipInbound::WaitForRoom() {
  while (!closed_ && Full()) {
    const bool woken = co_await changed_.Wait();
    if (!woken) co_return false;
  }
  co_return true;
}

Awaitable<bool> GossipInbound::WaitDrained() {
  while (!closed_ && !queue_.empty()) {
    const bool woken = co_await changed_.Wait();
    if (!woken) co_return false;
  }
  co_return true;
}

void GossipInbound::Close() {
  closed_ = true;
  {
    std::lock_guard lock(back_->mu);
    back_->closed = true;
  }
  queue_.clear();
  queued_bytes_ = 0;
  handle_ = nullptr;  // and with it what the handler holds
}

}  // namespace kiv::p2p
