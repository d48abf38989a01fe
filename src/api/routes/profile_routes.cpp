// Identity profiles: the profile list and the profile of one address or identity.
#include "api/respond/params.h"
#include "api/respond/respond.h"
#include "api/routes/installers.h"
#include "api/routes/profile.h"
#include "api/routes/views.h"
#include "common/zorbit_hash.h"
#include "store/keys.h"

namespace kiv::api::routes {
namespace {

// A failed page read is not an error: the answer is success with an empty list and count 0. count
// is the store's kCountZorbits counter, not the page length, and it is read only when the page
// read succeeded.
Response ProfileList(const Request& req, const store::PebbleData& pebble, int64_t max_page_size) {
  auto page = RequiredInt(req, "page");
  auto size = RequiredPageSize(req, max_page_size);
  if (!page || !size) return respond::ParameterError();
  auto got = pebble.database()->ZorbitPageList(StorePage(*page), *size);
  std::vector<pin::ZorbitInfo> list;
  int64_t count = 0;
  if (got.ok()) {
    list = std::move(got).value();
    SortProfiles(list, respond::ParseSort(req, "number"));
    count = pebble.database()->CountOrZero(store::kCountZorbits);
  }
  JsonText j;
  j.w().StartObject();
  j.Key("list");
  j.List(list);
  j.Key("count");
  j.w().Int64(count);
  j.w().EndObject();
  return respond::SuccessJson(j.Take());
}

// The profile answer: every field of the completed profile, then "unconfirmed" and "blocked".
Response ProfileAnswer(const store::PebbleData& pebble, std::string_view zorbit,
                       std::string_view route_address) {
  // An error reading the stored profile answers ServiceException before any completion is tried.
  auto stored = pebble.database()->GetZorbitInfo(zorbit);
  if (!stored.ok()) return respond::ServiceException();
  std::string json =
      json::Encode(CompleteProfile(pebble, std::move(stored).value(), route_address));
  // This relies on the encoded profile being a JSON object ending in '}'. For example,
  // {"zorbit":"x"} becomes {"zorbit":"x","unconfirmed":"","blocked":false}.
  json.pop_back();  // the closing brace: two more fields follow
  json += R"(,"unconfirmed":"","blocked":false})";
  return respond::SuccessJson(std::move(json));
}

// The address is trimmed of surrounding space, and an empty result answers EmptyAddress. The
// trimmed address is used twice: hashed to an identity for the lookup, and passed on so
// CompleteProfile can fill the address field.
Response ByAddress(const Request& req, const store::PebbleData& pebble) {
  const std::string address(TrimSpace(req.Param("address")));
  if (address.empty()) return respond::EmptyAddress();
  return ProfileAnswer(pebble, GetZorbitByAddress(address), address);
}

// No route address is passed, so the address can come only from the stored profile or the
// identity's /info PINs.
Response ByZorbit(const Request& req, const store::PebbleData& pebble) {
  const std::string zorbit(TrimSpace(req.Param("zorbit")));
  if (zorbit.empty()) return respond::EmptyAddress();
  return ProfileAnswer(pebble, zorbit, "");
}

}  // namespace

void InstallProfileRoutes(ApiRoutes& routes, const ApiContext& ctx) {
  routes.api.Get(
      "/zorbit/list",
      WithStorePaged(
          ctx, [] { return respond::SuccessJson(R"({"list":[],"count":0})"); }, ProfileList));
  // Each handler is built once and shared by the /api and /api/v1 routes, so both prefixes give
  // the same answers.
  Handler by_address = WithStore(ctx, respond::ServiceException, ByAddress);
  Handler by_zorbit = WithStore(ctx, respond::ServiceException, ByZorbit);
  routes.api.Get("/info/address/:address", by_address);
  routes.api.Get("/info/zorbit/:zorbit", by_zorbit);
  routes.api_v1.Get("/users/info/zorbit/:zorbit", by_zorbit);
  routes.api_v1.Get("/users/info/address/:address", by_address);
}

}  // namespace kiv::api::routes
