// The presence message on the wire, and which received ones are refused before delivery.
#include <gtest/gtest.h>

#include "p2p/fake_host.h"
#include "p2p/presence_announcement.h"

namespace kiv::p2p {
namespace {

// Keys go out in camelCase, in the order the fields are initialised, with the TTL and times as
// numbers.
TEST(PresenceAnnouncementTest, KeysAndTypesAsSent) {
  PresenceAnnouncement a{1, "12D3KooWpeer", 1750000000, 55, "p2p-only", {"idq1a", "idz1b"}};
  EXPECT_EQ(json::Encode(a),
            R"({"schemaVersion":1,"peerId":"12D3KooWpeer","sentAt":1750000000,"ttlSec":55,)"
            R"("runtimeMode":"p2p-only","globalZorbits":["idq1a","idz1b"]})");
}

// The TTL is kept within 1..120. -5 and 0 become 1, 55 stays, and 121 and 1000 become 120.
TEST(PresenceAnnouncementTest, TimeToLiveIsClamped) {
  for (auto [in, want] : {std::pair<int64_t, int64_t>{-5, 1},
                          {0, 1},
                          {1, 1},
                          {55, 55},
                          {120, 120},
                          {121, 120},
                          {1000, 120}}) {
    EXPECT_EQ(ClampPresenceTTL(in), want) << in;
  }
}

// Every case is sent by `author` and forwarded by `relay`. The peerId in the body must name the
// author, not the forwarder.
TEST(PresenceAnnouncementTest, ReceivedMessagesAreCheckedAgainstTheirAuthor) {
  const PeerId author = testing::RandomPeerId();
  const PeerId relay = testing::RandomPeerId();
  const std::string id = author.ToString();
  // ids(n) yields a JSON array of n distinct ids, "idq10", "idq11" and so on.
  auto ids = [](size_t n) {
    std::string list;
    for (size_t i = 0; i < n; ++i) list += (i ? ",\"idq1" : "\"idq1") + std::to_string(i) + "\"";
    return "[" + list + "]";
  };
  // body() fills in peerId, ttlSec and the id list; schemaVersion, sentAt and runtimeMode are
  // fixed.
  auto body = [&](const std::string& peer, const std::string& ttl, const std::string& list) {
    return R"({"schemaVersion":1,"peerId":")" + peer + R"(","sentAt":1,"ttlSec":)" + ttl +
           R"(,"runtimeMode":"chain-enabled","globalZorbits":)" + list + "}";
  };
  // A null error means the message must be accepted. Otherwise the refusal text must contain the
  // given part.
  const struct {
    const char* name;
    std::string data;
    const char* error;  // a part of the refusal's text; accepted when nullptr
  } cases[] = {
      {"plain", body(id, "5", ids(2)), nullptr},
      {"at the identity limit", body(id, "5", ids(kMaxPresenceIdentitiesPerMessage)), nullptr},
      {"over the identity limit", body(id, "5", ids(kMaxPresenceIdentitiesPerMessage + 1)),
       "1025 identities, over the limit of 1024"},
      {"another peer's name", body(relay.ToString(), "5", ids(1)), "is not the author"},
      {"no peer", body("", "5", ids(1)), "peerId \"\" is not the author"},
      {"ttl as text", body(id, "\"5\"", ids(1)), "ttlSec"},
      {"not JSON", "{\"schemaVersion\":1,", "Missing a name"},
      {"not an object", "[1,2]", "object"},
      {"oversized", body(id, "5", ids(1)) + std::string(kMaxPresencePayloadBytes, ' '),
       "over the limit of 65536"},
  };
  // SCOPED_TRACE tags each failure with its case name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PubSubMessage msg{kPresenceTopic, c.data, author, relay, "1"};
    Result<PresenceAnnouncement> got = DecodePresenceMessage(msg);
    if (!c.error) {
      EXPECT_TRUE(got.ok()) << c.name << ": " << got.status().message();
    } else {
      EXPECT_FALSE(got.ok()) << c.name;
      EXPECT_NE(got.status().message().find(c.error), std::string::npos)
          << c.name << ": " << got.status().message();
    }
  }

  // The refusal reaches the log: what the sender wrote stays on one short line there.
  Result<PresenceAnnouncement> forged = DecodePresenceMessage(
      {kPresenceTopic, body(id + "\\n2026/01/01 00:00:00 forged", "5", ids(1)), author, relay, "2"});
  // The body's "\n" is a JSON escape for a newline. The refusal quotes it back as the two
  // characters backslash and n, so it stays on one line with the author id appended.
  ASSERT_FALSE(forged.ok());
  EXPECT_EQ(forged.status().message(),
            "peerId \"" + id + "\\n2026/01/01 00:00:00 forged\" is not the author " + id);
  Result<PresenceAnnouncement> long_name = DecodePresenceMessage(
      {kPresenceTopic, body(std::string(5000, 'x'), "5", ids(1)), author, relay, "3"});
  ASSERT_FALSE(long_name.ok());
  // A 5000-character peerId is quoted as its first 128 characters followed by "...".
  EXPECT_EQ(long_name.status().message(),
            "peerId \"" + std::string(128, 'x') + "\"... is not the author " + id);
}

}  // namespace
}  // namespace kiv::p2p
