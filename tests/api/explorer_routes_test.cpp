// The explorer routes over the API fixture's store, without a chain: what every page answers
// and what it refuses.
#include <gtest/gtest.h>

#include "api_fixture.h"
#include "support/log_capture.h"

namespace kiv::api::testing {
namespace {

// Runs over ApiStoreTest's stored pins with no chain attached.
class ExplorerRoutes : public ApiStoreTest {};

// Returns the text from the first from up to, but not including, the next to after it, or "" if
// either is missing. For example, Between("a<h1>b<nav", "<h1", "<nav") gives "<h1>b".
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  const size_t b = text.find(to, a);
  return a == std::string::npos || b == std::string::npos ? "" : text.substr(a, b - a);
}

// Every explorer answer, fail included, must carry nosniff and a policy that limits scripts to the
// node itself.
void ExpectPageHeaders(const HttpReply& r, const std::string& target) {
  EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << target;
  EXPECT_NE(r.Header("Content-Security-Policy").find("script-src 'self'"), std::string::npos)
      << target;
}

TEST_F(ExplorerRoutes, WhatCannotBeShownAnswersFail) {
  const std::string txid(64, 'a');
  // Page numbers outside 1 to 1000 or not numeric, an unknown pin, and transactions on any chain,
  // with a 63-character id or non-hex digits. With no chain here, each answers 200 with the plain
  // text "fail".
  const std::vector<std::string> targets = {"/pin/list/0",
                                            "/pin/list/-1",
                                            "/pin/list/1001",
                                            "/pin/list/9223372036854775807",
                                            "/pin/list/99999999999999999999",
                                            "/pin/list/x",
                                            "/mempool/0",
                                            "/mempool/1001",
                                            "/zorbit/-5",
                                            "/zorbit/9223372036854775807",
                                            "/blocks/0",
                                            "/blocks/x",
                                            "/pin/no-such-pin",
                                            "/tx/btc/" + txid,
                                            "/tx/doge/" + txid,
                                            "/tx/eth/" + txid,
                                            "/tx/btc/" + txid.substr(1),
                                            "/tx/btc/" + std::string(64, 'g')};
  for (const std::string& target : targets) {
    const HttpReply r = Get(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, "fail") << target;
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8") << target;
    ExpectPageHeaders(r, target);
  }
}

TEST_F(ExplorerRoutes, ARefusedPageNumberIsLoggedOnOneLine) {
  kiv::testing::LogCapture logs;
  // The page number holds an encoded newline and a fake timestamp; the log must keep it on one
  // line with the newline escaped as \n, so it cannot pose as a second entry.
  EXPECT_EQ(Get("/pin/list/7%0A2026%2F01%2F01%2000:00:00%20forged").body, "fail");
  EXPECT_EQ(logs.Lines().size(), 1u) << logs.text();
  EXPECT_NE(logs.text().find(R"(explorer: page "7\n2026/01/01 00:00:00 forged" is not a list page)"),
            std::string::npos)
      << logs.text();
}

TEST_F(ExplorerRoutes, PlaceholderRoutesAnswerEmpty) {
  // These routes exist but answer an empty 200.
  for (const std::string target : {"/search/abc", "/block/100", "/node/abcdef"}) {
    const HttpReply r = Get(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, "") << target;
  }
}

TEST_F(ExplorerRoutes, PagesAreHtmlWithStoredTextEscaped) {
  const std::vector<std::string> targets = {
      "/",         "/pin/list/1", "/pin/list/1000",        "/mempool/1",
      "/zorbit/1", "/blocks/7",   "/pin/" + pins().text.Id};
  for (const std::string& target : targets) {
    const HttpReply r = Get(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8") << target;
    EXPECT_NE(r.body.find("<title>Zorbit App Node</title>"), std::string::npos) << target;
    EXPECT_NE(r.body.find("</html>"), std::string::npos) << target;
    // The fixture's text pin holds a script tag: no page may contain it raw, and the home and pin
    // pages must show it escaped.
    EXPECT_EQ(r.body.find("<script>al"), std::string::npos) << target;
    ExpectPageHeaders(r, target);
  }
  EXPECT_NE(Get("/").body.find("&lt;script&gt;al"), std::string::npos);
  EXPECT_NE(Get("/pin/" + pins().text.Id).body.find("&lt;script&gt;al"), std::string::npos);
}

TEST_F(ExplorerRoutes, MempoolPageListsTheUnconfirmedPins) {
  const std::string page = Get("/mempool/1").body;
  ASSERT_FALSE(pins().mempool.empty());
  for (const pin::PinInscription& p : pins().mempool)
    EXPECT_NE(page.find(R"(href="/pin/)" + p.Id + "\""), std::string::npos) << p.Id;
  // Page 1 links to page 2, but page 2 has no link to page 3, so the mempool list ends there.
  EXPECT_NE(page.find(R"(href="/mempool/2")"), std::string::npos);
  EXPECT_EQ(Get("/mempool/2").body.find(R"(href="/mempool/3")"), std::string::npos);
}

TEST_F(ExplorerRoutes, PagingLinksFollowThePageNumber) {
  const std::string first = Get("/pin/list/1").body;
  // The next link carries lastId; the first page has no previous link, and page 3 is past the
  // fixture's pins, so it has no next link.
  EXPECT_NE(first.find(R"(href="/pin/list/2?lastId=)"), std::string::npos);
  EXPECT_EQ(first.find(R"(rel="prev")"), std::string::npos) << "no page before the first";
  const std::string third = Get("/pin/list/3").body;
  EXPECT_NE(third.find(R"(rel="prev" href="/pin/list/2?lastId=)"), std::string::npos);
  EXPECT_EQ(third.find(R"(rel="next")"), std::string::npos) << "page 3 of the fixture is empty";
  // The block list has no deeper pages: page 7 shows the newest blocks again.
  const std::string blocks = Get("/blocks/7").body;
  EXPECT_NE(blocks.find(R"(href="/blocks/6")"), std::string::npos);
  EXPECT_NE(blocks.find(R"(href="/blocks/8")"), std::string::npos);
  const std::string one = Get("/blocks/1").body;
  // From the heading to the pager, /blocks/1 and /blocks/7 show the same content.
  EXPECT_EQ(Between(one, "<h1", R"(<nav class="pager")"),
            Between(blocks, "<h1", R"(<nav class="pager")"))
      << "the same blocks";
  EXPECT_NE(one.find("<section class=\"block\">"), std::string::npos);
}

}  // namespace
}  // namespace kiv::api::testing
