// Provider records received through ADD_PROVIDER: bounded in keys, in providers per key and in
// age, so a peer cannot grow this node's memory by announcing.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "p2p/libp2p/kad_message.h"

namespace kiv::p2p {

class KadProviderStore {
 public:
  using Clock = std::chrono::steady_clock;

  KadProviderStore(size_t max_keys = 1024, size_t max_per_key = 20,
                   Clock::duration ttl = std::chrono::hours(48));

  // A provider already listed is refreshed; a new one replaces the oldest of a full key. A new
  // key is refused while the store holds max_keys live keys.
  void Add(const Bytes& key, const KadPeer& provider, Clock::time_point now = Clock::now());
  std::vector<KadPeer> Get(const Bytes& key, Clock::time_point now = Clock::now());

 private:
  struct Entry {
    KadPeer peer;
    Clock::time_point added;
  };
  void DropExpired(std::vector<Entry>& list, Clock::time_point now) const;

  const size_t max_keys_;
  const size_t max_per_key_;
  const Clock::duration ttl_;
  std::mutex mu_;
  std::map<Bytes, std::vector<Entry>> by_key_;
};

}  // namespace kiv::p2p
