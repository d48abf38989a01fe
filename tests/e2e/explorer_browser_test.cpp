// The explorer in a real browser: a headless Chromium, driven over its DevTools protocol by
// browser/explorer_driver.py, visits every page of a node indexing a fake chain that holds PINs
// of every kind and PINs written to attack the pages.
//
// Skipped when Chromium is missing, except under CI=true. With KIV_SCREENSHOT_DIR set the
// screenshots of the main pages are written there (`make screenshots`).
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "chain/network.h"
#include "common/strings.h"
#include "common/zorbit_hash.h"
#include "support/chain_builder.h"
#include "support/chain_feed.h"
#include "support/fake_chain_node.h"
#include "support/loopback_http.h"
#include "support/process.h"
#include "support/reveal_tx.h"
#include "support/temp_dir.h"

namespace kiv {
namespace {

using std::chrono::seconds;
using testing::ChildProcess;
using testing::Env;
using testing::Envelope;
using testing::PinId;
using testing::Reveal;

// Texts that would run as script, or leave their element or attribute, if a page let them.
const std::string kScriptName = "<script>window.__xss=1</script>";
// Each hostile text sets window.__xss to its own number, so a failing xss fact shows which text
// ran. This one closes an attribute and then opens an img whose onerror would run.
const std::string kImgBio = "\"><img src=x onerror=\"window.__xss=2\">";
// Used as a PIN path, so the path field of the PIN page and the index both show quotes and a
// script tag.
const std::string kHostilePath = "/protocols/'\"><script>window.__xss=3</script>";
// Would run if a page turned the body into a link target.
const std::string kJavascriptBody = "javascript:window.__xss=4";
// Breaks out of both a single-quoted and a double-quoted attribute, then adds an svg with onload.
const std::string kQuotesBody = "' onmouseover='window.__xss=5' \"<svg onload=window.__xss=6>";
// Pushed in an OP_RETURN output of the first hostile reveal. The tx page must show it as raw text
// and as hex.
const std::string kScriptPush = "<img src=x onerror=window.__xss=7>";

// A regtest chain whose blocks each hold the reveals given to AddBlock.
class ExplorerChain {
 public:
  // An empty block first, so the blocks added by the test land at heights 1 to 4: hostile, alice,
  // bob, later. This matches the genesisHeight of 3 expected for bob[1].
  ExplorerChain() { node_.AddBlock(testing::FakeBlockFrom(builder_.AddBlock({}))); }

  // One block with a reveal per entry; the PIN ids in order.
  std::vector<chain::Transaction> AddBlock(const std::vector<Reveal>& reveals) {
    std::vector<chain::Transaction> txs;
    // The seed counter is shared with AddMempool, so every reveal gets its own seed even when two
    // reveals are equal.
    for (const Reveal& r : reveals) txs.push_back(testing::RevealTx(r, ++seed_));
    node_.AddBlock(testing::FakeBlockFrom(builder_.AddBlock(txs)));
    // Returns transactions, not ids; callers turn them into PIN ids with PinId.
    return txs;
  }

  // Transactions waiting in the chain node's mempool, one per reveal.
  std::vector<chain::Transaction> AddMempool(const std::vector<Reveal>& reveals) {
    std::vector<chain::Transaction> txs;
    for (const Reveal& r : reveals) {
      txs.push_back(testing::RevealTx(r, ++seed_));
      // Only in the fake node's mempool, never in a block, so these PINs stay unconfirmed.
      node_.AddMempoolTx(testing::FakeTxFrom(txs.back()));
    }
    return txs;
  }

  testing::FakeChainNode& node() { return node_; }

 private:
  testing::FakeChainNode node_;
  testing::ChainBuilder builder_;
  int seed_ = 0;
};

// Looks through PATH for each name in turn and returns the first executable candidate; returns ""
// when there is none.
std::string FindChromium() {
  for (const char* name : {"chromium", "chromium-browser"}) {
    const char* path = std::getenv("PATH");
    for (const std::string& dir : Split(path ? path : "", ":")) {
      const std::string candidate = dir + "/" + name;
      // An empty PATH entry is skipped; otherwise it would form a path from the root directory.
      if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "";
}

// The driver's report on stdout; the test fails when it did not run.
std::string RunDriver(const std::string& job_file) {
  // Only the driver's stdout is read. Its exit status from pclose is ignored, so a driver that
  // failed shows up as output the report parser rejects.
  const std::string cmd =
      "python3 " KIV_SOURCE_DIR "/tests/e2e/browser/explorer_driver.py " + job_file;
  FILE* p = popen(cmd.c_str(), "r");
  // If popen fails, the empty text fails the parse assertion in the test.
  if (p == nullptr) return "";
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string Str(const rapidjson::Value& v) {
  // A missing string, such as a null pager link, reads as "".
  return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : std::string();
}

std::vector<std::string> Strings(const rapidjson::Value& list) {
  std::vector<std::string> out;
  for (const auto& v : list.GetArray()) out.push_back(Str(v));
  return out;
}

// One page load at a viewport size; a non-empty name also asks for a screenshot.
struct Visit {
  std::string name;  // the screenshot's name; "" for none
  std::string path;
  int width = 1280;
  int height = 800;
};

class ExplorerBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = FindChromium();
    if (chromium_.empty()) {
      const char* ci = std::getenv("CI");
      // Under CI a missing browser is a failure, not a skip, so the browser tests cannot silently
      // drop out of a CI run.
      if (ci != nullptr && std::string(ci) == "true") FAIL() << "chromium is required under CI";
      GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it); the browser "
                      "tests of the explorer did not run";
    }
  }
  std::string chromium_;
};

TEST_F(ExplorerBrowser, EveryPageShowsItsValuesAndNoStoredTextRuns) {
  // Set before the node starts so the child inherits it; the timestamp on the PIN page is then
  // compared as UTC text.
  setenv("TZ", "UTC", 1);
  tzset();
  ExplorerChain chain;
  // Hostile PINs first: the index lists the newest first, so the screenshots show the rest.
  const auto hostile = chain.AddBlock({
      {Env("create", "/info/name", kScriptName), "mallory",
       testing::OpReturnScript({Bytes(kScriptPush.begin(), kScriptPush.end())})},
      {Env("create", "/info/bio", kImgBio), "mallory", {}},
      {Env("create", kHostilePath, kJavascriptBody, "image/png"), "mallory", {}},
      {Env("create", "/protocols/simplebuzz", kQuotesBody), "mallory", {}},
      {Env("create", "/protocols/simplebuzz", std::string(149, 'a') + "\xE2\x82\xAC tail"),
       "mallory",
       {}},
  });
  // Block 2: Alice's name, bio and avatar. The avatar later appears on the profile page and on the
  // index.
  const auto alice = chain.AddBlock({
      {Env("create", "/info/name", "Alice"), "alice", {}},
      {Env("create", "/info/bio", "Writes small records onto big chains."), "alice", {}},
      {Env("create", "/info/avatar", testing::AvatarPng(), "image/png"), "alice", {}},
  });
  // Block 3. Bob's buzz is modified and his follow is revoked in block 4.
  const auto bob = chain.AddBlock({
      {Env("create", "/info/name", "Bob"), "bob", {}},
      {Env("create", "/protocols/simplebuzz", "gm! The first buzz on this chain."), "bob", {}},
      {Env("create", "/follow", GetZorbitByAddress("alice")), "bob", {}},
  });
  // Block 4: a picture, a modify, a revoke, a hide, and a create carried in an OP_RETURN output
  // (the trailing true). That last PIN's id ends in i1, as the index check below expects.
  const auto later = chain.AddBlock({
      {Env("create", "/protocols/picture", testing::PicturePng(), "image/png"), "alice", {}},
      {Env("modify", "@" + PinId(bob[1]), "gm! The first buzz, edited."), "bob", {}},
      {Env("revoke", "@" + PinId(bob[2]), ""), "bob", {}},
      {Env("hide", "/protocols/simplebuzz", "hidden"), "carol", {}},
      {Env("create", "/protocols/simplebuzz", "Written in an OP_RETURN output."),
       "carol",
       {},
       true},
  });

  // Two unconfirmed reveals. One repeats the script text, and one is a picture served from the
  // content route.
  const auto unconfirmed = chain.AddMempool({
      {Env("create", "/protocols/simplebuzz", "Not in a block yet. " + kScriptName), "mallory", {}},
      {Env("create", "/protocols/picture", testing::PicturePng(), "image/png"), "carol", {}},
  });

  testing::TempDir dir;
  const int http_port = testing::FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(http_port);
  ChainConfig c = chain.node().Config();
  // The source and community URLs come back as the last two sidebar links.
  const std::string config = dir.WriteFile(
      "kiv.toml", "protocolID = \"7a6f72626974\"\nsyncHost = [\"*\"]\n[btc]\nrpcHost = \"" +
                      c.RpcHost + "\"\nrpcUser = \"" + c.RpcUser + "\"\nrpcPass = \"" + c.RpcPass +
                      "\"\nrpcDisableTLS = true\n[pebble]\nnum = 2\ndir = \"" + dir.str() +
                      "/stores\"\n[web]\nsourceUrl = \"https://example.org/kiv/source\"\n"
                      "communityUrl = \"https://example.org/kiv/community\"\n");
  // The p2p host gets its own free listen port beside the HTTP one.
  const std::string p2p = dir.WriteFile(
      "p2p.json", "{\"p2p_listen_port\": " + std::to_string(testing::FreePort()) + "}");
  ChildProcess kiv(
      testing::NodeBinary(),
      {"-config", config, "-test=2", "-server=1", "-server_port=" + std::to_string(http_port),
       "-p2p-config", p2p, "-data-dir", dir.str() + "/p2p"},
      dir.str());
  // One 60-second deadline covers the wait for the first pass, the HTTP server and the mempool
  // listing.
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  // Two best-height requests mean the node has finished at least its first pass over the four
  // blocks.
  while (chain.node().CallCount("getblockchaininfo") < 2 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(chain.node().CallCount("getblockchaininfo"), 2) << kiv.output();
  while (testing::Curl(base + "/health").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The mempool is read once at start, beside the first pass over the blocks.
  auto mempool_listed = [&] {
    // True only when every unconfirmed PIN id appears in the mempool list.
    const std::string list = testing::Curl(base + "/api/mempool/list?page=1&size=10");
    for (const chain::Transaction& tx : unconfirmed)
      if (list.find(PinId(tx)) == std::string::npos) return false;
    return true;
  };
  while (!mempool_listed() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(mempool_listed()) << kiv.output();

  // The first hostile reveal's txid. It names a tx page that must work, and it is the base of
  // several failure pages.
  const std::string hostile_tx = hostile[0].TxidHex();
  const char* shots_dir = std::getenv("KIV_SCREENSHOT_DIR");
  const std::vector<Visit> main_pages = {
      {"index", "/"},
      {"zorbit", "/zorbit/1"},
      {"blocks", "/blocks/1"},
      {"mempool", "/mempool/1"},
      {"pin", "/pin/" + PinId(bob[1])},
      {"tx", "/tx/btc/" + bob[1].TxidHex()},
  };
  // Each main page is visited twice under one name: at 1280 x 800 and at 390 x 844. The width
  // picks the -desktop or -phone file name.
  std::vector<Visit> visits;
  for (const Visit& v : main_pages) {
    visits.push_back(v);
    visits.push_back({v.name, v.path, 390, 844});
  }
  // Visited at desktop size only, with no screenshot: the empty second page of the list, the
  // hostile PIN and tx pages, and the avatar's PIN page.
  const std::vector<std::string> other_pages = {"/pin/list/2",
                                                "/pin/" + PinId(hostile[0]),
                                                "/pin/" + PinId(hostile[1]),
                                                "/pin/" + PinId(hostile[2]),
                                                "/pin/" + PinId(hostile[3]),
                                                "/pin/" + PinId(alice[2]),
                                                "/tx/btc/" + hostile_tx};
  for (const std::string& p : other_pages) visits.push_back({"", p});
  // Requests the node must refuse: other chain names, a txid cut by two characters, list pages 0
  // and 1001, a negative mempool page, a non-numeric page, a height beyond 64 bits, and the id of
  // no indexed PIN. Each one still answers 200, with the plain text "fail".
  const std::vector<std::string> fail_pages = {"/tx/doge/" + hostile_tx,
                                               "/tx/oxa/" + hostile_tx,
                                               "/tx/eth/" + hostile_tx,
                                               "/tx/btc/" + hostile_tx.substr(2),
                                               "/pin/list/0",
                                               "/pin/list/1001",
                                               "/mempool/-1",
                                               "/zorbit/x",
                                               "/blocks/99999999999999999999",
                                               "/pin/" + std::string(64, '0') + "i0"};
  for (const std::string& p : fail_pages) visits.push_back({"", p});

  // The job is built by plain concatenation without escaping, so any path added to it must not
  // contain a quote or a backslash.
  std::string job = "{\"chromium\":\"" + chromium_ + "\",\"base\":\"" + base + "\",\"visits\":[";
  for (size_t i = 0; i < visits.size(); ++i) {
    const Visit& v = visits[i];
    job += i ? "," : "";
    job += "{\"path\":\"" + v.path + "\",\"width\":" + std::to_string(v.width) +
           ",\"height\":" + std::to_string(v.height);
    if (!v.name.empty()) {
      std::string file;
      // Without KIV_SCREENSHOT_DIR a named visit still carries a shot field, but its value is
      // empty.
      if (shots_dir) {
        file = std::string(shots_dir) + "/" + v.name + (v.width < 600 ? "-phone" : "-desktop") +
               ".png";
      }
      job += ",\"shot\":\"" + file + "\"";
    }
    job += "}";
  }
  job += "]}";
  if (shots_dir) std::filesystem::create_directories(shots_dir);
  const auto started = std::chrono::steady_clock::now();
  // Blocks until the driver exits; the elapsed time is printed so that slow runs show in the log.
  const std::string out = RunDriver(dir.WriteFile("job.json", job));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::printf("browser: %zu visits in %lld ms\n", visits.size(),
              static_cast<long long>(took.count()));
  rapidjson::Document report;
  report.Parse(out.c_str());
  ASSERT_FALSE(report.HasParseError()) << out;
  ASSERT_TRUE(report.HasMember("visits")) << out;
  const auto& results = report["visits"];
  // Results come back in visit order, so result i belongs to visits[i].
  ASSERT_EQ(results.Size(), visits.size());

  const std::vector<std::string> sidebar = {"PIN|/",
                                            "Zorbit|/zorbit/1",
                                            "Block|/blocks/1",
                                            "Vyn20|/vyn20/1",
                                            "Vyn721|/vyn721/1",
                                            "Mempool|/mempool/1",
                                            "API docs|/swagger/index.html",
                                            "Source|https://example.org/kiv/source",
                                            "Community|https://example.org/kiv/community"};
  const std::vector<std::string> scripts = {"/assets/js/jquery.min.js",
                                            "/assets/js/bootstrap.min.js", "/assets/js/iconfont.js",
                                            "/assets/js/sidebar-nav.js"};
  // These pointers point into report, which lives until the end of the test.
  std::map<std::string, const rapidjson::Value*> desktop;  // facts by path, at 1280 x 800
  for (size_t i = 0; i < visits.size(); ++i) {
    const Visit& v = visits[i];
    const rapidjson::Value& r = results[static_cast<rapidjson::SizeType>(i)];
    const std::string where = v.path + " at " + std::to_string(v.width);
    const rapidjson::Value& facts = r["facts"];
    const bool fail_page =
        std::find(fail_pages.begin(), fail_pages.end(), v.path) != fail_pages.end();
    // Every page, the failure pages included, must answer 200.
    EXPECT_EQ(r["status"].GetInt(), 200) << where;
    // A plain text answer has no icon of its own, so the browser asks for /favicon.ico.
    std::vector<std::string> failed;
    for (const std::string& f : Strings(r["failed"]))
      if (!(fail_page && f.ends_with("/favicon.ico"))) failed.push_back(f);
    // The text after << is built only when the check fails, so failed[0] is read only when the
    // list has an entry. The same holds for the checks below.
    EXPECT_TRUE(failed.empty()) << where << ": " << failed[0];
    EXPECT_TRUE(r["exceptions"].Empty()) << where << ": " << Strings(r["exceptions"])[0];
    if (!fail_page) {
      EXPECT_TRUE(r["errors"].Empty()) << where << ": " << Strings(r["errors"])[0];
    }
    EXPECT_TRUE(r["dialogs"].Empty()) << where;
    // No hostile text set the marker, so the marker is still undefined.
    EXPECT_EQ(Str(facts["xss"]), "undefined") << where;
    // Lists any on* attribute found in the page, whether or not it fired.
    EXPECT_TRUE(facts["onAttributes"].Empty())
        << where << ": " << Strings(facts["onAttributes"])[0];
    if (fail_page) {
      EXPECT_EQ(Str(r["contentType"]), "text/plain; charset=utf-8") << where;
      EXPECT_EQ(Str(facts["text"]), "fail") << where;
      continue;
    }
    // Only desktop visits of pages that must work are kept for the detailed checks below. Phone
    // visits get only the checks of this loop.
    if (v.width == 1280) desktop[v.path] = &facts;
    EXPECT_EQ(Str(r["contentType"]), "text/html; charset=utf-8") << where;
    EXPECT_EQ(Str(facts["title"]), "Zorbit App Node") << where;
    EXPECT_EQ(Strings(facts["scripts"]), scripts) << where;
    std::vector<std::string> links;
    for (const auto& pair : facts["sidebar"].GetArray())
      links.push_back(Str(pair[0]) + "|" + Str(pair[1]));
    EXPECT_EQ(links, sidebar) << where;
    // Every image must come from the content route, from inline data or from the logo, and must
    // have decoded (natural width above 0).
    for (const auto& img : facts["images"].GetArray()) {
      const std::string src = Str(img["src"]);
      EXPECT_TRUE(src.starts_with("/content/") || src.starts_with("data:image/") ||
                  src == "/assets/img/logo.png")
          << where << ": " << src;
      EXPECT_GT(img["naturalWidth"].GetInt(), 0) << where << ": " << src;
    }
    // The page must fit its viewport width at both sizes.
    EXPECT_LE(facts["scrollWidth"].GetInt(), v.width) << where << " scrolls sideways";
    if (!v.name.empty()) {
      // A screenshot with fewer than 10 distinct colours counts as a blank render.
      EXPECT_GE(r["colours"].GetInt(), 10) << where << " looks blank";
    }
  }

  // Index: the counters of /debug/count, one card per PIN, each a link to its page.
  const rapidjson::Value& index = *desktop.at("/");
  // The index counters are compared with the node's own debug counters, read directly.
  rapidjson::Document count;
  count.Parse(testing::Curl(base + "/debug/count").c_str());
  ASSERT_TRUE(count.IsObject());
  EXPECT_EQ(Str(index["counts"]["pins"]), std::to_string(count["pin"].GetInt64()));
  EXPECT_EQ(Str(index["counts"]["blocks"]), std::to_string(count["block"].GetInt64()));
  EXPECT_EQ(Str(index["counts"]["zorbits"]), std::to_string(count["zorbit"].GetInt64()));
  EXPECT_EQ(Str(index["counts"]["apps"]), "0");
  // The 16 confirmed PINs (5 + 3 + 3 + 5 over blocks 1 to 4) plus the 2 in the mempool make 18.
  EXPECT_EQ(count["pin"].GetInt64(), 18) << "the confirmed PINs and the two unconfirmed ones";
  const std::vector<std::string> cards = Strings(index["cards"]);
  // All 16 confirmed PINs fit on the first page, so page 2 below is empty.
  EXPECT_EQ(cards.size(), 16u);
  EXPECT_NE(std::find(cards.begin(), cards.end(), "/pin/" + later[4].TxidHex() + "i1"),
            cards.end());
  for (const std::string& href : cards) EXPECT_TRUE(href.starts_with("/pin/")) << href;
  EXPECT_NE(std::find(cards.begin(), cards.end(), "/pin/" + PinId(hostile[2])), cards.end());
  int pictures = 0;
  for (const auto& img : index["images"].GetArray())
    pictures += Str(img["src"]).starts_with("/content/");
  EXPECT_EQ(pictures, 2) << "the avatar and the picture";
  // Each pager entry is a label and a link. On the first page the previous link is null, and the
  // next link carries a lastId cursor.
  ASSERT_EQ(index["pager"].Size(), 2u);
  EXPECT_TRUE(index["pager"][0][1].IsNull()) << "no page before the first";
  EXPECT_TRUE(Str(index["pager"][1][1]).starts_with("/pin/list/2?lastId="))
      << Str(index["pager"][1][1]);
  // Every hostile text shows as it was written, not dropped and not run.
  const std::string index_text = Str(index["text"]);
  // Each hostile text must appear verbatim in the visible text. Dropping it would fail, and so
  // would running it.
  for (const std::string& t : {kScriptName, kImgBio, kJavascriptBody, kQuotesBody, kHostilePath})
    EXPECT_NE(index_text.find(t), std::string::npos) << t;
  // The body is 149 ASCII bytes followed by a three-byte character. This passes only when the
  // shortened text keeps one or two of that character's bytes, which then show as the replacement
  // character.
  EXPECT_NE(index_text.find(std::string(149, 'a') + "\xEF\xBF\xBD"), std::string::npos)
      << "the cut inside a character shows as U+FFFD";
  EXPECT_NE(index_text.find("PoPLv"), std::string::npos);

  // The previous link of page 2 leads back to page 1 with an empty lastId.
  const rapidjson::Value& page2 = *desktop.at("/pin/list/2");
  EXPECT_TRUE(page2["cards"].Empty());
  EXPECT_EQ(Str(page2["pager"][0][1]), "/pin/list/1?lastId=");
  EXPECT_TRUE(page2["pager"][1][1].IsNull()) << "an empty page has no next page";

  // The profile page shows the hostile name and bio as text beside Alice's values.
  const std::string zorbit_text = Str((*desktop.at("/zorbit/1"))["text"]);
  for (const std::string& t : {kScriptName, kImgBio, std::string("Alice"),
                               std::string("Writes small records onto big chains.")})
    EXPECT_NE(zorbit_text.find(t), std::string::npos) << t;
  // The avatar is served from the content route under the id of Alice's avatar PIN.
  bool avatar = false;
  for (const auto& img : (*desktop.at("/zorbit/1"))["images"].GetArray())
    avatar |= Str(img["src"]) == "/content/" + PinId(alice[2]);
  EXPECT_TRUE(avatar);

  // Mempool: each unconfirmed PIN links to its page, its text shown as written, its picture
  // from the content route.
  const rapidjson::Value& mempool = *desktop.at("/mempool/1");
  const std::vector<std::string> mempool_links = Strings(mempool["links"]);
  // Each unconfirmed PIN must have a link to its own page among the mempool page's links.
  for (const chain::Transaction& tx : unconfirmed)
    EXPECT_NE(std::find(mempool_links.begin(), mempool_links.end(), "/pin/" + PinId(tx)),
              mempool_links.end())
        << PinId(tx);
  EXPECT_NE(Str(mempool["text"]).find("Not in a block yet. " + kScriptName), std::string::npos);
  bool mempool_picture = false;
  for (const auto& img : mempool["images"].GetArray())
    mempool_picture |= Str(img["src"]) == "/content/" + PinId(unconfirmed[1]);
  EXPECT_TRUE(mempool_picture);

  // Blocks 1 to 4 are all listed. Blocks 1 and 4 each hold 5 PINs, so "5 PINs" must appear.
  const std::string blocks_text = Str((*desktop.at("/blocks/1"))["text"]);
  for (int h = 1; h <= 4; ++h)
    EXPECT_NE(blocks_text.find("Block " + std::to_string(h)), std::string::npos) << h;
  EXPECT_NE(blocks_text.find("5 PINs"), std::string::npos) << blocks_text;
  // The mempool's entry among the blocks is named for what it is and leads to the mempool.
  EXPECT_EQ(blocks_text.find("Block -1"), std::string::npos);
  EXPECT_NE(blocks_text.find("Unconfirmed"), std::string::npos);
  const std::vector<std::string> blocks_links = Strings((*desktop.at("/blocks/1"))["links"]);
  EXPECT_NE(std::find(blocks_links.begin(), blocks_links.end(), "/mempool/1"), blocks_links.end());

  // Bob's buzz page must still show the original create, from block 3, even after the modify in
  // block 4.
  const rapidjson::Value& pin = (*desktop.at("/pin/" + PinId(bob[1])))["fields"];
  EXPECT_EQ(Str(pin["id"]), PinId(bob[1]));
  EXPECT_EQ(Str(pin["chainName"]), "btc");
  EXPECT_EQ(Str(pin["operation"]), "create");
  EXPECT_EQ(Str(pin["path"]), "/protocols/simplebuzz");
  EXPECT_EQ(Str(pin["genesisHeight"]), "3");
  EXPECT_EQ(Str(pin["timestamp"]), "2023-11-14 22:43:20") << "block 3, in UTC";
  EXPECT_EQ(Str(pin["genesisTransaction"]), bob[1].TxidHex());
  EXPECT_EQ(Str(pin["address"]).size() > 0, true);
  EXPECT_EQ(Str((*desktop.at("/pin/" + PinId(hostile[2])))["fields"]["path"]), kHostilePath);
  EXPECT_NE(Str((*desktop.at("/pin/" + PinId(hostile[3])))["text"]).find(kQuotesBody),
            std::string::npos);
  // The page shows the logo and the avatar content.
  EXPECT_EQ((*desktop.at("/pin/" + PinId(alice[2])))["images"].Size(), 2u) << "logo and content";

  // The first hostile reveal has one input and two outputs: the owner output and the OP_RETURN
  // output holding kScriptPush.
  const rapidjson::Value& tx = *desktop.at("/tx/btc/" + hostile_tx);
  EXPECT_EQ(Str(tx["fields"]["TxHash"]), hostile_tx);
  EXPECT_EQ(Str(tx["fields"]["InputNum"]), "1");
  EXPECT_EQ(Str(tx["fields"]["OutPutNum"]), "2");
  const std::string tx_text = Str(tx["text"]);
  EXPECT_NE(tx_text.find(kScriptName), std::string::npos) << "a witness push as raw text";
  EXPECT_NE(tx_text.find(kScriptPush), std::string::npos) << "an output script as raw text";
  EXPECT_NE(tx_text.find(HexEncode(kScriptPush)), std::string::npos) << "and in hex";
  const std::vector<std::string> tx_links = Strings(tx["links"]);
  // The input must link to the tx page of the transaction it spends.
  EXPECT_NE(std::find(tx_links.begin(), tx_links.end(),
                      "/tx/btc/" + testing::FakeTxFrom(hostile[0]).vin[0].txid),
            tx_links.end());

  // The node is stopped only after every check has read its values.
  kiv.Kill(SIGKILL);
  kiv.Wait(seconds(10));
}

}  // namespace
}  // namespace kiv
