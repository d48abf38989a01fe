// Topic messaging for tests: routers on one in-process bus hand every published message to
// each subscription of the topic, the publisher's own included (an echo, as relays cause), on
// the test's io_context. Tests may also inject any message as if a neighbour had sent it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "p2p/libp2p/pubsub.h"

namespace kiv::p2p::testing {

class FakePubSub;

struct FakeBus {
  std::vector<std::weak_ptr<FakePubSub>> members;
};

class FakePubSub : public PubSub, public std::enable_shared_from_this<FakePubSub> {
 public:
  struct Queue;

  static std::shared_ptr<FakePubSub> Create(boost::asio::io_context& io, PeerId self,
                                            std::shared_ptr<FakeBus> bus);

  Status Join(const std::string& topic) override;
  Status Publish(const std::string& topic, std::string data) override;
  Result<std::unique_ptr<Subscription>> Subscribe(const std::string& topic) override;
  void SetTopicValidator(const std::string& topic, TopicValidator validator) override {
    validators_[topic] = std::move(validator);
  }
  std::vector<PeerId> ListPeers(const std::string& topic) const override;
  void Close() override { closed_ = true; }

  // Delivers `msg` to this router's subscriptions of its topic, when its validator accepts it.
  void Inject(PubSubMessage msg);

  std::vector<std::string> published;  // the data of every successful Publish, in order

  FakePubSub(boost::asio::io_context& io, PeerId self, std::shared_ptr<FakeBus> bus)
      : io_(io), self_(std::move(self)), bus_(std::move(bus)) {}

 private:
  boost::asio::io_context& io_;
  PeerId self_;
  std::shared_ptr<FakeBus> bus_;
  std::set<std::string> joined_;
  std::map<std::string, std::vector<std::weak_ptr<Queue>>> subs_;
  std::map<std::string, TopicValidator> validators_;
  bool closed_ = false;
};

}  // namespace kiv::p2p::testing
