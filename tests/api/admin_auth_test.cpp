// Who counts as the operator: the admin token and the local client.
#include <gtest/gtest.h>

#include "api/admin_auth.h"

namespace kiv::api {
namespace {

// Builds a POST request and sets the remote peer, which defaults to a loopback address.
Request Make(const std::string& target, std::vector<Header> headers = {},
             const std::string& remote = "127.0.0.1:50000") {
  Result<Request> r = Request::Make("POST", target, std::move(headers));
  EXPECT_TRUE(r.ok());
  r->set_remote(remote);
  return *r;
}

// A token matches only when both tokens are set and equal exactly, case included; two empty tokens
// never match, and neither does a prefix or an extension.
TEST(AdminAuthTest, TokenMatchesOnlyWhenBothAreSetAndEqual) {
  const struct {
    const char* presented;
    const char* configured;
    bool match;
  } cases[] = {
      {"", "", false},
      {"", "s3cret", false},
      {"s3cret", "", false},
      {"s3cret", "s3cret", true},
      {"s3cre", "s3cret", false},
      {"s3cretx", "s3cret", false},
      {"S3CRET", "s3cret", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AdminTokenMatches(c.presented, c.configured), c.match)
        << "[" << c.presented << "] [" << c.configured << "]";
  }
}

// The header name matches regardless of case, an empty header still wins over the query, a request
// with neither gives "", and the query value is percent-decoded, so "a%2Bb" becomes "a+b".
TEST(AdminAuthTest, TheHeaderWinsOverTheQuery) {
  EXPECT_EQ(PresentedAdminToken(Make("/x?token=q")), "q");
  EXPECT_EQ(PresentedAdminToken(Make("/x?token=q", {{"X-Admin-Token", "h"}})), "h");
  EXPECT_EQ(PresentedAdminToken(Make("/x?token=q", {{"x-admin-token", ""}})), "");
  EXPECT_EQ(PresentedAdminToken(Make("/x")), "");
  EXPECT_TRUE(HasAdminToken(Make("/x?token=a%2Bb"), "a+b"));
}

// Any address in 127/8, ::1 with or without brackets, and IPv4-mapped loopback count as local; any
// Origin header makes a request non-local, and so does an empty remote.
TEST(AdminAuthTest, LocalClientsWithoutAnOriginOnly) {
  const struct {
    const char* remote;
    bool with_origin;
    bool local;
  } cases[] = {
      {"127.0.0.1:1", false, true},        {"127.8.9.10:1", false, true},
      {"::1:5000", false, true},           {"[::1]:5000", false, true},
      {"::ffff:127.0.0.1:9", false, true}, {"127.0.0.1:1", true, false},
      {"10.0.0.1:1", false, false},        {"::ffff:10.0.0.1:9", false, false},
      {"2001:db8::1:443", false, false},   {"", false, false},
  };
  for (const auto& c : cases) {
    std::vector<Header> headers;
    if (c.with_origin) headers.push_back({"Origin", "http://evil.example"});
    EXPECT_EQ(IsLocalNonBrowserClient(Make("/x", headers, c.remote)), c.local)
        << c.remote << " origin=" << c.with_origin;
  }
}

}  // namespace
}  // namespace kiv::api
