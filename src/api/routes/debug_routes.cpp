// Counters and sync heights for operators.
#include "api/routes/installers.h"
#include "api/routes/views.h"

namespace kiv::api::routes {
namespace {

// The six meta keys that /debug/sync reports, in the order they are written; every key appears in
// the answer even when it has no stored value.
constexpr std::string_view kSyncKeys[] = {"oxa_sync_height",       "btc_sync_height",
                                          "doge_sync_height",      "oxa_vyn20_sync_height",
                                          "btc_vyn20_sync_height", "doge_vyn20_sync_height"};

// All four totals come from a single GetAllCount call and are written as 64-bit integers under
// lower-case keys.
Response Count(const store::PebbleData& pebble) {
  const pin::PinCount c = pebble.GetAllCount();
  JsonText j;
  j.w().StartObject();
  j.Key("pin");
  j.w().Int64(c.Pin);
  j.Key("block");
  j.w().Int64(c.Block);
  j.Key("zorbit");
  j.w().Int64(c.Zorbit);
  j.Key("app");
  j.w().Int64(c.App);
  j.w().EndObject();
  return Response::JsonText(j.Take());
}

Response Sync(const store::Database& db) {
  JsonText j;
  j.w().StartObject();
  // A found value is written as a string and a missing key as null; any other read error becomes a
  // string starting "error: ", so one failing key does not fail the whole answer.
  for (std::string_view key : kSyncKeys) {
    j.Key(key);
    auto value = db.MetaDb().Get(key);
    if (value.ok()) {
      j.String(*value);
    } else if (value.status().IsNotFound()) {
      j.w().Null();
    } else {
      j.String("error: " + value.status().message());
    }
  }
  j.w().EndObject();
  return Response::JsonText(j.Take());
}

}  // namespace

void InstallDebugRoutes(ApiRoutes& routes, const ApiContext& ctx) {
  routes.router.Get("/debug/count", [ctx](const Request&) {
    // While the store is not open this answers all-zero counts with status 200, whereas
    // /debug/sync answers 500 in the same case.
    if (!ctx.db()) return Response::JsonText(R"({"pin":0,"block":0,"zorbit":0,"app":0})");
    return Count(*ctx.pebble);
  });
  routes.router.Get("/debug/sync", [ctx](const Request&) {
    if (!ctx.db()) return Response::JsonText(R"({"error":"db not ready"})", 500);
    return Sync(*ctx.db());
  });
}

}  // namespace kiv::api::routes
