// The largest page: a `size` above it answers the parameter error on every paged list.
#include <gtest/gtest.h>

#include <string>

#include "api_fixture.h"
#include "common/zorbit_hash.h"

namespace kiv::api::testing {
namespace {

constexpr char kParameterError[] = R"({"code":404,"message":"Parameter error.","data":null})";

struct PagedRoute {
  std::string target;  // ends with "size="
  int ok_code;         // the code of a served page
  // Where the page's entries are, and how many a page of 5 holds in the fixture.
  const char* outer;
  const char* inner;  // nullptr when the entries are `outer` itself
  size_t entries_of_five;
};

std::vector<PagedRoute> PagedRoutes() {
  const std::string buzz = std::string("path=") + kBuzzPath;
  return {
      {"/api/pin/list?page=1&size=", 1, "data", "Pins", 5},
      {"/api/mempool/list?page=1&size=", 1, "data", "Pins", 2},
      {"/api/zorbit/list?page=1&size=", 1, "data", "list", 4},
      {"/api/pin/path/list?" + buzz + "&size=", 1, "data", "list", 5},
      {std::string("/api/address/pin/list/") + kAddr2 + "?" + buzz + "&size=", 1, "data", "list",
       5},
      {"/api/zorbit/pin/list/" + GetZorbitByAddress(kAddr2) + "?cursor=0&" + buzz + "&size=", 1,
       "data", "list", 5},
      {std::string("/api/notifcation/list?address=") + kAddr1 + "&size=", 200, "data", nullptr, 2},
  };
}

class PageSizeTest : public ApiStoreTest {
 protected:
  // The fixture's stores served with a largest page of `max_page_size`.
  static std::unique_ptr<TestServer> ServeWithLargestPage(int64_t max_page_size) {
    return ServeApi(ApiContext{&pebble(), nullptr, kHost, max_page_size});
  }

  static const rapidjson::Value& Entries(const rapidjson::Document& doc, const PagedRoute& r) {
    return r.inner ? doc[r.outer][r.inner] : doc[r.outer];
  }
};

TEST_F(PageSizeTest, SizeAtTheLargestPageIsServedAboveItIsTheParameterError) {
  auto server = ServeWithLargestPage(5);
  ASSERT_TRUE(server->status().ok());
  for (const PagedRoute& r : PagedRoutes()) {
    HttpReply at = Fetch(server->port(), "GET", r.target + "5");
    EXPECT_EQ(at.status, 200) << r.target;
    rapidjson::Document doc = JsonOf(at);
    ASSERT_TRUE(doc.IsObject()) << r.target;
    EXPECT_EQ(doc["code"].GetInt(), r.ok_code) << r.target << ": " << at.body;
    EXPECT_EQ(Entries(doc, r).Size(), r.entries_of_five) << r.target;

    HttpReply over = Fetch(server->port(), "GET", r.target + "6");
    EXPECT_EQ(over.status, 200) << r.target;
    EXPECT_EQ(over.body, kParameterError) << r.target;
  }
}

TEST_F(PageSizeTest, TheDefaultLargestPageIsAThousand) {
  for (const PagedRoute& r : PagedRoutes()) {
    EXPECT_EQ(JsonOf(Get(r.target + "1000"))["code"].GetInt(), r.ok_code) << r.target;
    EXPECT_EQ(Get(r.target + "1001").body, kParameterError) << r.target;
    EXPECT_EQ(Get(r.target + "99999999999").body, kParameterError) << r.target;
  }
}

TEST_F(PageSizeTest, TheCursorListsFallBackSizeNeverExceedsTheLargestPage) {
  // A size that is no number or out of 1 to 100 gives 20 entries, or the largest page if less.
  auto server = ServeWithLargestPage(5);
  ASSERT_TRUE(server->status().ok());
  const std::string path_list = std::string("/api/pin/path/list?path=") + kBuzzPath + "&size=";
  for (const char* size : {"abc", "0", "-3"}) {
    rapidjson::Document bounded = JsonOf(Fetch(server->port(), "GET", path_list + size));
    EXPECT_EQ(bounded["data"]["list"].Size(), 5u) << size;
    EXPECT_EQ(Ok(path_list + size)["data"]["list"].Size(), 20u) << size;
  }
}

}  // namespace
}  // namespace kiv::api::testing
