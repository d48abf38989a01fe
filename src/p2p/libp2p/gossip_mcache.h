// The recent messages a router can hand out again: kept for `history` heartbeats, the last
// `gossip` of which are announced in IHAVE. Each peer gets one message at most
// `max_transmissions` times through IWANT, so a peer asking again and again costs us nothing.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "p2p/libp2p/gossip_rpc.h"
#include "p2p/libp2p/peer_id.h"

namespace kiv::p2p {

class GossipMessageCache {
 public:
  GossipMessageCache(size_t history, size_t gossip);

  void Put(const std::string& id, std::shared_ptr<const GossipMessage> message);
  std::shared_ptr<const GossipMessage> Get(const std::string& id) const;
  // The message for an IWANT of `peer`; none when absent or already sent to it too often.
  std::shared_ptr<const GossipMessage> GetForPeer(const std::string& id, const PeerId& peer,
                                                  size_t max_transmissions);
  // Ids of the topic's messages of the gossip windows, newest window first.
  std::vector<std::string> GossipIds(const std::string& topic) const;
  // Opens a new window and forgets the messages of the oldest one.
  void Shift();

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::shared_ptr<const GossipMessage> message;
    std::map<PeerId, size_t> sent;
  };
  struct Window {
    std::vector<std::pair<std::string, std::string>> ids;  // (topic, id)
  };

  size_t history_;
  size_t gossip_;
  std::unordered_map<std::string, Entry> entries_;
  std::deque<Window> windows_;  // front is the newest
};

}  // namespace kiv::p2p
