// Answers that carry PINs with binary bodies are still UTF-8 JSON: strict readers take them
// whole, and the bytes that are no UTF-8 read as U+FFFD.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

#include "api/api_routes.h"
#include "api_fixture.h"
#include "common/config.h"
#include "common/zorbit_hash.h"
#include "store/database.h"

namespace kiv::api::testing {
namespace {

constexpr char kOwner[] = "1KFHE7w8BhaENAswwryaoccDb6qcT6DbYY";
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// A PNG header, a JPEG start and a truncated "é": what a raw image body starts with.
const std::string kBinaryBody("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xFF\xD8\xC3", 19);
// The same bytes as a strict reader takes them from the answer.
const std::string kBinaryText = std::string(kReplacement) + "PNG\r\n\x1a\n" +
                                std::string("\0\0\0\rIHDR", 8) + kReplacement + kReplacement +
                                kReplacement;

pin::PinInscription BinaryPin(std::string_view name, std::string_view path, int64_t number) {
  pin::PinInscription p = MakePin(name, kOwner, path, kBinaryBody, number);
  p.ContentType = "image/png";
  p.ContentTypeDetect = "image/png";
  p.ContentSummary = kBinaryBody;
  return p;
}

class Utf8AnswersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LoadedConfig loaded;
    loaded.Config.Web.Host = kHost;
    SetConfigForTesting(loaded);
    dir_ = new kiv::testing::TempDir;
    pebble_ = new store::PebbleData;
    ASSERT_TRUE(pebble_->InitAt(dir_->str(), 2).ok());
    store::Database& db = *pebble_->database();
    store::PinList pins;
    for (const auto& p :
         {BinaryPin("avatar", "/info/avatar", 1), BinaryPin("chatkey", "/info/chatpubkey", 2)}) {
      pins.push_back(std::make_shared<pin::PinInscription>(p));
    }
    ASSERT_TRUE(db.SetAllPins(100, pins, 0).ok());
    ASSERT_TRUE(db.StatPinSortTable().ok());
    // A profile whose name came from a binary /info/name body; its chat key is completed from
    // the binary /info/chatpubkey PIN when answered.
    pin::ZorbitInfo profile;
    profile.Zorbit = GetZorbitByAddress(kOwner);
    profile.Name = kBinaryBody;
    ASSERT_TRUE(db.BatchSetZorbitInfo({{profile.Zorbit, profile}}).ok());
    server_ = ServeApi(ApiContext{pebble_, nullptr, kHost}).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete pebble_;
    delete dir_;
    SetConfigForTesting(LoadedConfig{});
  }

  // GET target: HTTP 200 and a body that a strict UTF-8 reader parses.
  static rapidjson::Document StrictOk(const std::string& target) {
    HttpReply reply = Fetch(server_->port(), "GET", target);
    EXPECT_EQ(reply.status, 200) << target;
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(reply.body.data(), reply.body.size());
    EXPECT_FALSE(doc.HasParseError()) << target << ": offset " << doc.GetErrorOffset();
    if (!doc.HasParseError()) {
      EXPECT_EQ(doc["code"].GetInt(), 1) << target;
    }
    return doc;
  }

  static std::string Text(const rapidjson::Value& v) {
    return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : "<not a string>";
  }

  static kiv::testing::TempDir* dir_;
  static store::PebbleData* pebble_;
  static TestServer* server_;
};

kiv::testing::TempDir* Utf8AnswersTest::dir_ = nullptr;
store::PebbleData* Utf8AnswersTest::pebble_ = nullptr;
TestServer* Utf8AnswersTest::server_ = nullptr;

TEST_F(Utf8AnswersTest, OnePinWithABinaryBody) {
  auto doc = StrictOk("/api/pin/" + PinIdOf("avatar"));
  EXPECT_EQ(Text(doc["data"]["contentSummary"]), kBinaryText);
  EXPECT_EQ(Text(doc["data"]["id"]), PinIdOf("avatar"));
}

TEST_F(Utf8AnswersTest, ListsCarryingBinaryPins) {
  const std::string owner_list =
      std::string("/api/address/pin/list/") + kOwner + "?path=/info/avatar&size=10";
  const std::string zorbit_list =
      "/api/zorbit/pin/list/" + GetZorbitByAddress(kOwner) + "?cursor=0&path=/info/avatar&size=10";
  for (const std::string& target :
       {std::string("/api/pin/path/list?path=/info/avatar&size=10"), owner_list, zorbit_list}) {
    auto doc = StrictOk(target);
    const auto& list = doc["data"]["list"];
    ASSERT_EQ(list.Size(), 1u) << target;
    EXPECT_EQ(Text(list[0]["contentSummary"]), kBinaryText) << target;
  }
  auto index = StrictOk("/api/pin/list?page=1&size=10");
  const auto& items = index["data"]["Pins"];
  ASSERT_EQ(items.Size(), 2u);
  for (const auto& item : items.GetArray()) EXPECT_EQ(Text(item["content"]), kBinaryText);
}

TEST_F(Utf8AnswersTest, ProfilesWithFieldsFromBinaryBodies) {
  for (const std::string& target : {std::string("/api/info/address/") + kOwner,
                                    "/api/info/zorbit/" + GetZorbitByAddress(kOwner)}) {
    auto doc = StrictOk(target);
    EXPECT_EQ(Text(doc["data"]["name"]), kBinaryText) << target;
    EXPECT_EQ(Text(doc["data"]["chatpubkey"]), kBinaryText) << target;
  }
  auto list = StrictOk("/api/zorbit/list?page=1&size=10");
  ASSERT_EQ(list["data"]["list"].Size(), 1u);
  EXPECT_EQ(Text(list["data"]["list"][0]["name"]), kBinaryText);
}

}  // namespace
}  // namespace kiv::api::testing
