/*
 * Keeps recent messages by id in entries_ and records each id, with its topic, in the window that
 * was newest when it was put. Shift opens a new front window and, once history_ windows exist,
 * forgets every message of the back one. GossipIds scans only the first gossip_ windows, and
 * GetForPeer counts IWANT answers per peer in each entry.
 */
#include "p2p/libp2p/gossip_mcache.h"

#include <algorithm>

namespace kiv::p2p {

// The clamps keep at least one window and never more gossip windows than kept ones: history 0 with
// gossip 3 gives history 1 and gossip 1. The first window exists from the start, so Put always has
// a front.
GossipMessageCache::GossipMessageCache(size_t history, size_t gossip)
    : history_(std::max<size_t>(history, 1)), gossip_(std::min(gossip, history_)) {
  windows_.emplace_front();
}

void GossipMessageCache::Put(const std::string& id, std::shared_ptr<const GossipMessage> message) {
  auto [it, added] = entries_.try_emplace(id);
  // A repeated id keeps the first message and its first window, so its expiry is counted from the
  // first Put.
  if (!added) return;
  windows_.front().ids.emplace_back(message->topic, id);
  it->second.message = std::move(message);
}

std::shared_ptr<const GossipMessage> GossipMessageCache::Get(const std::string& id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : it->second.message;
}

std::shared_ptr<const GossipMessage> GossipMessageCache::GetForPeer(const std::string& id,
                                                                    const PeerId& peer,
                                                                    size_t max_transmissions) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  // A peer's count starts at zero on its first request: with max_transmissions 3, the fourth
  // request gets null.
  size_t& count = it->second.sent[peer];
  if (count >= max_transmissions) return nullptr;
  ++count;
  return it->second.message;
}

std::vector<std::string> GossipMessageCache::GossipIds(const std::string& topic) const {
  std::vector<std::string> out;
  for (size_t w = 0; w < gossip_ && w < windows_.size(); ++w) {
    for (const auto& [t, id] : windows_[w].ids) {
      if (t == topic) out.push_back(id);
    }
  }
  return out;
}

void GossipMessageCache::Shift() {
  // With history 5, the fifth Shift finds 5 windows, erases the back one's messages and then adds
  // a front, so the count stays at 5.
  if (windows_.size() >= history_) {
    for (const auto& entry : windows_.back().ids) entries_.erase(entry.second);
    windows_.pop_back();
  }
  windows_.emplace_front();
}

}  // namespace kiv::p2p
