// The notification list of an address. Its answer is a plain object with code 200, not the
// envelope.
#include "api/respond/params.h"
#include "api/respond/respond.h"
#include "api/routes/installers.h"
#include "api/routes/views.h"

namespace kiv::api::routes {
namespace {

// address is required. lastId is optional and defaults to 0, but when present it must parse as a
// 64-bit integer or the request is refused. The page size is bounded by max_page_size. A failed
// store read answers ServiceException rather than an empty list.
Response NotifcationList(const Request& req, const store::PebbleData& pebble,
                         int64_t max_page_size) {
  auto address = RequiredQuery(req, "address");
  if (!address) return respond::ParameterError();
  int64_t last_id = 0;
  if (auto text = RequiredQuery(req, "lastId")) {
    auto n = ParseInt64(*text);
    if (!n.ok()) return respond::ParameterError();
    last_id = *n;
  }
  auto size = respond::CursorPageSize(req.Query("size"), max_page_size);
  if (!size) return respond::ParameterError();
  auto got = pebble.database()->GetNotifcationListV2(*address, last_id, *size);
  if (!got.ok()) return respond::ServiceException();
  // The requested sort, with notifcationtime as the default key, reorders only this page; total is
  // the store's figure, not the page length.
  SortNotifcations(got->list, respond::ParseSort(req, "notifcationtime"));

  JsonText j;
  j.w().StartObject();
  j.Key("code");
  j.w().Int(200);
  j.Key("message");
  j.String("ok");
  j.Key("data");
  j.List(got->list);
  j.Key("total");
  j.w().Int64(got->total);
  j.w().EndObject();
  return Response::JsonText(j.Take());
}

}  // namespace

void InstallNotifcationRoutes(ApiRoutes& routes, const ApiContext& ctx) {
  // While the stores are closed this route answers ServiceException.
  routes.api.Get("/notifcation/list",
                 WithStorePaged(ctx, respond::ServiceException, NotifcationList));
}

}  // namespace kiv::api::routes
