// Query parameter rules shared by the list routes: page sizes and sort order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"

namespace kiv::api::respond {

inline constexpr int64_t kDefaultPageSize = 20;
inline constexpr int64_t kMaxCursorPageSize = 100;

// A size from 1 to 100 is used as it is; anything else, or text that is no decimal, gives 20.
int64_t PageSize(std::string_view text);

// The page size of a cursor list under the configured largest page `max_page_size`: a decimal
// size above it gives none (the parameter error); anything else PageSize(text), but never more
// than `max_page_size`.
std::optional<int64_t> CursorPageSize(std::string_view text, int64_t max_page_size);

struct SortSpec {
  std::string key;  // lower case; the route's default when sortBy is absent or blank
  bool ascending = false;
};

// sortBy (trimmed, lower-cased) names the key; order (trimmed) or, when that is empty,
// sortOrder sets the direction: ascending only for "asc" in any case, else descending.
SortSpec ParseSort(const Request& req, std::string_view default_key);

// What a sort key selects in a list of PINs or PIN list items.
enum class PinSortField { kId, kPath, kTimestamp, kHeight, kGenesisHeight, kZorbit, kNumber };
// "genesisheight" gives kGenesisHeight, which PIN list items (they have no genesis height)
// sort as kTimestamp; every unknown key gives kTimestamp.
PinSortField PinSortFieldOf(std::string_view key);

enum class ProfileSortField { kPinId, kFdv, kPdv, kFollowCount, kName, kAddress, kZorbit, kNumber };
ProfileSortField ProfileSortFieldOf(std::string_view key);  // unknown keys: kNumber

enum class NotifcationSortField { kId, kTime, kFromPinId };
NotifcationSortField NotifcationSortFieldOf(std::string_view key);  // unknown keys: kTime

// Stable sort by `less`; descending puts strictly greater items first, so equal items keep
// their order either way. Lists of fewer than two items are left alone.
template <class T, class Less>
void StableSortBy(std::vector<T>& items, bool ascending, Less less) {
  if (items.size() < 2) return;
  if (ascending) {
    std::stable_sort(items.begin(), items.end(), less);
  } else {
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return less(b, a); });
  }
}

}  // namespace kiv::api::respond
