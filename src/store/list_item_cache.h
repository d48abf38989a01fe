// Decoded list items of PIN records, kept between requests. A list page reads the same
// records again and again (the newest PINs above all), and decoding them costs more than
// the rest of the answer. Each entry remembers its shard's write generation when it was read
// and is used only while the shard has seen no write since, so an answer never shows an
// older record than a read of the store would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pin/records.h"

namespace kiv::store {

class ListItemCache {
 public:
  // At most `per_shard` entries for each of `shards` shards; the least recently used go first.
  ListItemCache(size_t shards, size_t per_shard);

  // Copies the entry of `id` into `out` when it was read at `generation`.
  bool Get(size_t shard, const std::string& id, uint64_t generation, pin::PinInscription& out);
  void Put(size_t shard, const std::string& id, uint64_t generation, const pin::PinInscription& item);

 private:
  struct Entry {
    std::string id;
    uint64_t generation = 0;
    pin::PinInscription item;
  };
  struct Shard {
    std::mutex mu;
    std::list<Entry> lru;  // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> by_id;
  };

  const size_t per_shard_;
  std::vector<Shard> shards_;
};

}  // namespace kiv::store
