/*
 * Builds the key texts for the meta, transfer and notification stores, and splits keys back into
 * fields as views into the key.
 */
#include "store/keys.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "common/strings.h"

namespace kiv::store {

std::string BlockIndexKey(std::string_view chain, int64_t height) {
  return "block_idx_" + ToLower(TrimSpace(chain)) + "_" + std::to_string(height);
}

// Unlike BlockIndexKey, the chain goes in as given, untrimmed and in its own case.
std::string BlockHashKey(std::string_view chain, int64_t height) {
  return "block_hash_" + std::string(chain) + "_" + std::to_string(height);
}

std::string RollbackMarkerKey(std::string_view chain) {
  return "reorg_rollback_" + std::string(chain);
}

std::string TransferKey(std::string_view pin_id, std::string_view transfer_tx,
                        int64_t transfer_time) {
  std::string key;
  // 22 covers the two underscores plus up to 20 characters of a decimal int64.
  key.reserve(pin_id.size() + transfer_tx.size() + 22);
  key.append(pin_id).append("_").append(transfer_tx).append("_");
  key.append(std::to_string(transfer_time));
  return key;
}

std::string NotifcationKey(std::string_view recipient, int64_t time_millis,
                           std::string_view from_pin_id) {
  char inverted[32];
  // For time 1000 this gives 9223372036854774807; a later time yields a smaller number.
  std::snprintf(inverted, sizeof inverted, "%019" PRId64,
                std::numeric_limits<int64_t>::max() - time_millis);
  std::string key;
  key.reserve(recipient.size() + from_pin_id.size() + 22);
  key.append(recipient).append("_").append(inverted).append("_").append(from_pin_id);
  return key;
}

std::string OutpointToPinId(std::string_view id) {
  return ReplaceAll(id, ":", "i");
}

std::vector<std::string_view> KeyFields(std::string_view key, char sep) {
  // An empty key or one without `sep` gives a single field, and "a__b" gives "a", "", "b".
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t pos = key.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(key.substr(start));
      return out;
    }
    out.push_back(key.substr(start, pos - start));
    start = pos + 1;
  }
}

bool TextAfterNth(std::string_view key, char sep, int n, std::string_view& out) {
  size_t pos = 0;
  // With n = 0 the whole key results; "a_b_c" with n = 2 gives "c", and with n = 3 false, leaving
  // `out` untouched.
  for (int i = 0; i < n; ++i) {
    size_t found = key.find(sep, pos);
    if (found == std::string_view::npos) return false;
    pos = found + 1;
  }
  out = key.substr(pos);
  return true;
}

}  // namespace kiv::store
