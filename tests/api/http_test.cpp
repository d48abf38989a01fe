// Request parsing and response building, without a network.
#include <gtest/gtest.h>

#include "api/http.h"
#include "support/temp_dir.h"

namespace kiv::api {
namespace {

TEST(RequestTest, SplitsPathAndDecodesQuery) {
  // The target mixes an encoded slash, a repeated key, '+' and %21 in values, a key without '=',
  // an empty key, an undecodable key and an empty value. The header name repeats in two cases.
  auto req = Request::Make("GET", "/a/b%2Fc/?x=1&y=a+b%21&x=2&flag&=skip&%zz=bad&z=",
                           {{"X-Test", "one"}, {"x-test", "two"}});
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req->path(), "/a/b%2Fc/");
  // %2F decodes inside one segment, so "b/c" stays a single segment while path() keeps the raw
  // text. The trailing slash yields an empty last segment.
  EXPECT_EQ(req->segments(), (std::vector<std::string>{"a", "b/c", ""}));
  EXPECT_EQ(req->Query("x"), "1");
  EXPECT_EQ(req->QueryValues("x"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(req->Query("y"), "a b!");
  EXPECT_TRUE(req->QueryOpt("flag").has_value());
  EXPECT_EQ(*req->QueryOpt("z"), "");
  EXPECT_FALSE(req->QueryOpt("missing").has_value());
  // A key whose escape does not decode is dropped, while the request still succeeds; a bad escape
  // in the path fails the whole request below.
  EXPECT_FALSE(req->QueryOpt("%zz").has_value());
  // Header lookup ignores case and joins repeated fields with ", " in arrival order.
  EXPECT_EQ(req->HeaderValue("X-TEST"), "one, two");
  EXPECT_FALSE(req->HasHeader("Other"));
}

TEST(RequestTest, RejectsBadTargets) {
  EXPECT_FALSE(Request::Make("GET", "/a/%g0").ok());
  EXPECT_FALSE(Request::Make("GET", "/a/%2").ok());
  // Only origin-form ("/...") and absolute-form targets are accepted; the asterisk form and an
  // empty target fail.
  EXPECT_FALSE(Request::Make("GET", "*").ok());
  EXPECT_FALSE(Request::Make("GET", "").ok());
}

TEST(RequestTest, AbsoluteFormNamesTheSamePath) {
  auto req = Request::Make("GET", "http://node.example:8080/api/x?y=1");
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req->path(), "/api/x");
  EXPECT_EQ(req->Query("y"), "1");
  // The scheme matches regardless of case, and an authority with no path maps to "/".
  EXPECT_EQ(Request::Make("GET", "HTTPS://node.example")->path(), "/");
}

TEST(ResponseTest, HeaderValuesCannotInjectLines) {
  Response r = Response::Text("x");
  r.SetHeader("X-Name", "a\r\nSet-Cookie: evil");
  // Each CR and LF becomes one space, so "\r\n" turns into two spaces and the value stays on a
  // single line.
  EXPECT_EQ(r.HeaderValue("x-name"), "a  Set-Cookie: evil");
  r.SetHeader("x-NAME", "b");
  // SetHeader replaces an existing field of the same name, regardless of case, instead of adding
  // another.
  EXPECT_EQ(r.headers().size(), 2u);  // Content-Type and the replaced field
  EXPECT_EQ(r.HeaderValue("X-Name"), "b");
}

TEST(ResponseTest, DownloadsNameTheFileSafely) {
  Response d = Response::Download("bytes", "we\"ird\\name\n.dat");
  // The quote, backslash and newline in the name each become '_'.
  EXPECT_EQ(d.HeaderValue("Content-Disposition"), "attachment; filename=\"we_ird_name_.dat\"");
  EXPECT_EQ(d.content_type(), "application/octet-stream");
  EXPECT_EQ(d.body(), "bytes");

  kiv::testing::TempDir dir;
  std::string path = dir.WriteFile("btc_1_0.dat.zst", "data");
  auto f = Response::File(path);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->file_path(), path);
  EXPECT_EQ(f->HeaderValue("Content-Disposition"), "attachment; filename=\"btc_1_0.dat.zst\"");
  EXPECT_FALSE(Response::File(dir.str()).ok());  // a directory
  EXPECT_FALSE(Response::File(dir.str() + "/none").ok());
}

TEST(ResponseTest, FailCarriesTheError) {
  Response r = Response::Fail(Status::IOError("disk"));
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.error().message(), "disk");
  EXPECT_FALSE(Response::Text("ok").failed());
}

}  // namespace
}  // namespace kiv::api
