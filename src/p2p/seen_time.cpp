/*
 * Reads stored PIN records to carry their first-seen time onto PINs that are written again. Any
 * failure to read or decode counts as no stored time.
 */
#include "p2p/seen_time.h"

#include <map>
#include <vector>

#include "common/json_codec.h"

namespace kiv::p2p {
namespace {

int64_t SeenTimeOf(std::string_view json) {
  auto stored = json::Decode<pin::PinInscription>(json);
  return stored.ok() ? stored->SeenTime : 0;
}

}  // namespace

int64_t getExistingSeenTime(const store::Database* db, const std::string& id) {
  if (db == nullptr || id.empty()) return 0;
  auto json = db->GetPinByKey(id);
  return json.ok() ? SeenTimeOf(*json) : 0;
}

void preserveSeenTimes(const store::Database* db, store::PinList& pins) {
  std::map<std::string, int64_t> remembered;
  if (db != nullptr) {
    std::vector<std::string> ids;
    ids.reserve(pins.size());
    for (const auto& p : pins) {
      if (p && !p->Id.empty()) ids.push_back(p->Id);
    }
    // Example: a stored seenTime of 100 and a new PIN with seenTime 0 and time stamp 250 gives
    // 100; with no stored record it gives 250.
    for (const auto& [id, json] : db->BatchGetPinByKeys(ids, false)) {
      if (const int64_t seen = SeenTimeOf(json); seen > 0) remembered[id] = seen;
    }
  }
  for (auto& p : pins) {
    if (!p || p->SeenTime >= 1) continue;
    auto it = remembered.find(p->Id);
    p->SeenTime = it != remembered.end() ? it->second : p->Timestamp;
  }
}

}  // namespace kiv::p2p
