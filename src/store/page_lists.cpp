// Page lists over the sort, block, profile, mempool, index and notification stores. Skipped
// keys are stepped over without reading any record.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "common/json_codec.h"
#include "common/strings.h"
#include "store/database.h"
#include "store/keys.h"

namespace kiv::store {
namespace {

// page × size keys to step over; negative inputs skip nothing.
uint64_t SkipCount(int64_t page, int64_t size) {
  // Non-positive page or size skips nothing. Example: page 2, size 10 skips 20 keys.
  if (page <= 0 || size <= 0) return 0;
  // Checks before multiplying: a product past the int64 range gives the largest uint64, so
  // PageStart steps until the store runs out and the page comes back empty.
  if (page > std::numeric_limits<int64_t>::max() / size)
    return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(page * size);
}

// Lets PageStart and its callers walk either way with one loop body.
void Step(KvIterator& it, Direction dir) {
  dir == Direction::kForward ? it.Next() : it.Prev();
}

// An iterator on the first entry of page `page`, walking from the first key forwards or from
// the last key backwards; the skipped entries are stepped over, never read.
std::unique_ptr<KvIterator> PageStart(const KvStore& store, Direction dir, int64_t page,
                                      int64_t size) {
  auto it = store.NewIterator();
  dir == Direction::kForward ? it->SeekToFirst() : it->SeekToLast();
  const uint64_t skip = SkipCount(page, size);
  // The loop ends early when the store runs out, so a huge skip costs at most one step per stored
  // key.
  for (uint64_t i = 0; i < skip && it->Valid(); ++i) Step(*it, dir);
  return it;
}

std::vector<pin::PinInscription> DecodePins(const std::vector<std::string>& raws) {
  std::vector<pin::PinInscription> pins;
  pins.reserve(raws.size());
  for (const auto& raw : raws) {
    auto decoded = json::Decode<pin::PinInscription>(raw);
    if (decoded.ok()) pins.push_back(std::move(decoded).value());
  }
  return pins;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

PinIdPage Database::QueryPinPageList(int64_t page, int64_t size) const {
  PinIdPage out;
  if (size <= 0) return out;
  // Walks from the last sort key backwards, so later keys come first; the id is the sixth '&'
  // field, and a key with fewer fields still takes a slot, holding "err".
  auto it = PageStart(*pin_sort_, Direction::kBackward, page, size);
  for (; it->Valid() && static_cast<int64_t>(out.ids.size()) < size; it->Prev()) {
    const auto fields = KeyFields(it->key(), '&');
    out.ids.push_back(fields.size() < 6 ? "err" : std::string(fields[5]));
  }
  // last_id is the id of the final entry on the page, empty when the page is empty.
  if (!out.ids.empty()) out.last_id = out.ids.back();
  return out;
}

std::vector<PageBlock> Database::GetBlockPageList(int64_t page, int64_t size,
                                                  int64_t pin_limit) const {
  std::vector<PageBlock> blocks;
  if (size <= 0) return blocks;
  // A negative pin_limit becomes 0, which leaves every block with an empty PinList. Example:
  // pin_limit 3 and value "a,b,c,d" read only a, b and c.
  const size_t limit = static_cast<size_t>(std::max<int64_t>(pin_limit, 0));
  auto it = PageStart(*blocks_, Direction::kBackward, page, size);
  for (; it->Valid() && static_cast<int64_t>(blocks.size()) < size; it->Prev()) {
    std::vector<std::string> ids = Split(it->value(), ",");
    if (ids.size() > limit) ids.resize(limit);
    PageBlock block;
    const auto fields = KeyFields(it->key(), '&');
    block.BlockTime = std::string(fields[0]);
    if (fields.size() > 1) block.ChainName = std::string(fields[1]);
    if (fields.size() > 2) block.BlockHeight = std::string(fields[2]);
    // Missing or undecodable records are dropped, so PinList can be shorter than the kept ids.
    block.PinList = DecodePins(BatchGetPinListByKeys(ids, false));
    blocks.push_back(std::move(block));
  }
  return blocks;
}

Result<std::vector<pin::ZorbitInfo>> Database::ZorbitPageList(int64_t page, int64_t size) const {
  std::vector<pin::ZorbitInfo> profiles;
  if (size <= 0) return profiles;
  auto it = PageStart(*zorbit_info_, Direction::kForward, page, size);
  for (; it->Valid() && static_cast<int64_t>(profiles.size()) < size; it->Next()) {
    auto decoded = json::Decode<pin::ZorbitInfo>(it->value());
    // One undecodable profile fails the whole page with its status.
    if (!decoded.ok()) return decoded.status();
    profiles.push_back(std::move(decoded).value());
  }
  return profiles;
}

Result<std::vector<pin::PinInscription>> Database::GetMempoolPageList(int64_t page,
                                                                      int64_t size) const {
  std::vector<pin::PinInscription> pins;
  if (size <= 0) return pins;
  auto it = PageStart(*mempool_, Direction::kBackward, page, size);
  std::string raw;
  for (; it->Valid() && static_cast<int64_t>(pins.size()) < size; it->Prev()) {
    pin::PinInscription p;
    // Each mempool key is looked up again in its PIN shard; a key without a readable record is
    // skipped and does not use up a slot, so the walk goes on to fill the page.
    if (GetShard(it->key()).GetInto(it->key(), raw).ok() &&
        json::DecodeFieldsInto(raw, p, pin::PinListItemFields()).ok()) {
      pins.push_back(std::move(p));
    }
  }
  KIV_RETURN_IF_ERROR(it->status());
  return pins;
}

Result<PinPage> Database::PrefixPinPage(const KvStore& store, std::string_view prefix, int id_field,
                                        std::string_view total_counter, std::string_view cursor,
                                        int64_t size) const {
  PinPage page;
  page.total = CountOrZero(total_counter);

  // Only the lower bound is set: the start position follows the cursor exactly, and the walk
  // ends at the first key without the prefix.
  auto it = store.NewIterator(KvRange{std::string(prefix), ""});
  // Empty cursor or "0" starts at the newest key under the prefix: SeekForPrev lands on the last
  // key not above the prefix's successor, and that successor itself lies outside the prefix, so it
  // is stepped back over.
  if (cursor.empty() || cursor == "0") {
    const std::string end = PrefixSuccessor(prefix);
    if (end.empty()) {
      // With an empty successor the walk starts at the store's last key.
      it->SeekToLast();
    } else {
      it->SeekForPrev(end);
      if (it->Valid() && it->key() == end) it->Prev();
    }
  } else {
    it->SeekForPrev(cursor);
    // The cursor is the previous page's last key; excluding it makes the next page start strictly
    // before it.
    if (it->Valid() && it->key() == cursor) it->Prev();
  }

  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  std::string last_key;
  for (; it->Valid() && size > 0 && static_cast<int64_t>(ids.size()) < size; it->Prev()) {
    const std::string_view key = it->key();
    if (!StartsWith(key, prefix)) break;
    std::string_view id;
    if (!TextAfterNth(key, '&', id_field, id)) continue;
    // An id seen under an earlier key is skipped and not counted toward size.
    if (!seen.emplace(id).second) continue;
    ids.emplace_back(id);
    // next_cursor becomes the key of the last accepted id, or empty when no id was found.
    last_key.assign(key);
  }
  KIV_RETURN_IF_ERROR(it->status());

  const auto records = BatchGetPinByKeys(ids, false);
  for (const auto& id : ids) {
    auto found = records.find(id);
    // Missing or undecodable records are dropped, so pins can be fewer than ids while next_cursor
    // still covers every id.
    if (found == records.end()) continue;
    auto decoded = json::Decode<pin::PinInscription>(found->second);
    if (!decoded.ok()) continue;
    pin::PinInscription& p = *decoded;
    const Bytes& body = pin::BytesOf(p.ContentBody);
    // The body bytes are copied into ContentSummary and the body is emptied.
    p.ContentSummary.assign(body.begin(), body.end());
    p.ContentBody = Bytes{};
    page.pins.push_back(std::move(p));
  }
  page.next_cursor = std::move(last_key);
  return page;
}

Result<NotifcationList> Database::GetNotifcationListV2(std::string_view address, int64_t since,
                                                       int64_t size) const {
  NotifcationList out;
  const std::string prefix = std::string(address) + "_";
  std::unordered_set<std::string> taken;
  bool listing = size > 0;
  size_t further = 0;  // distinct source PINs after the page, counted when since is 0
  std::unordered_set<std::string> counted;
  Status s = notifcation_->ScanPrefix(
      prefix, Direction::kForward, [&](std::string_view key, std::string_view value) {
        // Keys split on '_' into address, a number and the source PIN id; keys with fewer than
        // three fields are passed over.
        const auto parts = KeyFields(key, '_');
        if (parts.size() < 3) return true;
        const std::string from_pin(parts[2]);
        if (listing) {
          // An unparseable number counts as 0. With since above 0, an entry is taken only when
          // since is below INT64_MAX minus that number; since 0 or less takes every entry.
          const int64_t inverted = ParseInt64(parts[1]).value_or(0);
          if (taken.count(from_pin) == 0 &&
              (since <= 0 || since < std::numeric_limits<int64_t>::max() - inverted)) {
            auto decoded = json::Decode<pin::NotifcationData>(value);
            if (decoded.ok()) {
              // Only a decoded entry marks its source PIN as taken, so a later entry from the same
              // PIN can still fill the slot.
              taken.insert(from_pin);
              out.list.push_back(std::move(decoded).value());
              listing = static_cast<int64_t>(out.list.size()) < size;
            }
          }
          // Once the page is full the scan stops, unless since is 0; then it goes on to count the
          // remaining source PINs.
          return listing || since == 0;
        }
        // Counts each distinct source PIN not on the page once.
        if (taken.count(from_pin) == 0 && counted.insert(from_pin).second) ++further;
        return true;
      });
  KIV_RETURN_IF_ERROR(s);
  out.total = static_cast<int64_t>(out.list.size());
  // total is the page size plus, only when since is 0, the distinct source PINs after it.
  if (since == 0) out.total += static_cast<int64_t>(further);
  return out;
}

}  // namespace kiv::store
