// Profiles, the profile list and notifications.
#include <gtest/gtest.h>

#include "api_fixture.h"
#include "common/zorbit_hash.h"
#include "idaddress/global_zorbit.h"
#include "store/database.h"

namespace kiv::api::testing {
namespace {

class ProfileRoutesTest : public ApiStoreTest {};

// Collects each profile's name from `data.list`, in answer order.
std::vector<std::string> Names(const rapidjson::Document& doc) {
  std::vector<std::string> out;
  for (const auto& z : doc["data"]["list"].GetArray()) out.push_back(z["name"].GetString());
  return out;
}

TEST_F(ProfileRoutesTest, ProfileListSortsStablyByKeyAndDirection) {
  using Names_ = std::vector<std::string>;
  // bob and dave share number 3 and keep their store order (ascending identity: bob first)
  // in both directions.
  struct Case {
    const char* query;
    Names_ expected;
  } cases[] = {
      {"sortBy=Number&order=ASC", {"bob", "dave", "alice", "carol"}},
      {"sortBy=number&order=desc", {"carol", "alice", "bob", "dave"}},
      {"sortBy=number", {"carol", "alice", "bob", "dave"}},
      {"", {"carol", "alice", "bob", "dave"}},
      {"sortBy=fdv&order=asc", {"alice", "carol", "bob", "dave"}},
      {"sortBy=name&sortOrder=asc", {"alice", "bob", "carol", "dave"}},
  };
  // Each query must give exactly this name order, and the count stays 4 whatever the sort.
  for (const auto& c : cases) {
    auto doc = Ok(std::string("/api/zorbit/list?page=1&size=10&") + c.query);
    EXPECT_EQ(Names(doc), c.expected) << c.query;
    EXPECT_EQ(doc["data"]["count"].GetInt64(), 4) << c.query;
  }
  // Page 2 of size 3 holds the one profile left of four.
  EXPECT_EQ(Ok("/api/zorbit/list?page=2&size=3")["data"]["list"].Size(), 1u);
}

TEST_F(ProfileRoutesTest, IdentityProfileIsCompletedFromItsPins) {
  const std::string zorbit = GetZorbitByAddress(kAddr1);
  // The global identity must be derivable for kAddr1, or the comparisons below would check
  // nothing.
  const std::string global = ConvertToGlobalZorbit(kAddr1);
  ASSERT_FALSE(global.empty());
  // By identity and by address, with and without the v1 prefix, all four routes must answer the
  // same completed profile.
  for (const std::string& target :
       {"/api/info/zorbit/" + zorbit, "/api/v1/users/info/zorbit/" + zorbit,
        std::string("/api/info/address/") + kAddr1,
        std::string("/api/v1/users/info/address/") + kAddr1}) {
    auto doc = Ok(target);
    const auto& d = doc["data"];
    EXPECT_STREQ(d["name"].GetString(), "alice") << target;
    EXPECT_EQ(d["zorbit"].GetString(), zorbit) << target;
    EXPECT_STREQ(d["address"].GetString(), kAddr1) << target;
    EXPECT_EQ(d["globalZorbit"].GetString(), global) << target;
    // The chat key id and the key come from alice's chat-key PIN.
    EXPECT_EQ(d["chatpubkeyId"].GetString(), pins().chatkey.Id) << target;
    EXPECT_STREQ(d["chatpubkey"].GetString(), "04abcdef") << target;
    EXPECT_STREQ(d["unconfirmed"].GetString(), "") << target;
    EXPECT_FALSE(d["blocked"].GetBool()) << target;
  }
  // The two added fields follow the profile's own.
  HttpReply reply = Get("/api/info/zorbit/" + zorbit);
  // The body must end with chatpubkeyId, then unconfirmed and blocked, closing data and the
  // envelope.
  EXPECT_NE(reply.body.find(R"("chatpubkeyId":")" + pins().chatkey.Id +
                            R"(","unconfirmed":"","blocked":false}})"),
            std::string::npos)
      << reply.body;
}

TEST_F(ProfileRoutesTest, UnknownAddressGetsAProfileBuiltFromTheAddress) {
  // kAddr3 has no profile, so address, identity and global identity are computed from the address,
  // while name and chat key stay empty.
  auto doc = Ok(std::string("/api/info/address/") + kAddr3);
  const auto& d = doc["data"];
  EXPECT_STREQ(d["address"].GetString(), kAddr3);
  EXPECT_EQ(d["zorbit"].GetString(), GetZorbitByAddress(kAddr3));
  EXPECT_EQ(d["globalZorbit"].GetString(), ConvertToGlobalZorbit(kAddr3));
  EXPECT_STREQ(d["name"].GetString(), "");
  EXPECT_STREQ(d["chatpubkeyId"].GetString(), "");

  // An unknown identity has nothing to complete from.
  auto none = Ok("/api/info/zorbit/" + GetZorbitByAddress("nobody"));
  EXPECT_STREQ(none["data"]["address"].GetString(), "");
  EXPECT_STREQ(none["data"]["zorbit"].GetString(), "");
}

TEST_F(ProfileRoutesTest, BlankAddressOrIdentityAnswersEmptyAddress) {
  // %20 decodes to a single space, which counts as blank: HTTP 200 with code 100, on both route
  // families.
  for (const char* target : {"/api/info/address/%20", "/api/info/zorbit/%20",
                             "/api/v1/users/info/address/%20", "/api/v1/users/info/zorbit/%20"}) {
    HttpReply reply = Get(target);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(reply.body, R"({"code":100,"message":"address is empty.","data":null})") << target;
  }
}

TEST_F(ProfileRoutesTest, NotifcationListIsAPlainObjectWithCode200) {
  // The notification list uses code 200 and a top-level total instead of the usual code 1
  // envelope.
  HttpReply reply = Get(std::string("/api/notifcation/list?address=") + kAddr1);
  ASSERT_EQ(reply.status, 200);
  auto doc = JsonOf(reply);
  EXPECT_EQ(doc["code"].GetInt(), 200);
  EXPECT_STREQ(doc["message"].GetString(), "ok");
  EXPECT_EQ(doc["total"].GetInt64(), 2);
  // One per source PIN, the newest; newest first by default.
  ASSERT_EQ(doc["data"].Size(), 2u);
  // Of the two newest notifications, the one with time 3000 comes first.
  EXPECT_EQ(doc["data"][0]["notifcationTime"].GetInt64(), 3000);
  EXPECT_EQ(doc["data"][1]["notifcationTime"].GetInt64(), 2000);

  auto by_id =
      JsonOf(Get(std::string("/api/notifcation/list?sortBy=id&order=asc&address=") + kAddr1));
  // Sorting by id ascending puts 2 before 3.
  EXPECT_EQ(by_id["data"][0]["notifcationId"].GetInt64(), 2);
  EXPECT_EQ(by_id["data"][1]["notifcationId"].GetInt64(), 3);

  // lastId selects newer ones; size 0 falls back to 20.
  auto newer =
      JsonOf(Get(std::string("/api/notifcation/list?lastId=2500&size=0&address=") + kAddr1));
  ASSERT_EQ(newer["data"].Size(), 1u);
  EXPECT_EQ(newer["data"][0]["notifcationId"].GetInt64(), 3);
  EXPECT_EQ(newer["total"].GetInt64(), 1);

  // An address with no notifications still answers code 200 with an empty data array.
  auto nobody = JsonOf(Get("/api/notifcation/list?address=nobody"));
  EXPECT_EQ(nobody["code"].GetInt(), 200);
  EXPECT_EQ(nobody["data"].Size(), 0u);
}

// A profile value that does not decode ends the store's list with an error.
TEST(ProfileListStoreErrorTest, AnswersCodeOneWithEmptyListAndZeroCount) {
  kiv::testing::TempDir dir;
  store::PebbleData pebble;
  // A fresh store in a temporary directory, so only the bad value below is there.
  ASSERT_TRUE(pebble.InitAt(dir.str(), 1).ok());
  // A profile value that is not JSON, so decoding it fails.
  ASSERT_TRUE(pebble.database()->ZorbitInfoDB().Put("bad", "{not json").ok());
  // The stored counter says 3, yet the answer below has count 0: on a decode error the list is
  // empty and the counter is not used.
  ASSERT_TRUE(pebble.database()->CountSet("zorbits", 3).ok());
  auto server = ServeApi(ApiContext{&pebble, nullptr, kHost});
  ASSERT_TRUE(server->status().ok());
  HttpReply reply = Fetch(server->port(), "GET", "/api/zorbit/list?page=1&size=10");
  EXPECT_EQ(reply.status, 200);
  // The error is not passed on: HTTP 200, code 1, an empty list and count 0.
  EXPECT_EQ(reply.body, R"({"code":1,"message":"ok","data":{"list":[],"count":0}})");
}

}  // namespace
}  // namespace kiv::api::testing
