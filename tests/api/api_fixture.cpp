/*
 * A suite-wide fixture that serves the API over one store holding known PINs. SetUpTestSuite
 * installs a config with the test host, opens the store in a temporary directory, fills it with
 * Fill and starts the server. All of this is kept in static pointers that every test in the suite
 * shares. SetUp fails each test early if that setup did not finish. TearDownTestSuite deletes the
 * server before the store it reads from, then restores the default config.
 */
#include "api_fixture.h"

#include "api/api_routes.h"
#include "common/base64.h"
#include "common/config.h"
#include "common/hash.h"
#include "common/zorbit_hash.h"
#include "store/database.h"

namespace kiv::api::testing {

// These stay null until SetUpTestSuite runs and are reset to null when the suite is torn down.
kiv::testing::TempDir* ApiStoreTest::dir_ = nullptr;
store::PebbleData* ApiStoreTest::pebble_ = nullptr;
FixturePins* ApiStoreTest::pins_ = nullptr;
TestServer* ApiStoreTest::server_ = nullptr;

namespace {

constexpr int64_t kBlockTime = 1700000000;

// Copies each PIN into its own shared pointer, the list form SetAllPins takes.
store::PinList Ptrs(const std::vector<pin::PinInscription>& pins) {
  store::PinList out;
  for (const auto& p : pins) out.push_back(std::make_shared<pin::PinInscription>(p));
  return out;
}

}  // namespace

// Timestamp is the block time plus `number`, so PIN 3 has timestamp 1700000003; Pop is 20 '0'
// characters followed by 150 '7' characters, 170 in all.
pin::PinInscription MakePin(std::string_view name, std::string_view address, std::string_view path,
                            std::string_view body, int64_t number) {
  pin::PinInscription p;
  p.Id = PinIdOf(name);
  p.Number = number;
  p.Address = std::string(address);
  p.CreateAddress = std::string(address);
  p.InitialOwner = std::string(address);
  p.Zorbit = GetZorbitByAddress(address);
  p.Path = std::string(path);
  p.Operation = "create";
  p.ContentType = "text/plain";
  p.ContentTypeDetect = "text/plain; charset=utf-8";
  p.ContentBody = Bytes(body.begin(), body.end());
  p.ContentLength = body.size();
  p.ContentSummary = std::string(body.substr(0, 10));
  p.ChainName = "btc";
  p.GenesisHeight = 100;
  p.Timestamp = kBlockTime + number;
  p.Pop = std::string(20, '0') + std::string(150, '7');
  return p;
}

// The same name always gives the same id, so tests can rebuild an id without the stored PIN.
std::string PinIdOf(std::string_view name) {
  return Sha256Hex(name) + "i0";
}

// Stores the PINs at height 100, the buzz PINs at 101 and the unconfirmed PINs at -1, then the
// totals, profiles, notifications and sync heights.
void ApiStoreTest::Fill(store::Database& db, FixturePins& f) {
  f.name = MakePin("name", kAddr1, "/info/name", "alice", 1);
  f.chatkey = MakePin("chatkey", kAddr1, "/info/chatpubkey", "04abcdef", 2);
  f.text = MakePin("text", kAddr2, kBuzzPath, "<script>alert(1)</script>", 3);
  f.video = MakePin("video", kAddr2, "/file", "\x00\x01mp4 bytes", 4);
  f.video.ContentType = "application/mp4";
  // The explicit length of 26 keeps the embedded zero bytes, which a C-string constructor would
  // cut off.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06", 26);
  f.image = MakePin("image", kAddr2, "/file", Base64Encode(png), 5);
  f.metadata_only = MakePin("metadata", kAddr2, "/file", "", 6);
  // The body is removed while ContentLength stays at 5000, giving a PIN with a declared size but
  // no content.
  f.metadata_only.ContentBody.reset();
  f.metadata_only.ContentLength = 5000;
  f.modified = MakePin("modified", kAddr1, "/info/bio", "second bio", 7);
  f.modified.OriginalContentBody = Bytes{'f', 'i', 'r', 's', 't'};
  f.modified.OriginalContentSummary = "first";
  f.newer = MakePin("newer", kAddr1, "/info/bio", "newer bio", 8);
  // The history lists `modified` itself first, then `newer`.
  f.modified.ModifyHistory = std::vector<std::string>{f.modified.Id, f.newer.Id};
  std::vector<pin::PinInscription> first_block{f.name,  f.chatkey,       f.text,     f.video,
                                               f.image, f.metadata_only, f.modified, f.newer};
  ASSERT_TRUE(db.SetAllPins(100, Ptrs(first_block), 3).ok());

  for (int i = 0; i < kBuzzCount; ++i) {
    auto p =
        MakePin("buzz" + std::to_string(i), kAddr2, kBuzzPath, "buzz " + std::to_string(i), 10 + i);
    p.GenesisHeight = 101;
    // 7 and 25 share no factor, so the offsets (i*7)%25 cover 0 to 24 once each in shuffled order:
    // i=1 gives 607 and i=4 gives 603.
    p.Timestamp = kBlockTime + 600 + (i * 7) % kBuzzCount;  // not in id or number order
    f.buzz.push_back(p);
  }
  ASSERT_TRUE(db.SetAllPins(101, Ptrs(f.buzz), 10).ok());

  // Unconfirmed PINs are first recorded in the mempool table with empty values, then stored at
  // height -1 with GenesisHeight -1.
  for (const char* name : {"pending-a", "pending-b"}) {
    auto p = MakePin(name, kAddr3, "/info/name", name, 0);
    p.GenesisHeight = -1;
    f.mempool.push_back(p);
    ASSERT_TRUE(db.PinsMempoolDb().Put(p.Id, "").ok());
  }
  ASSERT_TRUE(db.SetAllPins(-1, Ptrs(f.mempool), 0).ok());
  // Runs after every PIN has been stored, so the totals include all three batches.
  ASSERT_TRUE(db.StatPinSortTable().ok());  // the per-path and per-identity totals

  // Profiles, stored under their identities (ascending keys are the list's store order).
  std::map<std::string, pin::ZorbitInfo> profiles;
  // Keyed by identity, so a later add with the same identity would replace an earlier one.
  auto add = [&](std::string zorbit, int64_t number, std::string name, int64_t fdv) {
    pin::ZorbitInfo z;
    z.Zorbit = zorbit;
    z.Number = number;
    z.Name = std::move(name);
    z.Fdv = fdv;
    profiles[zorbit] = z;
  };
  add(GetZorbitByAddress(kAddr1), 5, "alice", 10);  // address left to the completion
  add("aa01", 3, "bob", 30);
  add("aa02", 9, "carol", 20);
  add("aa03", 3, "dave", 40);  // same number as bob, later in store order
  ASSERT_TRUE(db.BatchSetZorbitInfo(profiles).ok());
  // Four matches the number of profiles added above.
  ASSERT_TRUE(db.CountSet("zorbits", 4).ok());

  // Stores one like notification for kAddr1, keyed by its time in milliseconds and its source PIN.
  auto notify = [&](int64_t id, int64_t millis, const std::string& from) {
    pin::NotifcationData n;
    n.NotifcationId = id;
    n.NotifcationType = "like";
    n.FromPinId = from;
    n.NotifcationTime = millis;
    ASSERT_TRUE(db.SetNotifcationV2(kAddr1, millis, from, json::Encode(n)).ok());
  };
  notify(1, 1000, PinIdOf("liker-x"));
  notify(2, 2000, PinIdOf("liker-y"));
  notify(3, 3000, PinIdOf("liker-x"));  // the same source again: only the newest is listed

  // Sync heights read back through the API; "101" matches the last height the PINs were stored at.
  ASSERT_TRUE(db.MetaDb().Put("btc_sync_height", "101").ok());
  ASSERT_TRUE(db.MetaDb().Put("oxa_vyn20_sync_height", "7").ok());
}

void ApiStoreTest::SetUpTestSuite() {
  LoadedConfig loaded;
  loaded.Config.Web.Host = kHost;
  // The host must be set before the server is built, since the server is given kHost as well.
  SetConfigForTesting(loaded);
  dir_ = new kiv::testing::TempDir;
  pebble_ = new store::PebbleData;
  pins_ = new FixturePins;
  Status st = pebble_->InitAt(dir_->str(), 4);
  ASSERT_TRUE(st.ok()) << st.message();
  // Fill's ASSERTs can only return from Fill, so a failure there still leads on to starting the
  // server.
  Fill(*pebble_->database(), *pins_);
  // Ownership passes to the static raw pointer, which TearDownTestSuite deletes.
  server_ = ServeApi(ApiContext{pebble_, nullptr, kHost}).release();
}

void ApiStoreTest::TearDownTestSuite() {
  // The server goes first because it was built over `pebble_` and must not outlive the store.
  delete server_;
  delete pebble_;
  delete pins_;
  delete dir_;
  server_ = nullptr;
  pebble_ = nullptr;
  pins_ = nullptr;
  dir_ = nullptr;
  SetConfigForTesting(LoadedConfig{});
}

// An ASSERT in SetUpTestSuite only ends that function, so each test checks here that the server
// exists and started.
void ApiStoreTest::SetUp() {
  ASSERT_NE(server_, nullptr);
  ASSERT_TRUE(server_->status().ok()) << server_->status().message();
}

// Parses the body in place; on a parse error the test is marked failed, but the document is still
// returned.
rapidjson::Document ApiStoreTest::JsonOf(const HttpReply& reply) {
  rapidjson::Document doc;
  doc.Parse(reply.body.c_str());
  EXPECT_FALSE(doc.HasParseError()) << reply.body;
  return doc;
}

// A JSON body that is not an object with "code" is recorded as a failure, and the document is
// returned anyway so callers can go on inspecting it.
rapidjson::Document ApiStoreTest::Ok(std::string_view target) {
  HttpReply reply = Get(target);
  EXPECT_EQ(reply.status, 200) << target;
  rapidjson::Document doc = JsonOf(reply);
  if (doc.IsObject() && doc.HasMember("code")) {
    EXPECT_EQ(doc["code"].GetInt(), 1) << target << ": " << reply.body;
    EXPECT_STREQ(doc["message"].GetString(), "ok");
  } else {
    ADD_FAILURE() << target << ": " << reply.body;
  }
  return doc;
}

// The lambda holds its own copy of `ctx`, so the routes do not depend on the caller's object
// staying alive.
std::unique_ptr<TestServer> ServeApi(const ApiContext& ctx) {
  return std::make_unique<TestServer>(TestServer::SmallOptions(),
                                      [ctx](ApiRoutes& routes) { InstallApiRoutes(routes, ctx); });
}

}  // namespace kiv::api::testing
