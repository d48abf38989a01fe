// The explorer's display helpers and the discipline of its templates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "api/embedded.h"
#include "api/explorer/format.h"
#include "api/explorer/page_render.h"
#include "api/explorer/pages.h"
#include "api/explorer/views.h"

namespace kiv::api::explorer {
namespace {

TEST(ExplorerFormat, ShortForms) {
  EXPECT_EQ(formatRootId("abcdef123"), "abcdef");
  EXPECT_EQ(formatRootId("abcdef"), "abcdef");
  EXPECT_EQ(formatRootId("abcde"), "");
  EXPECT_EQ(formatAddress("0123456789"), "012345...789");
  EXPECT_EQ(formatAddress("012345"), "012345...345");
  EXPECT_EQ(formatAddress("01234"), "");
  EXPECT_EQ(outpointToTxId("aa:1"), "aa");
  EXPECT_EQ(outpointToTxId("aa:1:2"), "erro");
  EXPECT_EQ(outpointToTxId("aa"), "erro");
  EXPECT_EQ(add(1, -2, 40), 39);
}

TEST(ExplorerFormat, TimeIsLocalWithTwoDigitParts) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(formatTime(1700000000), "2023-11-14 22:13:20");
  EXPECT_EQ(formatTime(0), "1970-01-01 00:00:00");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(ExplorerFormat, PopLevelAndShownPop) {
  // Level cuts: 1000 digits for chains without a section, so a short PoP has no level.
  EXPECT_EQ(popLevelCount("none", "000123"), "--");
  EXPECT_EQ(popLevelCount("btc", ""), "--");
  // Shorter than the cut: shown whole; never more than 8 characters.
  EXPECT_EQ(popStrShow("none", "0012"), "0012...");
  const std::string pop(1010, '0');
  EXPECT_EQ(popLevelCount("none", pop + "7"), "Lv10");
  EXPECT_EQ(popStrShow("none", pop + "7"), "00000000...");
}

TEST(ExplorerFormat, TextIsValidUtf8AndSegmentsAreEncoded) {
  // A summary cut inside "€" (E2 82 AC) keeps its whole characters.
  EXPECT_EQ(DisplayText("price 5\xE2\x82"), "price 5\xEF\xBF\xBD");
  EXPECT_EQ(DisplayText("caf\xC3\xA9 \xFF"), "caf\xC3\xA9 \xEF\xBF\xBD");
  EXPECT_EQ(PathSegment("abc123i0"), "abc123i0");
  EXPECT_EQ(PathSegment("javascript:alert(1)"), "javascript%3Aalert%281%29");
  EXPECT_EQ(PathSegment("../x\"y/ z"), "..%2Fx%22y%2F%20z");
}

TEST(ExplorerFormat, ListPageNumbersAreBounded) {
  EXPECT_EQ(ListPageNumber("1"), 1);
  EXPECT_EQ(ListPageNumber("1000"), kMaxListPage);
  for (const char* bad :
       {"0", "-1", "1001", "92233720368547758", "99999999999999999999", "", "1x", " 1"}) {
    EXPECT_FALSE(ListPageNumber(bad).has_value()) << bad;
  }
}

// Every value reaches a page through the escaping form, and every attribute is quoted, so no
// stored text can end an attribute or open an element.
TEST(ExplorerTemplates, EscapeEveryValueAndQuoteEveryAttribute) {
  const std::regex unescaped(R"(\{\{\{|\{\{\s*&)");
  const std::regex unquoted_attribute(R"(=\s*\{\{)");
  int templates = 0;
  for (const EmbeddedFile& f : EmbeddedWebFiles()) {
    if (!f.path.starts_with("template/")) continue;
    ++templates;
    const std::string text(f.data);
    EXPECT_FALSE(std::regex_search(text, unescaped)) << f.path;
    EXPECT_FALSE(std::regex_search(text, unquoted_attribute)) << f.path;
  }
  EXPECT_GE(templates, 6);
}

TEST(ExplorerTemplates, EveryPageRenders) {
  for (const char* page : {"home/index.html", "home/mempool.html", "home/zorbit.html",
                           "home/blocks.html", "home/pin.html", "home/tx.html"}) {
    Result<std::string> html = RenderPage(page, PageData{});
    ASSERT_TRUE(html.ok()) << page << ": " << html.status().message();
    EXPECT_NE(html->find("<title>Zorbit App Node</title>"), std::string::npos) << page;
    EXPECT_NE(html->find("</html>"), std::string::npos) << page;
  }
}

TEST(ExplorerTemplates, APageThatDoesNotRenderAnswersFailNotHalfAPage) {
  EXPECT_FALSE(RenderPage("home/none.html", PageData{}).ok());
  EXPECT_FALSE(RenderText("broken", "<h1>x</h1>{{#Pins}}<p>", PageData{}).ok());
  // A shared part that does not parse stops the page after what came before it.
  EXPECT_FALSE(RenderText("broken", "<h1>x</h1>{{> bad}}<p>after</p>",
                          PageData{"bad", kainjow::mustache::partial([] { return "{{#open}}"; })})
                   .ok());
  const Response r = PageAnswer("home/none.html", PageData{});
  EXPECT_EQ(r.status(), 200);
  EXPECT_EQ(r.body(), "fail");
  EXPECT_EQ(r.HeaderValue("X-Content-Type-Options"), "nosniff");
}

// A peer decides what a PIN record says, its content types included: a picture's source is
// always the node's content route for the PIN's id, never the stored text.
TEST(ExplorerViews, PicturesComeFromTheContentRouteNeverFromStoredText) {
  pin::PinMsg item;
  item.Id = "ab\"c i0";
  item.Type = "image/png";
  item.Content = "javascript:window.__xss=1";
  PageData index = ShellData("index");
  index.set("Pins", PageList{PinItemData(item, IsListImageType(item.Type, true))});
  Result<std::string> list = RenderPage("home/index.html", index);
  ASSERT_TRUE(list.ok()) << list.status().message();
  EXPECT_NE(list->find(R"(src="/content/ab%22c%20i0")"), std::string::npos) << *list;

  pin::PinInscription p;
  p.Id = item.Id;
  p.ContentTypeDetect = "image/png";
  p.ContentSummary = item.Content;
  PageData page = ShellData("index");
  page.set("pin", PinPageData(p));
  Result<std::string> html = RenderPage("home/pin.html", page);
  ASSERT_TRUE(html.ok()) << html.status().message();
  EXPECT_NE(html->find(R"(src="/content/ab%22c%20i0")"), std::string::npos) << *html;
  for (const std::string& h : {*list, *html})
    EXPECT_EQ(h.find("javascript:"), std::string::npos) << "the summary is not shown as text either";
}

TEST(ExplorerViews, AProfileWithoutAvatarShowsTheFirstCharacterOfItsName) {
  const struct {
    std::string name;
    std::string initial;
  } cases[] = {{"Bob", "B"}, {"", "?"}, {"\xE5\xB0\x8F\xE6\x98\x8E", "\xE5\xB0\x8F"},
               {"\xF0\x9F\x9A\x80 rocket", "\xF0\x9F\x9A\x80"}, {"\xC3\xA9mile", "\xC3\xA9"},
               {"\xFFbad", "\xEF\xBF\xBD"}};
  for (const auto& c : cases) {
    pin::ZorbitInfo z;
    z.Name = c.name;
    PageData data = ShellData("zorbit");
    data.set("List", PageList{ProfileData(z)});
    Result<std::string> html = RenderPage("home/zorbit.html", data);
    ASSERT_TRUE(html.ok()) << html.status().message();
    EXPECT_NE(html->find(R"(<span class="avatar avatar-text">)" + c.initial + "</span>"),
              std::string::npos)
        << c.name << ": " << *html;
  }
}

}  // namespace
}  // namespace kiv::api::explorer
