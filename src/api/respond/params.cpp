/*
 * Turns the list routes' query text into page sizes and sort choices; ParseSort lower-cases the
 * key it returns, so the key mappers below compare against lower-case names only.
 */
#include "api/respond/params.h"

#include "common/strings.h"

namespace kiv::api::respond {

int64_t PageSize(std::string_view text) {
  auto n = ParseInt64(text);
  // Text that is no decimal or lies outside 1 to 100 gives 20: "0", "150" and "ten" all give 20.
  if (!n.ok() || *n < 1 || *n > kMaxCursorPageSize) return kDefaultPageSize;
  return *n;
}

std::optional<int64_t> CursorPageSize(std::string_view text, int64_t max_page_size) {
  auto n = ParseInt64(text);
  // Only a decimal above the bound is an error; with a bound of 50, "70" gives none, "abc" gives
  // 20 and "30" gives 30, and with a bound of 10, "0" gives 10.
  if (n.ok() && *n > max_page_size) return std::nullopt;
  return std::min(PageSize(text), max_page_size);
}

SortSpec ParseSort(const Request& req, std::string_view default_key) {
  SortSpec spec;
  std::string by = ToLower(TrimSpace(req.Query("sortBy")));
  spec.key = by.empty() ? ToLower(default_key) : by;
  std::string order(TrimSpace(req.Query("order")));
  if (order.empty()) order = std::string(TrimSpace(req.Query("sortOrder")));
  // "asc" in any case sorts ascending; any other order text, empty included, sorts descending.
  spec.ascending = EqualFold(order, "asc");
  return spec;
}

PinSortField PinSortFieldOf(std::string_view key) {
  if (key == "id") return PinSortField::kId;
  if (key == "path") return PinSortField::kPath;
  // Both "height" and "blockheight" select the block height.
  if (key == "height" || key == "blockheight") return PinSortField::kHeight;
  if (key == "genesisheight") return PinSortField::kGenesisHeight;
  if (key == "zorbit") return PinSortField::kZorbit;
  if (key == "number") return PinSortField::kNumber;
  return PinSortField::kTimestamp;  // also "time" and "timestamp"
}

ProfileSortField ProfileSortFieldOf(std::string_view key) {
  // "id" and "pinid" select the same field.
  if (key == "id" || key == "pinid") return ProfileSortField::kPinId;
  if (key == "fdv") return ProfileSortField::kFdv;
  if (key == "pdv") return ProfileSortField::kPdv;
  if (key == "followcount") return ProfileSortField::kFollowCount;
  if (key == "name") return ProfileSortField::kName;
  if (key == "address") return ProfileSortField::kAddress;
  if (key == "zorbit") return ProfileSortField::kZorbit;
  return ProfileSortField::kNumber;
}

NotifcationSortField NotifcationSortFieldOf(std::string_view key) {
  if (key == "id" || key == "notifcationid") return NotifcationSortField::kId;
  if (key == "frompinid") return NotifcationSortField::kFromPinId;
  return NotifcationSortField::kTime;
}

}  // namespace kiv::api::respond
