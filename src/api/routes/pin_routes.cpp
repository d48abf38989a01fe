// PIN lists, single PINs and their versions.
#include "api/respond/params.h"
#include "api/respond/respond.h"
#include "api/routes/installers.h"
#include "api/routes/pin_answer.h"
#include "api/routes/views.h"
#include "common/zorbit_hash.h"

namespace kiv::api::routes {
namespace {

using respond::ParseSort;

// A record text larger than this is not kept in the thread's buffer after its answer.
constexpr size_t kKeptAnswerBytes = 256 * 1024;

// {"Pins", "Count", "Active"[, "LastId"]}; without a count (a failed read) Count is 0.
Response PinItemsAnswer(const std::vector<pin::PinMsg>& items, const pin::PinCount* count,
                        std::string_view active, const std::string* last_id) {
  // Count is the whole PinCount record when one is given and the integer 0 otherwise. LastId is
  // written only for a non-null pointer. The index list always passes a pointer, possibly to an
  // empty string, while the mempool list passes null, so its answer never has LastId.
  JsonText j{JsonText::AsSuccessData{}};
  j.w().StartObject();
  j.Key("Pins");
  j.List(items);
  j.Key("Count");
  if (count) {
    j.Record(*count);
  } else {
    j.w().Int(0);
  }
  j.Key("Active");
  j.String(active);
  if (last_id) {
    j.Key("LastId");
    j.String(*last_id);
  }
  j.w().EndObject();
  return j.TakeSuccess();
}

// Passes a pointer to an empty string so that, while the store is closed, the index answer still
// carries "LastId":"", the same shape PinList gives.
Response EmptyIndexList() {
  const std::string none;
  return PinItemsAnswer({}, nullptr, "index", &none);
}

// Has no LastId member, matching MempoolList.
Response EmptyMempoolList() {
  return PinItemsAnswer({}, nullptr, "mempool", nullptr);
}

// Each PIN becomes a list item: index_fields is true for the index list and false for the mempool.
// The page is then sorted by the requested key, defaulting to timestamp. The sort only reorders
// the page the store already chose.
std::vector<pin::PinMsg> SortedItems(std::vector<pin::PinInscription> pins, bool index_fields,
                                     const Request& req) {
  std::vector<pin::PinMsg> items;
  items.reserve(pins.size());
  for (auto& p : pins) items.push_back(ListItem(std::move(p), index_fields));
  SortPinItems(items, ParseSort(req, "timestamp"));
  return items;
}

// Both page and size are required. PinPageList returns no status, so this route has no failure
// branch. Count comes from a separate GetAllCount call and holds the store's totals, not the page
// length.
Response PinList(const Request& req, const store::PebbleData& pebble, int64_t max_page_size) {
  auto page = RequiredInt(req, "page");
  auto size = RequiredPageSize(req, max_page_size);
  if (!page || !size) return respond::ParameterError();
  store::PinListPage got = pebble.PinPageList(StorePage(*page), *size);
  const pin::PinCount count = pebble.GetAllCount();
  return PinItemsAnswer(SortedItems(std::move(got.pins), true, req), &count, "index", &got.last_id);
}

Response MempoolList(const Request& req, const store::PebbleData& pebble, int64_t max_page_size) {
  auto page = RequiredInt(req, "page");
  auto size = RequiredPageSize(req, max_page_size);
  if (!page || !size) return respond::ParameterError();
  // Unlike the index list, a failed mempool read answers the empty mempool list instead of an
  // error.
  auto got = pebble.database()->GetMempoolPageList(StorePage(*page), *size);
  if (!got.ok()) return EmptyMempoolList();
  const pin::PinCount count = pebble.GetAllCount();
  return PinItemsAnswer(SortedItems(std::move(*got), false, req), &count, "mempool", nullptr);
}

Response OnePin(const Request& req, const store::PebbleData& pebble, const std::string& host) {
  // The text and the record are the thread's, read into again and again, so their strings
  // keep their storage.
  thread_local std::string stored;
  // Fast path: the stored text is copied member by member. If WriteAnsweredPinText refuses it, it
  // has written nothing, so the same writer can take the fully decoded record instead. A failed
  // read at either step answers 404.
  const std::string id = req.Param("numberOrId");
  if (!pebble.database()->GetPinTextInto(id, stored).ok()) return respond::NoPin(404);
  JsonText j{JsonText::AsSuccessData{}};
  if (!WriteAnsweredPinText(j.w(), stored, host)) {
    thread_local pin::PinInscription p;
    if (!pebble.GetPinById(id, p).ok()) return respond::NoPin(404);
    WriteAnsweredPin(j.w(), p, host);
  }
  // A buffer that grew past 256 KiB for one large PIN is released; smaller ones keep their storage
  // for the thread's next request.
  if (stored.capacity() > kKeptAnswerBytes) std::string().swap(stored);
  return j.TakeSuccess();
}

// ver 0 puts the original summary and body into the current record. A ver from 1 up to the number
// of history entries loads the PIN whose id is ModifyHistory[ver], keeping the current record if
// that read fails. Any other ver leaves the current record as it is. For example, with 3 history
// ids, ver 2 loads history[2] and ver 3 returns the current PIN. A bad ver or a missing PIN still
// answers success, with an empty record.
Response PinVersion(const Request& req, const store::PebbleData& pebble) {
  pin::PinInscription p;
  auto ver = ParseInt64(req.Param("ver"));
  if (!ver.ok() || !pebble.GetPinById(req.Param("pinid"), p).ok()) p = pin::PinInscription{};
  if (ver.ok() && !p.Id.empty()) {
    const size_t versions = p.ModifyHistory ? p.ModifyHistory->size() : 0;
    if (*ver == 0) {
      p.ContentSummary = p.OriginalContentSummary;
      p.ContentBody = p.OriginalContentBody;
    } else if (*ver >= 1 && static_cast<uint64_t>(*ver) < versions) {
      pin::PinInscription older;
      if (pebble.GetPinById((*p.ModifyHistory)[static_cast<size_t>(*ver)], older).ok()) {
        p = std::move(older);
      }
    }
  }
  JsonText j{JsonText::AsSuccessData{}};
  j.Record(p);
  return j.TakeSuccess();
}

// nextCursor is written as the store gives it, even when empty.
void WritePinPage(JsonText& j, const store::PinPage& page) {
  j.w().StartObject();
  j.Key("list");
  j.List(page.pins);
  j.Key("total");
  j.w().Int64(page.total);
  j.Key("nextCursor");
  j.String(page.next_cursor);
  j.w().EndObject();
}

// path and size are required, while cursor is optional. A failed store read answers NoPin rather
// than ServiceException.
Response PathList(const Request& req, const store::PebbleData& pebble, int64_t max_page_size) {
  auto path = RequiredQuery(req, "path");
  auto size_text = RequiredQuery(req, "size");
  if (!path || !size_text) return respond::ParameterError();
  auto size = respond::CursorPageSize(*size_text, max_page_size);
  if (!size) return respond::ParameterError();
  auto page = pebble.GetAllPinByPathPageList(*path, req.Query("cursor"), *size);
  if (!page.ok()) return respond::NoPin();
  SortPins(page->pins, ParseSort(req, "timestamp"));
  JsonText j{JsonText::AsSuccessData{}};
  WritePinPage(j, *page);
  return j.TakeSuccess();
}

// The PINs of one identity under one path, decorated.
Response IdentityPinList(const Request& req, const store::PebbleData& pebble,
                         const std::string& zorbit, const std::string& path,
                         const std::string& size_text, int64_t max_page_size,
                         const std::string& host) {
  // Unlike PathList, every PIN is decorated for the request's host before sorting, and a failed
  // read answers ServiceException.
  auto size = respond::CursorPageSize(size_text, max_page_size);
  if (!size) return respond::ParameterError();
  auto page = pebble.GetPinByZorbitAndPathPageList(zorbit, path, req.Query("cursor"), *size);
  if (!page.ok()) return respond::ServiceException();
  for (auto& p : page->pins) Decorate(p, host);
  SortPins(page->pins, ParseSort(req, "timestamp"));
  JsonText j{JsonText::AsSuccessData{}};
  WritePinPage(j, *page);
  return j.TakeSuccess();
}

}  // namespace

// host is copied once at install time and captured by value into the handlers that decorate PINs.
void InstallPinRoutes(ApiRoutes& routes, const ApiContext& ctx) {
  RouteGroup& api = routes.api;
  const std::string host = ctx.host;
  api.Get("/pin/list", WithStorePaged(ctx, EmptyIndexList, PinList));
  api.Get("/mempool/list", WithStorePaged(ctx, EmptyMempoolList, MempoolList));
  // Blocks are listed by the explorer; the API route answers an empty 200.
  api.Get("/block/list", [](const Request&) { return Response(200); });
  // While the stores are closed this answers 404, the same as a PIN that does not exist.
  api.Get("/pin/:numberOrId", WithStore(
                                  ctx, [] { return respond::NoPin(404); },
                                  [host](const Request& req, const store::PebbleData& pebble) {
                                    return OnePin(req, pebble, host);
                                  }));
  api.Get("/pin/ver/:pinid/:ver", WithStore(
                                      ctx, [] { return respond::ServiceException(); }, PinVersion));
  api.Get("/pin/path/list", WithStorePaged(
                                ctx, [] { return respond::NoPin(); }, PathList));
  api.Get("/address/pin/list/:address",
          WithStorePaged(
              ctx, respond::ServiceException,
              [host](const Request& req, const store::PebbleData& pebble, int64_t max_page_size) {
                // The address is turned into an identity with GetZorbitByAddress; for this route
                // cursor is optional.
                auto path = RequiredQuery(req, "path");
                auto size = RequiredQuery(req, "size");
                if (!path || !size) return respond::ParameterError();
                return IdentityPinList(req, pebble, GetZorbitByAddress(req.Param("address")), *path,
                                       *size, max_page_size, host);
              }));
  api.Get("/zorbit/pin/list/:zorbit",
          WithStorePaged(
              ctx, respond::ServiceException,
              [host](const Request& req, const store::PebbleData& pebble, int64_t max_page_size) {
                // This route requires cursor to be present, although only IdentityPinList reads
                // its value, from the query again.
                auto cursor = RequiredQuery(req, "cursor");
                auto path = RequiredQuery(req, "path");
                auto size = RequiredQuery(req, "size");
                if (!cursor || !path || !size) return respond::ParameterError();
                return IdentityPinList(req, pebble, req.Param("zorbit"), *path, *size,
                                       max_page_size, host);
              }));
}

}  // namespace kiv::api::routes
