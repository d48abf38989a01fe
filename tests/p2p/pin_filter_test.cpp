// Which announcements a node takes: path patterns, block lists and the three sync modes.
#include <gtest/gtest.h>

#include "p2p/pin_filter.h"

namespace kiv::p2p {
namespace {

// Each row gives pattern, path and expected result. "*" and "?" never cross "/", "[...]" takes
// ranges with "^" for negation, a backslash escapes the next character, and the whole path must
// match.
TEST(PathPattern, MatchesLikeAShellWithinOnePathSegment) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"/protocols/*", "/protocols/simplebuzz", true},
      {"/protocols/*", "/protocols/a/b", false},  // "*" stops at "/"
      {"/protocols/*", "/protocols/", true},
      {"/*/name", "/info/name", true},
      {"/info/n?me", "/info/name", true},
      {"/info/n?me", "/info/n/me", false},  // "?" is no "/" either
      {"/info/[a-c]at", "/info/bat", true},
      {"/info/[a-c]at", "/info/dat", false},
      {"/info/[^a-c]at", "/info/dat", true},
      {"/info/[^a-c]at", "/info/cat", false},
      {"/info/\\*", "/info/*", true},
      {"/info/\\*", "/info/x", false},
      {"/info/[\\]]", "/info/]", true},
      {"/a*b*c", "/axxbyyc", true},
      {"/a*b*c", "/axxbyy", false},
      {"/протокол/?", "/протокол/ж", true},  // one character, several bytes
      {"/info", "/info/name", false},        // a pattern is no prefix
      // Malformed patterns match nothing, not even the text they spell.
      {"/info/[", "/info/[", false},
      {"/info/[]", "/info/[]", false},
      {"/info/[a-", "/info/a", false},
      {"/info/\\", "/info/\\", false},
      {"/x*[", "/x", false},
  };
  // A failure prints the pattern and path of its row.
  for (const Case& c : cases) {
    EXPECT_EQ(PathPatternMatch(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
  }
}

// Only address and path vary between the announcements used below.
PinAnnouncement Ann(const std::string& address, const std::string& path) {
  PinAnnouncement a;
  a.PinId = "aai0";
  a.Address = address;
  a.Path = path;
  return a;
}

TEST(ShouldSync, ModeAndListsDecide) {
  P2PSyncConfig none;  // no configuration file
  P2PSyncConfig full;
  full.SyncMode = "full";
  P2PSyncConfig full_blocking = full;
  full_blocking.BlockAddresses = {"bad"};
  full_blocking.BlockPaths = {"/spam/*"};
  P2PSyncConfig self;
  self.SyncMode = "self";
  self.OwnAddresses = {"me"};
  P2PSyncConfig self_blocked = self;
  self_blocked.BlockAddresses = {"me"};
  P2PSyncConfig selective;
  selective.SyncMode = "selective";
  selective.SelectiveAddresses = {"friend"};
  selective.SelectivePaths = {"/info", "/protocols/*"};
  // "Full" is not "full", so this config takes nothing, just like one with no mode.
  P2PSyncConfig capitalised = full;
  capitalised.SyncMode = "Full";

  struct Case {
    const char* name;
    // A reference to the configs above, which outlive the cases array.
    const P2PSyncConfig& cfg;
    PinAnnouncement ann;
    bool take;
  } cases[] = {
      {"no mode", none, Ann("anyone", "/info/name"), false},
      {"mode names are exact", capitalised, Ann("anyone", "/info/name"), false},
      {"full", full, Ann("anyone", "/anything/at/all"), true},
      {"blocked address", full_blocking, Ann("bad", "/info/name"), false},
      {"blocked address is case-sensitive", full_blocking, Ann("BAD", "/info/name"), true},
      {"blocked path", full_blocking, Ann("anyone", "/spam/x"), false},
      {"path below a blocked pattern", full_blocking, Ann("anyone", "/spam/x/y"), true},
      {"self, own address", self, Ann("me", "/info/name"), true},
      {"self, other address", self, Ann("you", "/info/name"), false},
      {"self, own but blocked", self_blocked, Ann("me", "/info/name"), false},
      {"selective address", selective, Ann("friend", "/other"), true},
      {"selective prefix", selective, Ann("anyone", "/info/name"), true},
      {"selective pattern", selective, Ann("anyone", "/protocols/simplebuzz"), true},
      {"selective pattern, deeper path", selective, Ann("anyone", "/protocols/a/b"), false},
      {"selective, nothing listed", selective, Ann("anyone", "/other"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ShouldSync(c.ann, c.cfg), c.take) << c.name;
}

TEST(PinMessages, AnnouncementKeysAreAlwaysWrittenAndReadLeniently) {
  PinAnnouncement a = Ann("bc1qx", "/info/name");
  a.GenesisHeight = -1;
  // Encode writes every field in a fixed order, including those left at their defaults, such as
  // the empty zorbit.
  EXPECT_EQ(json::Encode(a),
            R"({"pinId":"aai0","path":"/info/name","address":"bc1qx","zorbit":"","chainName":"",)"
            R"("timestamp":0,"genesisHeight":-1,"confirmed":false,"sizeBytes":0,"peerId":""})");
  // Decode ignores unknown keys such as "extra" and leaves absent ones at their defaults, so
  // GenesisHeight reads 0.
  auto read = json::Decode<PinAnnouncement>(R"({"pinId":"x","extra":[1],"sizeBytes":1025})");
  ASSERT_TRUE(read.ok()) << read.status().message();
  EXPECT_EQ(read->PinId, "x");
  EXPECT_EQ(read->SizeBytes, 1025);
  EXPECT_EQ(read->GenesisHeight, 0);
  // A response with no pin writes only its "error" key, and the line ends with a newline.
  EXPECT_EQ(EncodeLine(PinResponse{std::nullopt, "not found"}), "{\"error\":\"not found\"}\n");
}

}  // namespace
}  // namespace kiv::p2p
