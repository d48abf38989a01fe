// Read-only token routes: each reads one key family of the token store and answers the stored
// records as they stand.
#include <optional>

#include "api/respond/respond.h"
#include "api/routes/installers.h"
#include "api/routes/views.h"
#include "common/strings.h"
#include "vyn20/keys.h"
#include "vyn20/teleport_keys.h"

namespace kiv::api::routes {
namespace {

namespace keys = vyn20::keys;

constexpr int64_t kDefaultListSize = 20;
// An absent or empty size gives a page of 20; a given size must lie between 1 and 100.
constexpr int64_t kMaxListSize = 100;

// A key part from the request: present, not empty, and unable to reach into another key (no
// "_", which separates the parts, and no control bytes).
std::optional<std::string> Part(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // "abc" and multibyte UTF-8 pass, since only bytes below 0x20, 0x7f and '_' are refused; "a_b"
  // and a value containing a tab fail.
  for (unsigned char c : text)
    if (c == '_' || c < 0x20 || c == 0x7f) return std::nullopt;
  return text;
}

std::optional<std::string> QueryPart(const Request& req, std::string_view name) {
  return Part(req.Query(name));
}

// An absent or empty optional part gives "".
std::optional<std::string> OptionalQueryPart(const Request& req, std::string_view name) {
  const std::string v = req.Query(name);
  // Keeps "not given" (an optional holding "") apart from "refused" (nullopt): callers reject on
  // !token and test token->empty() for absence.
  if (v.empty()) return std::string();
  return Part(v);
}

bool KnownChain(const std::string& c) {
  // Only these three lowercase names are accepted; "BTC" is refused.
  return c == "btc" || c == "doge" || c == "oxa";
}

Response OneRecord(const store::KvStore& vyn, const std::string& key) {
  auto v = vyn.Get(key);
  // NotFound becomes an empty result and any other failure a service exception; the stored value
  // is answered as it stands, with no re-encoding.
  if (!v.ok()) return v.status().IsNotFound() ? respond::NoResult() : respond::ServiceException();
  return respond::SuccessJson(std::move(*v));
}

// What an index entry's value leads to: the listed record itself, or the key of the record.
enum class Entry { kRecord, kRecordKey, kPendingInPoint };

// A page of the entries under prefix after the cursor (a key suffix, exclusive).
Response ListPage(const Request& req, const store::KvStore& vyn, const std::string& prefix,
                  Entry entry) {
  int64_t size = kDefaultListSize;
  if (const std::string s = req.Query("size"); !s.empty()) {
    auto n = ParseInt64(s);
    // "0", "101" or a non-number each give a parameter error instead of being clamped.
    if (!n.ok() || *n < 1 || *n > kMaxListSize) return respond::ParameterError();
    size = *n;
  }
  const std::string cursor = req.Query("cursor");
  store::KvRange range = store::PrefixRange(prefix);
  // The scan's lower bound is inclusive and starts at the cursor's own key, so the entry equal to
  // the cursor is skipped below; this makes the cursor exclusive. With no cursor, the scan starts
  // at the prefix itself.
  range.lower = prefix + cursor;
  std::vector<std::string> items;
  std::string last;
  Status s =
      vyn.Scan(range, store::Direction::kForward, [&](std::string_view k, std::string_view v) {
        if (!cursor.empty() && k == range.lower) return true;
        if (entry == Entry::kRecord) {
          items.emplace_back(v);
        } else {
          auto rec = vyn.Get(entry == Entry::kRecordKey ? std::string(v) : keys::PendingIn(v));
          // A lookup that fails for any reason skips the entry without counting it, so a page can
          // reach further along the index than its size suggests.
          if (!rec.ok()) return true;
          items.push_back(std::move(*rec));
        }
        // The key suffix after the prefix is what the next request passes back as its cursor.
        last = std::string(k.substr(prefix.size()));
        // Returning false stops the scan as soon as the page is full.
        return static_cast<int64_t>(items.size()) < size;
      });
  if (!s.ok()) return respond::ServiceException();
  JsonText j;
  j.w().StartObject();
  j.Key("list");
  j.w().StartArray();
  for (const std::string& item : items)
    j.w().RawValue(item.data(), item.size(), rapidjson::kObjectType);
  j.w().EndArray();
  j.Key("nextCursor");
  // The cursor is given only for a full page. With size 2 and entries a, b, c, the first page is
  // a, b with nextCursor "b"; cursor=b then gives c with "". A full last page still yields a
  // cursor, whose page comes back empty.
  j.String(static_cast<int64_t>(items.size()) == size ? last : "");
  j.w().EndObject();
  return respond::SuccessJson(j.Take());
}

using Reader = Response (*)(const Request&, const store::KvStore&);

Response TickById(const Request& req, const store::KvStore& vyn) {
  auto id = Part(req.Param("id"));
  if (!id) return respond::ParameterError();
  return OneRecord(vyn, keys::Tick(*id));
}

Response TickByName(const Request& req, const store::KvStore& vyn) {
  auto tick = Part(req.Param("tick"));
  if (!tick) return respond::ParameterError();
  // The name is uppercased, so "abc" and "ABC" read the same index entry. Its value is a tick id,
  // used unchecked to build the tick key.
  auto id = vyn.Get(keys::TickName(ToUpper(*tick)));
  if (!id.ok()) return id.status().IsNotFound() ? respond::NoResult() : respond::ServiceException();
  return OneRecord(vyn, keys::Tick(*id));
}

Response Utxo(const Request& req, const store::KvStore& vyn) {
  auto point = QueryPart(req, "txPoint");
  auto token = OptionalQueryPart(req, "tickId");
  if (!point || !token) return respond::ParameterError();
  // Without tickId the whole UTXO record is answered; with it, only that token's entry at the
  // point.
  return OneRecord(vyn, token->empty() ? keys::Utxo(*point) : keys::PointToken(*point, *token));
}

Response Balance(const Request& req, const store::KvStore& vyn) {
  auto chain = QueryPart(req, "chain");
  auto address = QueryPart(req, "address");
  auto token = QueryPart(req, "tickId");
  if (!chain || !KnownChain(*chain) || !address || !token) return respond::ParameterError();
  return OneRecord(vyn, keys::Balance(*chain, *address, *token));
}

Response Available(const Request& req, const store::KvStore& vyn) {
  auto chain = QueryPart(req, "chain");
  auto address = QueryPart(req, "address");
  auto token = OptionalQueryPart(req, "tickId");
  if (!chain || !KnownChain(*chain) || !address || !token) return respond::ParameterError();
  // An absent tickId passes "" to AvailablePrefix.
  return ListPage(req, vyn, keys::AvailablePrefix(*chain, *address, *token), Entry::kRecord);
}

Response Income(const Request& req, const store::KvStore& vyn) {
  auto address = QueryPart(req, "address");
  auto token = QueryPart(req, "tickId");
  if (!address || !token) return respond::ParameterError();
  return ListPage(req, vyn, keys::IncomePrefix(*address, *token), Entry::kRecord);
}

Response HistoryByTick(const Request& req, const store::KvStore& vyn) {
  auto id = Part(req.Param("id"));
  if (!id) return respond::ParameterError();
  // History index values are record keys, so each entry is read a second time.
  return ListPage(req, vyn, keys::HistoryByTickPrefix(*id), Entry::kRecordKey);
}

Response HistoryByAddress(const Request& req, const store::KvStore& vyn) {
  auto address = Part(req.Param("address"));
  auto token = OptionalQueryPart(req, "tickId");
  if (!address || !token) return respond::ParameterError();
  return ListPage(req, vyn, keys::HistoryByAddressPrefix(*address, *token), Entry::kRecordKey);
}

Response HistoryByTx(const Request& req, const store::KvStore& vyn) {
  auto txid = Part(req.Param("txid"));
  if (!txid) return respond::ParameterError();
  return ListPage(req, vyn, keys::HistoryByTxidPrefix(*txid), Entry::kRecordKey);
}

Response HistoryEntry(const Request& req, const store::KvStore& vyn) {
  auto point = QueryPart(req, "txPoint");
  if (!point) return respond::ParameterError();
  return OneRecord(vyn, keys::History(*point));
}

Response PendingIn(const Request& req, const store::KvStore& vyn) {
  auto address = QueryPart(req, "address");
  if (!address) return respond::ParameterError();
  // These index values are points, turned into record keys through keys::PendingIn.
  return ListPage(req, vyn, keys::PendingInByAddressPrefix(*address), Entry::kPendingInPoint);
}

// One teleport record by the id in the path, under the key `key` makes of it.
template <std::string (*key)(std::string_view)>
Response TeleportRecord(const Request& req, const store::KvStore& vyn, const char* param) {
  auto id = Part(req.Param(param));
  if (!id) return respond::ParameterError();
  return OneRecord(vyn, key(*id));
}

Response Arrival(const Request& req, const store::KvStore& vyn) {
  return TeleportRecord<keys::Arrival>(req, vyn, "pinId");
}
Response PendingTeleport(const Request& req, const store::KvStore& vyn) {
  return TeleportRecord<keys::PendingTeleport>(req, vyn, "coord");
}
Response TeleportTx(const Request& req, const store::KvStore& vyn) {
  return TeleportRecord<keys::TeleportTx>(req, vyn, "id");
}
Response Teleport(const Request& req, const store::KvStore& vyn) {
  return TeleportRecord<keys::Teleport>(req, vyn, "pinId");
}

// While the stores are not open the routes answer the service exception.
Handler Route(const ApiContext& ctx, Reader read) {
  return WithStore(
      ctx, [] { return respond::ServiceException(); },
      [read](const Request& req, const store::PebbleData& pebble) {
        // The reader receives the token database through the pebble data that WithStore provides
        // for this request.
        return read(req, pebble.database()->VynDb());
      });
}

}  // namespace

void InstallVyn20Routes(ApiRoutes& routes, const ApiContext& ctx) {
  // Every token route is a GET on the api group, and each reader is wrapped by Route.
  RouteGroup& api = routes.api;
  api.Get("/vyn20/tick/name/:tick", Route(ctx, TickByName));
  api.Get("/vyn20/tick/:id", Route(ctx, TickById));
  api.Get("/vyn20/utxo", Route(ctx, Utxo));
  api.Get("/vyn20/balance", Route(ctx, Balance));
  api.Get("/vyn20/available", Route(ctx, Available));
  api.Get("/vyn20/income", Route(ctx, Income));
  api.Get("/vyn20/history/tick/:id", Route(ctx, HistoryByTick));
  api.Get("/vyn20/history/address/:address", Route(ctx, HistoryByAddress));
  api.Get("/vyn20/history/tx/:txid", Route(ctx, HistoryByTx));
  api.Get("/vyn20/history/entry", Route(ctx, HistoryEntry));
  api.Get("/vyn20/pending-in", Route(ctx, PendingIn));
  api.Get("/vyn20/arrival/:pinId", Route(ctx, Arrival));
  api.Get("/vyn20/pending-teleport/:coord", Route(ctx, PendingTeleport));
  api.Get("/vyn20/teleport-tx/:id", Route(ctx, TeleportTx));
  api.Get("/vyn20/teleport/:pinId", Route(ctx, Teleport));
}

}  // namespace kiv::api::routes
