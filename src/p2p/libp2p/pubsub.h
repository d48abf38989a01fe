// Topic messaging as the rest of the node sees it: join a topic, publish on it, read what
// arrives. The gossip router implements it on the peer host; PIN sync and presence use only
// this interface, so each is tested against a small in-process fake.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "p2p/libp2p/byte_stream.h"
#include "p2p/libp2p/peer_id.h"

namespace kiv::p2p {

struct PubSubMessage {
  std::string topic;
  std::string data;
  // The author whose key signed the message (checked before delivery), and the neighbour
  // that handed it to us. They differ whenever the message was relayed.
  PeerId from;
  PeerId received_from;
  std::string seqno;
};

// The messages of one topic in arrival order. Next runs on the router's executor and ends
// with an error once the subscription is cancelled or the router closes.
class Subscription {
 public:
  virtual ~Subscription() = default;
  virtual Awaitable<Result<PubSubMessage>> Next() = 0;
  virtual void Cancel() = 0;
};

// Decides, before a received message is delivered or relayed, whether it is acceptable; a
// refused message goes no further. Runs on the router's executor, so it must be quick.
using TopicValidator = std::function<bool(const PubSubMessage&)>;

class PubSub {
 public:
  virtual ~PubSub() = default;

  // Joining is idempotent; a topic must be joined before it is published on or subscribed to.
  virtual Status Join(const std::string& topic) = 0;
  // Safe from any thread: the message is signed and handed to the router's executor, and the
  // call returns without waiting for the network. Fails only when the topic was not joined or
  // the router is closed.
  virtual Status Publish(const std::string& topic, std::string data) = 0;
  virtual Result<std::unique_ptr<Subscription>> Subscribe(const std::string& topic) = 0;
  // Replaces the topic's validator; an empty one accepts everything again.
  virtual void SetTopicValidator(const std::string& topic, TopicValidator validator) = 0;
  // Peers we know to be subscribed to the topic.
  virtual std::vector<PeerId> ListPeers(const std::string& topic) const = 0;
  virtual void Close() = 0;
};

}  // namespace kiv::p2p
