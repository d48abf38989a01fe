// The API envelope, its fixed failures and the shared parameter rules.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "api/respond/params.h"
#include "api/respond/respond.h"

namespace kiv::api::respond {
namespace {

// Success serializes the given value under "data" with code 1 and message "ok". The expected text
// fixes the key order as code, message, data, with no whitespace, and the answer has status 200
// and a JSON content type with utf-8.
TEST(RespondTest, SuccessWrapsDataInTheEnvelope) {
  rapidjson::Document data(rapidjson::kObjectType);
  data.AddMember("n", 5, data.GetAllocator());
  Response r = Success(data);
  EXPECT_EQ(r.status(), 200);
  EXPECT_EQ(r.content_type(), "application/json; charset=utf-8");
  EXPECT_EQ(r.body(), R"({"code":1,"message":"ok","data":{"n":5}})");
  // SuccessJson takes JSON text that is already serialized and places it as data unchanged, so
  // "[1,2]" appears as an array and not as a quoted string.
  EXPECT_EQ(SuccessJson("[1,2]").body(), R"({"code":1,"message":"ok","data":[1,2]})");
  // An ApiResponse built with no arguments serializes as a success with null data.
  EXPECT_EQ(ApiResponse{}.ToJson(), R"({"code":1,"message":"ok","data":null})");
}

// Each fixed failure is checked against its exact body. Parameter and service errors use code 404,
// while lookups that find nothing use code 100. NoData carries an empty array as data where the
// others carry null.
TEST(RespondTest, FixedFailures) {
  struct Case {
    Response response;
    const char* body;
  } cases[] = {
      {ParameterError(), R"({"code":404,"message":"Parameter error.","data":null})"},
      {ServiceException(), R"({"code":404,"message":"service exception.","data":null})"},
      {NoData(), R"({"code":100,"message":"no data found.","data":[]})"},
      {NoPin(), R"({"code":100,"message":"no pin found.","data":null})"},
      {NoChild(), R"({"code":100,"message":"no child found.","data":null})"},
      {NoNode(), R"({"code":100,"message":"no node found.","data":null})"},
      {NoResult(), R"({"code":100,"message":"no result found.","data":null})"},
      {EmptyAddress(), R"({"code":100,"message":"address is empty.","data":null})"},
  };
  // Every fixed failure still answers with HTTP status 200, so the error is visible only in the
  // JSON code field.
  for (const auto& c : cases) {
    EXPECT_EQ(c.response.body(), c.body);
    EXPECT_EQ(c.response.status(), 200) << c.body;
  }
  // NoPin takes an optional HTTP status that replaces the default 200.
  EXPECT_EQ(NoPin(404).status(), 404);
}

// PageSize accepts only whole decimal text from 1 to 100, and anything else falls back to 20. That
// includes zero, negatives, empty text, leading spaces, trailing characters and numbers too large
// for int64. For example "101" is above 100 and " 5" starts with a space, so both give 20.
TEST(ParamsTest, PageSize) {
  struct Case {
    const char* text;
    int64_t size;
  } cases[] = {{"1", 1},
               {"50", 50},
               {"100", 100},
               {"101", 20},
               {"0", 20},
               {"-5", 20},
               {"", 20},
               {"abc", 20},
               {"7x", 20},
               {" 5", 20},
               {"99999999999999999999", 20}};
  for (const auto& c : cases) EXPECT_EQ(PageSize(c.text), c.size) << c.text;
}

// Builds a GET request for /x plus the given query and parses its sort parameters. Request::Make
// can fail, which is why ok is checked before it is dereferenced.
SortSpec SortOf(const std::string& query, const char* default_key = "timestamp") {
  auto req = Request::Make("GET", "/x" + query);
  EXPECT_TRUE(req.ok());
  return ParseSort(*req, default_key);
}

// The key is trimmed and lowercased, and an empty sortBy falls back to the default key. The value
// of order is used unless it is blank, in which case sortOrder is read. Only "asc", in any case
// and after trimming, selects ascending, so "ascending" means descending.
TEST(ParamsTest, SortParameters) {
  struct Case {
    const char* query;
    const char* key;
    bool ascending;
  } cases[] = {
      {"", "timestamp", false},
      {"?sortBy=Number&order=ASC", "number", true},
      {"?sortBy=number&order=desc", "number", false},
      {"?sortBy=%20Path%20&order=%20asc%20", "path", true},
      {"?sortBy=&sortOrder=asc", "timestamp", true},
      {"?order=desc&sortOrder=asc", "timestamp", false},  // order wins when set
      {"?order=%20&sortOrder=Asc", "timestamp", true},    // blank order falls back
      {"?order=ascending", "timestamp", false},
  };
  for (const auto& c : cases) {
    SortSpec s = SortOf(c.query);
    EXPECT_EQ(s.key, c.key) << c.query;
    EXPECT_EQ(s.ascending, c.ascending) << c.query;
  }
  // The default key is lowercased as well, so "Number" becomes "number".
  EXPECT_EQ(SortOf("", "Number").key, "number");
}

// Each mapper takes lowercase names, some with aliases, and sends unknown names to a default.
// Unknown pin names give kTimestamp and unknown notifcation names give kTime.
TEST(ParamsTest, SortKeysSelectFields) {
  EXPECT_EQ(PinSortFieldOf("id"), PinSortField::kId);
  EXPECT_EQ(PinSortFieldOf("path"), PinSortField::kPath);
  EXPECT_EQ(PinSortFieldOf("time"), PinSortField::kTimestamp);
  EXPECT_EQ(PinSortFieldOf("timestamp"), PinSortField::kTimestamp);
  EXPECT_EQ(PinSortFieldOf("height"), PinSortField::kHeight);
  EXPECT_EQ(PinSortFieldOf("blockheight"), PinSortField::kHeight);
  EXPECT_EQ(PinSortFieldOf("genesisheight"), PinSortField::kGenesisHeight);
  EXPECT_EQ(PinSortFieldOf("zorbit"), PinSortField::kZorbit);
  EXPECT_EQ(PinSortFieldOf("number"), PinSortField::kNumber);
  EXPECT_EQ(PinSortFieldOf("whatever"), PinSortField::kTimestamp);

  EXPECT_EQ(ProfileSortFieldOf("id"), ProfileSortField::kPinId);
  EXPECT_EQ(ProfileSortFieldOf("pinid"), ProfileSortField::kPinId);
  EXPECT_EQ(ProfileSortFieldOf("fdv"), ProfileSortField::kFdv);
  EXPECT_EQ(ProfileSortFieldOf("pdv"), ProfileSortField::kPdv);
  EXPECT_EQ(ProfileSortFieldOf("followcount"), ProfileSortField::kFollowCount);
  EXPECT_EQ(ProfileSortFieldOf("name"), ProfileSortField::kName);
  EXPECT_EQ(ProfileSortFieldOf("address"), ProfileSortField::kAddress);
  EXPECT_EQ(ProfileSortFieldOf("zorbit"), ProfileSortField::kZorbit);
  // "timestamp" is not a profile field name, so it lands on the profile default, kNumber.
  EXPECT_EQ(ProfileSortFieldOf("timestamp"), ProfileSortField::kNumber);

  EXPECT_EQ(NotifcationSortFieldOf("id"), NotifcationSortField::kId);
  EXPECT_EQ(NotifcationSortFieldOf("notifcationid"), NotifcationSortField::kId);
  EXPECT_EQ(NotifcationSortFieldOf("frompinid"), NotifcationSortField::kFromPinId);
  EXPECT_EQ(NotifcationSortFieldOf("notifcationtime"), NotifcationSortField::kTime);
  EXPECT_EQ(NotifcationSortFieldOf("other"), NotifcationSortField::kTime);
}

// The first values repeat (two 2s and two 1s). In both directions 'a' must stay before 'c' and 'b'
// before 'e'. Descending is therefore not the ascending result reversed, which would put 'c'
// before 'a'.
TEST(ParamsTest, StableSortKeepsEqualItemsInOrderBothWays) {
  using Item = std::pair<int, char>;
  auto by_first = [](const Item& a, const Item& b) { return a.first < b.first; };
  std::vector<Item> items = {{2, 'a'}, {1, 'b'}, {2, 'c'}, {3, 'd'}, {1, 'e'}};
  auto asc = items;
  StableSortBy(asc, true, by_first);
  EXPECT_EQ(asc, (std::vector<Item>{{1, 'b'}, {1, 'e'}, {2, 'a'}, {2, 'c'}, {3, 'd'}}));
  auto desc = items;
  StableSortBy(desc, false, by_first);
  EXPECT_EQ(desc, (std::vector<Item>{{3, 'd'}, {2, 'a'}, {2, 'c'}, {1, 'b'}, {1, 'e'}}));
}

}  // namespace
}  // namespace kiv::api::respond
