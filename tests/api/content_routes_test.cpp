// Raw content, the debug routes, and routes over stores that are not open.
#include <gtest/gtest.h>

#include "api_fixture.h"
#include "store/database.h"

namespace kiv::api::testing {
namespace {

// Runs over the stored pins and the server that ApiStoreTest provides.
class ContentRoutesTest : public ApiStoreTest {};

TEST_F(ContentRoutesTest, TextBodiesStayPlainTextWithSniffingOff) {
  HttpReply reply = Get("/content/" + pins().text.Id);
  EXPECT_EQ(reply.status, 200);
  // The stored script comes back verbatim, but as text/plain with nosniff, so a browser does not
  // run it as HTML.
  EXPECT_EQ(reply.body, "<script>alert(1)</script>");
  EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
}

TEST_F(ContentRoutesTest, Base64ImagesGetTheirDataUrlPrefix) {
  HttpReply reply = Get("/content/" + pins().image.Id);
  EXPECT_EQ(reply.status, 200);
  const auto& body = pin::BytesOf(pins().image.ContentBody);
  // The image body is stored as base64 text; the route only adds the data-URL prefix in front of
  // it.
  EXPECT_EQ(reply.body, "data:image/png;base64," + std::string(body.begin(), body.end()));
  EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
}

TEST_F(ContentRoutesTest, VideoAnswersAPlayerPage) {
  HttpReply reply = Get("/content/" + pins().video.Id);
  EXPECT_EQ(reply.status, 200);
  // A video is answered with a player page whose source is the /stream route for the same id, not
  // with the video bytes.
  EXPECT_EQ(reply.body,
            "<video controls autoplay muted src=\"/stream/" + pins().video.Id + "\"></video>");
  EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(ContentRoutesTest, PinStoredWithoutItsBodyIsMetadataOnly) {
  HttpReply reply = Get("/content/" + pins().metadata_only.Id);
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.empty());
  // A pin stored without its body answers an empty 200, with the header telling the client why.
  EXPECT_EQ(reply.Header("X-Kiv-Content-Status"), "metadata-only");
}

TEST_F(ContentRoutesTest, UnknownPinAnswers404) {
  HttpReply reply = Get("/content/" + PinIdOf("nobody"));
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, R"({"code":100,"message":"no pin found."})");
}

TEST_F(ContentRoutesTest, DebugCountReportsTheCounters) {
  const pin::PinCount c = pebble().GetAllCount();
  HttpReply reply = Get("/debug/count");
  EXPECT_EQ(reply.status, 200);
  // Pin and block counts come from the store; zorbit 4 and app 0 are what the fixture stores.
  EXPECT_EQ(reply.body, "{\"pin\":" + std::to_string(c.Pin) +
                            ",\"block\":" + std::to_string(c.Block) + ",\"zorbit\":4,\"app\":0}");
  EXPECT_GT(c.Pin, 0);
}

TEST_F(ContentRoutesTest, DebugSyncReportsEachHeightOrNull) {
  HttpReply reply = Get("/debug/sync");
  EXPECT_EQ(reply.status, 200);
  // Each height the fixture never stored reports null; btc 101 and oxa_vyn20 7 are the ones it did
  // store.
  EXPECT_EQ(reply.body,
            R"({"oxa_sync_height":null,"btc_sync_height":"101","doge_sync_height":null,)"
            R"("oxa_vyn20_sync_height":"7","btc_vyn20_sync_height":null,)"
            R"("doge_vyn20_sync_height":null})");
}

// A stored record whose id could break out of the player's attribute is refused.
TEST(ContentIdCheckTest, VideoOfAMalformedIdIsRefused) {
  kiv::testing::TempDir dir;
  store::PebbleData pebble;
  ASSERT_TRUE(pebble.InitAt(dir.str(), 1).ok());
  // A valid-looking 64-character prefix and "i0", followed by markup that would close the player's
  // src attribute.
  const std::string hostile = std::string(64, 'a') + "i0\"><script>alert(1)</script>";
  pin::PinInscription p;
  p.Id = hostile;
  p.ContentType = "application/mp4";
  p.ContentBody = Bytes{1, 2, 3};
  p.ContentLength = 3;
  ASSERT_TRUE(pebble.database()->BatchInsertPins(std::vector<pin::PinInscription>{p}).ok());
  auto server = ServeApi(ApiContext{&pebble, nullptr, kHost});
  ASSERT_TRUE(server->status().ok());

  // The request percent-encodes the same id; the answer is a 400 JSON body with no markup echoed
  // back.
  HttpReply reply = Fetch(server->port(), "GET",
                          "/content/" + std::string(64, 'a') +
                              "i0%22%3E%3Cscript%3Ealert(1)"
                              "%3C%2Fscript%3E");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body.find("<script>"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8");
}

TEST(NoStoreTest, RoutesAnswerTheirFailureWhileTheStoresAreNotOpen) {
  store::PebbleData unopened;
  // A missing store and an unopened store must answer alike: sync is 500 "db not ready", lookups
  // are 404, lists are empty and counts are zero.
  for (const ApiContext& ctx :
       {ApiContext{nullptr, nullptr, kHost}, ApiContext{&unopened, nullptr, kHost}}) {
    auto server = ServeApi(ctx);
    ASSERT_TRUE(server->status().ok());
    auto get = [&](std::string_view target) { return Fetch(server->port(), "GET", target); };

    HttpReply sync = get("/debug/sync");
    EXPECT_EQ(sync.status, 500);
    EXPECT_EQ(sync.body, R"({"error":"db not ready"})");
    HttpReply pin = get("/api/pin/" + PinIdOf("x"));
    EXPECT_EQ(pin.status, 404);
    EXPECT_EQ(pin.body, R"({"code":100,"message":"no pin found.","data":null})");
    EXPECT_EQ(get("/content/x").status, 404);
    EXPECT_EQ(get("/api/info/address/a").body,
              R"({"code":404,"message":"service exception.","data":null})");
    EXPECT_EQ(get("/api/pin/list?page=1&size=5").body,
              R"({"code":1,"message":"ok","data":{"Pins":[],"Count":0,"Active":"index",)"
              R"("LastId":""}})");
    EXPECT_EQ(get("/debug/count").body, R"({"pin":0,"block":0,"zorbit":0,"app":0})");
  }
}

}  // namespace
}  // namespace kiv::api::testing
