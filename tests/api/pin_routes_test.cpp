// PIN lists, single PINs, versions and the path and identity lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "api_fixture.h"
#include "common/zorbit_hash.h"
#include "pin/pop.h"

namespace kiv::api::testing {
namespace {

// The body that goes out with HTTP 200 when a required parameter is missing or not a number.
constexpr char kParameterError[] = R"({"code":404,"message":"Parameter error.","data":null})";

// Collects `key` as an integer from each object of a JSON array, keeping the array order.
std::vector<int64_t> Ints(const rapidjson::Value& list, const char* key) {
  std::vector<int64_t> out;
  for (const auto& item : list.GetArray()) out.push_back(item[key].GetInt64());
  return out;
}

std::vector<std::string> Texts(const rapidjson::Value& list, const char* key) {
  std::vector<std::string> out;
  for (const auto& item : list.GetArray()) out.push_back(item[key].GetString());
  return out;
}

// True when v never increases, read front to back; e.g. {5,5,3} passes and {3,5} fails.
bool Descending(const std::vector<int64_t>& v) {
  return std::is_sorted(v.rbegin(), v.rend());
}

class PinRoutesTest : public ApiStoreTest {};

// Each target drops or spoils one required parameter: page or size on the page lists, the address
// or a numeric lastId on notifications, path or size on the path and address lists, and cursor,
// path or size on the identity list. An empty cursor counts as missing.
TEST_F(PinRoutesTest, MissingOrMalformedRequiredParametersAnswerTheParameterError) {
  for (const char* target : {
           "/api/pin/list?page=1",
           "/api/pin/list?size=5",
           "/api/pin/list?page=one&size=5",
           "/api/mempool/list?page=1",
           "/api/zorbit/list?size=5",
           "/api/notifcation/list",
           "/api/notifcation/list?address=a&lastId=x",
           "/api/pin/path/list?size=5",
           "/api/pin/path/list?path=/info/name",
           "/api/address/pin/list/A?size=5",
           "/api/address/pin/list/A?path=/info/name",
           "/api/zorbit/pin/list/X?path=/info/name&size=5",
           "/api/zorbit/pin/list/X?cursor=&path=/info/name&size=5",
           "/api/zorbit/pin/list/X?cursor=0&size=5",
           "/api/zorbit/pin/list/X?cursor=0&path=/info/name",
       }) {
    HttpReply reply = Get(target);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.body, kParameterError) << target;
  }
}

TEST_F(PinRoutesTest, PinListPagesTheIndexWithCountsAndCursor) {
  auto doc = Ok("/api/pin/list?page=1&size=5");
  const auto& data = doc["data"];
  // Page 1 of size 5 comes from the confirmed index, newest timestamp first.
  ASSERT_EQ(data["Pins"].Size(), 5u);
  EXPECT_STREQ(data["Active"].GetString(), "index");
  EXPECT_TRUE(Descending(Ints(data["Pins"], "timestamp")));

  // Pin and block counts come from the store's totals; zorbit is the fixture's four profiles and
  // app is 0.
  const pin::PinCount count = pebble().GetAllCount();
  EXPECT_EQ(data["Count"]["Pin"].GetInt64(), count.Pin);
  EXPECT_EQ(data["Count"]["block"].GetInt64(), count.Block);
  EXPECT_EQ(data["Count"]["zorbit"].GetInt64(), 4);
  EXPECT_EQ(data["Count"]["app"].GetInt64(), 0);

  // The cursor is the store's last id of the page; the next page holds other PINs.
  std::set<std::string> first;
  for (const auto& id : Texts(data["Pins"], "id")) first.insert(id);
  // `LastId` is one of the page's own ids, and page 2 must share no id with page 1.
  EXPECT_EQ(first.count(data["LastId"].GetString()), 1u);
  auto next = Ok("/api/pin/list?page=2&size=5");
  for (const auto& id : Texts(next["data"]["Pins"], "id")) EXPECT_EQ(first.count(id), 0u) << id;

  // A list item carries the index fields; height and level stay 0.
  auto all = Ok("/api/pin/list?page=1&size=100");
  const auto& items = all["data"]["Pins"];
  // Size 100 holds every confirmed PIN, so the count is exact and the mempool PINs are absent.
  EXPECT_EQ(items.Size(), 8u + kBuzzCount);  // confirmed PINs only
  const pin::PinInscription& name = pins().name;
  bool found = false;
  // Finds the name PIN and checks that each field comes from its record, while height and popLv
  // stay 0 in list items.
  for (const auto& item : items.GetArray()) {
    if (name.Id != item["id"].GetString()) continue;
    found = true;
    EXPECT_STREQ(item["content"].GetString(), name.ContentSummary.c_str());
    EXPECT_STREQ(item["type"].GetString(), name.ContentTypeDetect.c_str());
    EXPECT_STREQ(item["path"].GetString(), "/info/name");
    EXPECT_STREQ(item["zorbit"].GetString(), name.Zorbit.c_str());
    EXPECT_STREQ(item["address"].GetString(), kAddr1);
    EXPECT_STREQ(item["creator"].GetString(), kAddr1);
    EXPECT_STREQ(item["initialOwner"].GetString(), kAddr1);
    EXPECT_STREQ(item["chainName"].GetString(), "btc");
    EXPECT_STREQ(item["pop"].GetString(), name.Pop.c_str());
    EXPECT_EQ(item["number"].GetInt64(), 1);
    EXPECT_EQ(item["height"].GetInt64(), 0);
    EXPECT_EQ(item["popLv"].GetInt64(), 0);
  }
  EXPECT_TRUE(found);
}

// Names and directions are trimmed and matched without case. `sortOrder` counts only when `order`
// is absent: `order=up` with `sortOrder=asc` stays descending. Unknown keys sort by timestamp, and
// the default is descending.
TEST_F(PinRoutesTest, ListSortingFollowsKeyAndDirection) {
  struct Case {
    const char* query;
    const char* key;
    bool ascending;
  } cases[] = {
      {"sortBy=number&order=asc", "number", true},
      {"sortBy=%20Number%20&order=%20ASC", "number", true},
      {"sortBy=number&order=desc", "number", false},
      {"sortBy=number", "number", false},
      {"sortBy=number&sortOrder=asc", "number", true},
      {"sortBy=number&order=up&sortOrder=asc", "number", false},
      {"sortBy=time&order=asc", "timestamp", true},
      {"sortBy=whatever&order=asc", "timestamp", true},
      {"", "timestamp", false},
  };
  for (const auto& c : cases) {
    auto doc = Ok(std::string("/api/pin/list?page=1&size=100&") + c.query);
    auto values = Ints(doc["data"]["Pins"], c.key);
    // More than two values, so the order check means something.
    ASSERT_GT(values.size(), 2u);
    if (c.ascending) {
      EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << c.query;
    } else {
      EXPECT_TRUE(Descending(values)) << c.query;
    }
  }
  // Sorting by id compares the ids as strings.
  auto by_id = Texts(Ok("/api/pin/list?page=1&size=100&sortBy=id&order=asc")["data"]["Pins"], "id");
  EXPECT_TRUE(std::is_sorted(by_id.begin(), by_id.end()));
}

TEST_F(PinRoutesTest, MempoolListShowsUnconfirmedPinsWithoutIndexFields) {
  auto doc = Ok("/api/mempool/list?page=1&size=10&sortBy=id");
  const auto& data = doc["data"];
  EXPECT_STREQ(data["Active"].GetString(), "mempool");
  // The mempool list carries no cursor.
  EXPECT_FALSE(data.HasMember("LastId"));
  EXPECT_EQ(data["Count"]["zorbit"].GetInt64(), 4);
  auto ids = Texts(data["Pins"], "id");
  std::vector<std::string> expected{pins().mempool[0].Id, pins().mempool[1].Id};
  // The expected ids are sorted descending, because sortBy=id without order is descending.
  std::sort(expected.rbegin(), expected.rend());
  EXPECT_EQ(ids, expected);
  // Mempool items have no index fields, so chainName and address are empty.
  EXPECT_STREQ(data["Pins"][0]["chainName"].GetString(), "");
  EXPECT_STREQ(data["Pins"][0]["address"].GetString(), "");
  // Page 2 of size 10 lies past the two unconfirmed PINs and is empty.
  EXPECT_EQ(Ok("/api/mempool/list?page=2&size=10")["data"]["Pins"].Size(), 0u);
}

TEST_F(PinRoutesTest, BlockListAndStreamAnswerAnEmptyOk) {
  // Both routes answer HTTP 200 with an empty body rather than the JSON envelope.
  for (const char* target : {"/api/block/list", "/stream/whatever"}) {
    HttpReply reply = Get(target);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_TRUE(reply.body.empty()) << target;
  }
}

TEST_F(PinRoutesTest, OnePinIsDecoratedAndCarriesItsWholeBody) {
  const pin::PinInscription& text = pins().text;
  auto doc = Ok("/api/pin/" + text.Id);
  const auto& data = doc["data"];
  EXPECT_STREQ(data["id"].GetString(), text.Id.c_str());
  // The summary is answered as stored, with no HTML escaping.
  EXPECT_STREQ(data["contentSummary"].GetString(), "<script>alert(1)</script>");
  // Preview and content links are built from the host and the id, and popLv is the level of the
  // PIN's chain and pop.
  EXPECT_EQ(data["preview"].GetString(), std::string(kHost) + "/pin/" + text.Id);
  EXPECT_EQ(data["content"].GetString(), std::string(kHost) + "/content/" + text.Id);
  EXPECT_EQ(data["popLv"].GetInt64(), pin::PopLevelCount("btc", text.Pop).level);
  // The API group's CORS headers are on the answer.
  EXPECT_EQ(Get("/api/pin/" + text.Id).Header("Access-Control-Allow-Origin"), "*");
}

TEST_F(PinRoutesTest, UnknownPinAnswers404WithNoPin) {
  // An unknown id answers HTTP 404 with code 100, not the parameter error.
  HttpReply reply = Get("/api/pin/" + PinIdOf("nobody"));
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, R"({"code":100,"message":"no pin found.","data":null})");
}

TEST_F(PinRoutesTest, VersionsAnswerOriginalHistoryEntryOrThePinItself) {
  const auto& modified = pins().modified;
  auto summary = [](const rapidjson::Document& d) {
    return std::string(d["data"]["contentSummary"].GetString());
  };
  auto id = [](const rapidjson::Document& d) { return std::string(d["data"]["id"].GetString()); };

  // Version 0 answers the original body under the modified PIN's own id.
  auto v0 = Ok("/api/pin/ver/" + modified.Id + "/0");
  EXPECT_EQ(id(v0), modified.Id);
  EXPECT_EQ(summary(v0), "first");
  EXPECT_STREQ(v0["data"]["contentBody"].GetString(), "Zmlyc3Q=");  // "first"

  // Version 1 answers the PIN named in the history, the newer one.
  auto v1 = Ok("/api/pin/ver/" + modified.Id + "/1");
  EXPECT_EQ(id(v1), pins().newer.Id);

  // A version past the history, a negative one or one far out answers the modified PIN as it is
  // now.
  for (const char* ver : {"2", "-1", "99"}) {
    auto itself = Ok("/api/pin/ver/" + modified.Id + "/" + ver);
    EXPECT_EQ(id(itself), modified.Id) << ver;
    EXPECT_EQ(summary(itself), modified.ContentSummary) << ver;
  }
  // A history entry that is not stored answers the PIN itself.
  auto plain = Ok("/api/pin/ver/" + pins().name.Id + "/1");
  EXPECT_EQ(id(plain), pins().name.Id);

  // Unknown PIN or a version that is no number: an empty record with code 1.
  for (std::string target :
       {"/api/pin/ver/" + PinIdOf("nobody") + "/0", "/api/pin/ver/" + modified.Id + "/one"}) {
    auto empty = Ok(target);
    EXPECT_STREQ(empty["data"]["id"].GetString(), "") << target;
    EXPECT_EQ(empty["data"]["number"].GetInt64(), 0) << target;
  }
}

TEST_F(PinRoutesTest, PathListPagesWithCursorAndTotal) {
  auto first = Ok(std::string("/api/pin/path/list?size=5&path=") + kBuzzPath);
  const auto& data = first["data"];
  ASSERT_EQ(data["list"].Size(), 5u);
  // The total counts every PIN on the path, `kBuzzCount` plus one, not just this page.
  EXPECT_EQ(data["total"].GetInt64(), kBuzzCount + 1);
  EXPECT_TRUE(Descending(Ints(data["list"], "timestamp")));
  // Undecorated, and the body moved into the summary.
  EXPECT_STREQ(data["list"][0]["preview"].GetString(), "");
  // `nextCursor` is non-empty while more PINs remain.
  const std::string cursor = data["nextCursor"].GetString();
  ASSERT_FALSE(cursor.empty());

  std::set<std::string> seen;
  for (const auto& id : Texts(data["list"], "id")) seen.insert(id);
  std::string encoded;
  // The cursor may hold '&', which is escaped as %26 so it stays one query value; other characters
  // pass unchanged.
  for (char c : cursor) encoded += c == '&' ? std::string("%26") : std::string(1, c);
  auto next = Ok(std::string("/api/pin/path/list?size=5&path=") + kBuzzPath + "&cursor=" + encoded);
  ASSERT_EQ(next["data"]["list"].Size(), 5u);
  for (const auto& id : Texts(next["data"]["list"], "id")) EXPECT_EQ(seen.count(id), 0u) << id;

  // An unknown path answers an empty list, a zero total and an empty cursor.
  auto none = Ok("/api/pin/path/list?size=5&path=/nothing/here");
  EXPECT_EQ(none["data"]["list"].Size(), 0u);
  EXPECT_EQ(none["data"]["total"].GetInt64(), 0);
  EXPECT_STREQ(none["data"]["nextCursor"].GetString(), "");
}

TEST_F(PinRoutesTest, PathListBodyMovesIntoTheSummary) {
  auto doc = Ok("/api/pin/path/list?size=5&path=/info/name&sortBy=number&order=asc");
  const auto& list = doc["data"]["list"];
  ASSERT_GE(list.Size(), 1u);
  // Unconfirmed PINs (number 0) first in ascending number order, then alice's name PIN.
  EXPECT_STREQ(list[list.Size() - 1]["contentSummary"].GetString(), "alice");
  // The body then answers as an empty array, its text having moved into contentSummary.
  EXPECT_TRUE(list[list.Size() - 1]["contentBody"].IsArray());
  EXPECT_EQ(list[list.Size() - 1]["contentBody"].Size(), 0u);
}

TEST_F(PinRoutesTest, IdentityListsUsePageSizeRuleAndDecorate) {
  const std::string zorbit = GetZorbitByAddress(kAddr2);
  struct Case {
    std::string size;
    size_t expected;
  } cases[] = {{"500", 20}, {"0", 20}, {"-3", 20}, {"many", 20}, {"100", kBuzzCount + 1},
               {"1", 1},    {"3", 3}};
  for (const auto& c : cases) {
    // The address route and the identity route for kAddr2 must answer the same list and total.
    for (const std::string& target :
         {std::string("/api/address/pin/list/") + kAddr2 + "?path=" + kBuzzPath + "&size=" + c.size,
          "/api/zorbit/pin/list/" + zorbit + "?cursor=0&path=" + kBuzzPath + "&size=" + c.size}) {
      auto doc = Ok(target);
      const auto& data = doc["data"];
      EXPECT_EQ(data["list"].Size(), c.expected) << target;
      EXPECT_EQ(data["total"].GetInt64(), kBuzzCount + 1) << target;
      // Unlike the path list, these items carry the host-based links and the pop level.
      const auto& p = data["list"][0];
      const std::string id = p["id"].GetString();
      EXPECT_EQ(p["preview"].GetString(), std::string(kHost) + "/pin/" + id);
      EXPECT_EQ(p["content"].GetString(), std::string(kHost) + "/content/" + id);
      EXPECT_EQ(p["popLv"].GetInt64(), pin::PopLevelCount("btc", p["pop"].GetString()).level);
    }
  }
  // Ascending by number across the whole address list.
  auto by_number = Ok(std::string("/api/address/pin/list/") + kAddr2 + "?path=" + kBuzzPath +
                      "&size=100&sortBy=number&order=asc");
  auto numbers = Ints(by_number["data"]["list"], "number");
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));

  // An address with no PINs on the path answers an empty list.
  auto nobody =
      Ok(std::string("/api/address/pin/list/") + kAddr3 + "?path=" + kBuzzPath + "&size=5");
  EXPECT_EQ(nobody["data"]["list"].Size(), 0u);
}

}  // namespace
}  // namespace kiv::api::testing
