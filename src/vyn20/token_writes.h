// The writes of one token operation, gathered in one batch of the token store and applied
// together: a crash leaves all of an operation or nothing of it. Reads through it see the
// operation's own staged writes first, so the steps of one operation can build on each other.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_codec.h"
#include "common/status.h"
#include "store/kv.h"

namespace kiv::vyn20 {

class TokenWrites {
 public:
  explicit TokenWrites(store::KvStore& store) : store_(store) {}
  TokenWrites(const TokenWrites&) = delete;
  TokenWrites& operator=(const TokenWrites&) = delete;

  store::KvStore& store() const { return store_; }

  // The staged value, else the stored one; NotFound when neither has the key.
  Result<std::string> Get(const std::string& key) const;
  bool Has(const std::string& key) const { return Get(key).ok(); }
  void Put(const std::string& key, std::string value);
  void Delete(const std::string& key);

  template <typename T>
  Result<T> GetRecord(const std::string& key) const {
    auto raw = Get(key);
    if (!raw.ok()) return raw.status();
    return json::Decode<T>(*raw);
  }
  template <typename T>
  void PutRecord(const std::string& key, const T& rec) {
    Put(key, json::Encode(rec));
  }

  // The keys starting with prefix, in order, with what is staged laid over what is stored;
  // `upper` (when given) ends the range before the prefix's own end.
  Status ScanPrefix(std::string_view prefix, const store::KvVisitor& visit,
                    std::string_view upper = {}) const;

  bool empty() const { return staged_.empty(); }
  // Applies everything staged in one batch; nothing staged is a no-op.
  Status Commit();

 private:
  store::KvStore& store_;
  std::map<std::string, std::optional<std::string>, std::less<>> staged_;
};

}  // namespace kiv::vyn20
