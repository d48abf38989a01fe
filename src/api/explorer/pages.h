// The handlers of the explorer pages. Each answers a whole page or the plain text "fail".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "api/http.h"
#include "store/pebble_data.h"

namespace kiv::indexer {
class Runtime;
}

namespace kiv::api::explorer {

// The deepest list page: every page skips (page - 1) x 100 keys, so the bound keeps one
// request from walking the whole index.
inline constexpr int64_t kMaxListPage = 1000;
inline constexpr int64_t kListSize = 100;

// A list page number: decimal, from 1 to kMaxListPage.
std::optional<int64_t> ListPageNumber(std::string_view text);

Response IndexPage(const Request& req, const store::PebbleData& pebble);
Response PinListPage(const Request& req, const store::PebbleData& pebble);
Response MempoolPage(const Request& req, const store::PebbleData& pebble);
Response ZorbitPage(const Request& req, const store::PebbleData& pebble);
Response BlocksPage(const Request& req, const store::PebbleData& pebble);
Response PinPage(const Request& req, const store::PebbleData& pebble);
// Reads the chain node only for a configured chain and a well-formed txid.
Response TxPage(const Request& req, indexer::Runtime* runtime);

}  // namespace kiv::api::explorer
