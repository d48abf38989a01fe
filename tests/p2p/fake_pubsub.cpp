/*
 * In-process topic messaging for tests. Publish records the data and posts a message to the
 * io_context, which later hands it to every live router on the shared bus, the publisher included.
 * Inject runs the topic's validator and pushes the message onto each live subscription queue of
 * that topic. A FakeSubscription shares its queue with the router's weak list and waits for
 * messages on a timer used as a wake-up signal. All delivery therefore happens on the test's
 * io_context.
 */
#include "p2p/fake_pubsub.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>

namespace kiv::p2p::testing {

namespace asio = boost::asio;

struct FakePubSub::Queue {
  explicit Queue(asio::io_context& io) : wake(io) {}
  std::deque<PubSubMessage> messages;
  bool cancelled = false;
  // Set to expire in the far future and never meant to fire: cancel() is the signal that wakes a
  // waiting Next.
  asio::steady_timer wake;

  void Push(PubSubMessage m) {
    messages.push_back(std::move(m));
    // With no waiter the cancel does nothing, and the message stays in the deque until the next
    // call to Next finds it.
    wake.cancel();
  }
};

namespace {

class FakeSubscription : public Subscription {
 public:
  explicit FakeSubscription(std::shared_ptr<FakePubSub::Queue> q) : q_(std::move(q)) {}
  ~FakeSubscription() override { Cancel(); }

  Awaitable<Result<PubSubMessage>> Next() override {
    // The local copy keeps the queue alive across the suspension, even if the subscription is
    // destroyed meanwhile.
    std::shared_ptr<FakePubSub::Queue> q = q_;
    while (q->messages.empty() && !q->cancelled) {
      q->wake.expires_at(asio::steady_timer::time_point::max());
      // as_tuple turns the cancelled wait into a plain return instead of an exception. The loop
      // re-checks because a wake-up may be a cancellation with nothing queued.
      co_await q->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    // Cancellation wins over any messages still queued.
    if (q->cancelled) co_return Status::Unavailable("subscription cancelled");
    PubSubMessage m = std::move(q->messages.front());
    q->messages.pop_front();
    co_return m;
  }
  void Cancel() override {
    q_->cancelled = true;
    q_->wake.cancel();
  }

 private:
  std::shared_ptr<FakePubSub::Queue> q_;
};

}  // namespace

std::shared_ptr<FakePubSub> FakePubSub::Create(asio::io_context& io, PeerId self,
                                               std::shared_ptr<FakeBus> bus) {
  // The bus keeps only weak pointers, so a destroyed router drops out of delivery and ListPeers
  // without unregistering.
  auto ps = std::make_shared<FakePubSub>(io, std::move(self), bus);
  bus->members.push_back(ps);
  return ps;
}

Status FakePubSub::Join(const std::string& topic) {
  if (closed_) return Status::Unavailable("router closed");
  joined_.insert(topic);
  return Status::OK();
}

Status FakePubSub::Publish(const std::string& topic, std::string data) {
  if (closed_) return Status::Unavailable("router closed");
  if (!joined_.count(topic)) return Status::InvalidArgument("topic not joined: " + topic);
  published.push_back(data);
  // The sequence number is the count of publishes so far: the first message gets "1".
  PubSubMessage m{topic, std::move(data), self_, self_, std::to_string(published.size())};
  // Posted rather than delivered inline: Publish returns before any subscriber, the publisher's
  // own included, sees the message. The lambda holds its own copy of the message and of the bus.
  asio::post(io_, [bus = bus_, m] {
    for (const auto& weak : bus->members) {
      if (auto member = weak.lock()) member->Inject(m);
    }
  });
  return Status::OK();
}

Result<std::unique_ptr<Subscription>> FakePubSub::Subscribe(const std::string& topic) {
  if (!joined_.count(topic)) return Status::InvalidArgument("topic not joined: " + topic);
  auto q = std::make_shared<Queue>(io_);
  subs_[topic].push_back(q);
  return std::unique_ptr<Subscription>(std::make_unique<FakeSubscription>(q));
}

std::vector<PeerId> FakePubSub::ListPeers(const std::string& topic) const {
  std::vector<PeerId> out;
  for (const auto& weak : bus_->members) {
    auto member = weak.lock();
    // Dead routers and this router are skipped; only routers that joined the topic count.
    if (member && member.get() != this && member->joined_.count(topic))
      out.push_back(member->self_);
  }
  return out;
}

void FakePubSub::Inject(PubSubMessage msg) {
  // Rejected messages are dropped silently; a missing or empty validator accepts everything.
  if (auto v = validators_.find(msg.topic); v != validators_.end() && v->second && !v->second(msg))
    return;
  for (const auto& weak : subs_[msg.topic]) {
    if (auto q = weak.lock()) q->Push(msg);
  }
}

}  // namespace kiv::p2p::testing
