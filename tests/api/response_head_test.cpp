// The server's own answer head against the HTTP library's writing of the same message.
#include <gtest/gtest.h>

#include <boost/beast/http.hpp>
#include <sstream>

#include "api/response_head.h"

namespace kiv::api {
namespace {

namespace http = boost::beast::http;

// One fixed Date is passed to both writers so that their output can be compared byte for byte.
constexpr std::string_view kDate = "Wed, 16 Dec 2026 05:07:18 GMT";

// The library's message built as the server builds it for an answer with a body.
std::string LibraryAnswer(int status, unsigned version, bool keep,
                          const std::vector<Header>& headers, const std::string& body) {
  // The message is built with ok and then given the numeric status through result, so any status
  // code can be set.
  http::response<http::string_body> m{http::status::ok, version};
  m.result(static_cast<unsigned>(status));
  for (const auto& [name, value] : headers) {
    // Fields that ServerManagedField reports are skipped, which leaves keep_alive and
    // prepare_payload to write them.
    if (!ServerManagedField(name)) m.insert(name, value);
  }
  // A Date given by the caller, as in the third header set, is kept. kDate is set only when no
  // Date header is present.
  if (m.find(http::field::date) == m.end()) m.set(http::field::date, kDate);
  m.keep_alive(keep);
  m.body() = body;
  m.prepare_payload();
  std::ostringstream out;
  out << m;
  return out.str();
}

// Covers five statuses, HTTP/1.0 and 1.1, both keep-alive settings, four header sets and two
// bodies: 160 combinations in all. The header sets include padded and empty values and
// server-managed names such as Content-Length and Transfer-Encoding.
TEST(ResponseHeadTest, WritesWhatTheLibraryWrites) {
  const std::vector<std::vector<Header>> header_sets = {
      {},
      {{"Content-Type", "application/json; charset=utf-8"},
       {"Access-Control-Allow-Origin", "*"},
       {"Access-Control-Expose-Headers", "Content-Length, Content-Type"}},
      {{"date", "Thu, 01 Jan 1970 00:00:00 GMT"}, {"X-Kiv", "  padded\tvalue \t"}},
      {{"Content-Length", "7"},
       {"connection", "upgrade"},
       {"Transfer-Encoding", "chunked"},
       {"X-Empty", ""}},
  };
  for (int status : {200, 400, 404, 500, 503}) {
    for (unsigned version : {10u, 11u}) {
      for (bool keep : {true, false}) {
        for (const auto& headers : header_sets) {
          for (const std::string body : {"", "{\"code\":1}"}) {
            std::string head;
            ASSERT_TRUE(
                AppendResponseHead(head, status, version, keep, headers, body.size(), kDate));
            EXPECT_EQ(head + body, LibraryAnswer(status, version, keep, headers, body))
                << status << " HTTP/" << version << " keep " << keep;
          }
        }
      }
    }
  }
}

// For a status or version that the head writer does not handle, it returns false and leaves the
// output string untouched.
TEST(ResponseHeadTest, LeavesOtherStatusesAndVersionsToTheLibrary) {
  for (auto [status, version] : {std::pair{201, 11u}, {413, 11u}, {204, 11u}, {200, 20u}}) {
    std::string head = "kept";
    EXPECT_FALSE(AppendResponseHead(head, status, version, true, {}, 0, kDate)) << status;
    EXPECT_EQ(head, "kept");
  }
}

}  // namespace
}  // namespace kiv::api
