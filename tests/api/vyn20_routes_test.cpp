// The read-only token routes over a real server and a token store filled through the ledger's
// own writes: each family found as stored, missing, refused parameters, and paging by cursor.
#include <gtest/gtest.h>

#include "api/respond/respond.h"
#include "api_fixture.h"
#include "vyn20/history.h"
#include "vyn20/tick_ops.h"
#include "vyn20/utxo_ops.h"

namespace kiv::api::testing {
namespace {

// The token id is also the key suffix of every stored record and is written out literally as
// "aaaai0" in the route targets and keys below, so changing it means changing those strings too.
constexpr char kToken[] = "aaaai0";
constexpr char kOwner[] = "bc1qowner";

// Builds one available mint output for kOwner; OperationTx is the part of the point before the
// colon, so "p2:0" gives "p2", and a point with no colon keeps the whole string because find
// returns npos.
vyn20::Vyn20Utxo Output(const std::string& point, int64_t amount) {
  vyn20::Vyn20Utxo r;
  r.Tick = "KIV";
  r.Vyn20Id = kToken;
  r.TxPoint = point;
  r.ToAddress = kOwner;
  r.AmtChange = Decimal(amount);
  r.Status = vyn20::kAvailable;
  r.Chain = "btc";
  r.BlockHeight = 5;
  r.VynOption = "mint";
  r.OperationTx = point.substr(0, point.find(':'));
  return r;
}

// All three entries share TxId "tx1", so /history/tx/tx1 lists all three; time 100+i gives
// 101..103, and the entry for p2:0 shows up in the history cursor "000000000005_000000000102_p2:0"
// as block height 5 and time 102, each padded to twelve digits.
vyn20::Vyn20Transaction Entry(const std::string& point, int64_t time) {
  vyn20::Vyn20Transaction e;
  e.TxId = "tx1";
  e.TxPoint = point;
  e.TickId = kToken;
  e.Tick = "KIV";
  e.TxType = "mint";
  e.Direction = "in";
  e.Address = kOwner;
  e.Amount = Decimal(10);
  e.Chain = "btc";
  e.BlockHeight = 5;
  e.Timestamp = time;
  e.Status = 1;
  return e;
}

class Vyn20RoutesTest : public ::testing::Test {
 protected:
  // Each test gets a fresh store: the tick, outputs, history, balance and pending-in record are
  // written through one TokenWrites, and the server starts only after Commit has succeeded.
  void SetUp() override {
    ASSERT_TRUE(pebble_.InitAt(dir_.str(), 2).ok());
    vyn20::TokenWrites w(pebble_.database()->VynDb());
    vyn20::Vyn20DeployInfo def;
    def.Tick = "KIV";
    def.Vyn20Id = kToken;
    def.Chain = "btc";
    def.AmtPerMint = "10";
    def.MintCount = 100;
    vyn20::SaveVyn20Tick(w, {def});
    // The three amounts 10 + 20 + 30 = 60 agree with the balance record's Balance of 60 and
    // UtxoCount of 3 written below.
    vyn20::SaveVyn20Pin(w, {Output("p1:0", 10), Output("p2:0", 20), Output("p3:0", 30)});
    for (int i = 1; i <= 3; ++i)
      vyn20::SaveVyn20Transaction(w, Entry("p" + std::to_string(i) + ":0", 100 + i));
    vyn20::Vyn20AccountBalance b;
    b.Address = kOwner;
    b.TickId = kToken;
    b.Tick = "KIV";
    b.Chain = "btc";
    b.Balance = Decimal(60);
    b.UtxoCount = 3;
    vyn20::SaveVyn20AccountBalance(w, b);
    vyn20::TransferPendingIn in;
    in.TxPoint = "q1:1";
    in.TxId = "q1";
    in.ToAddress = kOwner;
    in.TickId = kToken;
    in.Amount = Decimal(7);
    in.Chain = "btc";
    // This record is the only entry the pending-in route is expected to list for kOwner.
    ASSERT_TRUE(vyn20::SaveTransferPendingIn(w, in).ok());
    ASSERT_TRUE(w.Commit().ok());
    server_ = ServeApi(ApiContext{&pebble_, nullptr, kHost});
  }

  HttpReply Get(const std::string& target) { return Fetch(server_->port(), "GET", target); }
  // Parses without encoding validation; a parse error only records a failure, and the document is
  // still returned, so callers assert on its shape before indexing.
  static rapidjson::Document Json(const HttpReply& reply) {
    rapidjson::Document doc;
    doc.Parse(reply.body.c_str());
    EXPECT_FALSE(doc.HasParseError()) << reply.body;
    return doc;
  }
  // Reads the raw bytes stored under the key, so expected bodies are compared byte for byte with
  // what was written; the key must exist, because the result is dereferenced without a check.
  std::string Stored(const std::string& key) { return *pebble_.database()->VynDb().Get(key); }

  // Members are destroyed in reverse order, so the server goes before the store and the store
  // before its directory.
  kiv::testing::TempDir dir_;
  store::PebbleData pebble_;
  std::unique_ptr<TestServer> server_;
};

// A found record must come back as the ok prefix, the stored bytes unchanged and a closing brace;
// misses and refused parameters must come back as the exact NoResult and ParameterError bodies.
TEST_F(Vyn20RoutesTest, EachFamilyAnswersItsStoredRecordOrNoResult) {
  const std::string ok = "{\"code\":1,\"message\":\"ok\",\"data\":";
  const std::string none = respond::NoResult().body();
  const std::string bad = respond::ParameterError().body();
  // Read once and shared by the lookup by id and the lookup by name; the name route is given
  // lowercase "kiv" for the tick stored as "KIV" and must still answer it.
  const std::string tick = Stored("vyn20_tick_aaaai0");
  struct Case {
    std::string target, body;
  } cases[] = {
      {"/api/vyn20/tick/aaaai0", ok + tick + "}"},
      {"/api/vyn20/tick/name/kiv", ok + tick + "}"},
      {"/api/vyn20/tick/bbbbi0", none},
      {"/api/vyn20/tick/name/nope", none},
      {"/api/vyn20/utxo?txPoint=p2:0", ok + Stored("vyn20_utxo_p2:0") + "}"},
      {"/api/vyn20/utxo?txPoint=p2:0&tickId=aaaai0", ok + Stored("vyn20_pt_p2:0_aaaai0") + "}"},
      {"/api/vyn20/utxo?txPoint=p9:0", none},
      {"/api/vyn20/utxo", bad},
      {std::string("/api/vyn20/balance?chain=btc&address=") + kOwner + "&tickId=aaaai0",
       ok + Stored(std::string("balance_btc_") + kOwner + "_aaaai0") + "}"},
      {std::string("/api/vyn20/balance?chain=oxa&address=") + kOwner + "&tickId=aaaai0", none},
      {std::string("/api/vyn20/balance?chain=ltc&address=") + kOwner + "&tickId=aaaai0", bad},
      {"/api/vyn20/balance?chain=btc&address=a_b&tickId=aaaai0", bad},  // would reach another key
      {"/api/vyn20/history/entry?txPoint=p1:0", ok + Stored("tx_p1:0") + "}"},
      {"/api/vyn20/history/entry?txPoint=p9:0", none},
      {std::string("/api/vyn20/pending-in?address=") + kOwner,
       ok + "{\"list\":[" + Stored("transfer_pending_in_q1:1") + "],\"nextCursor\":\"\"}}"},
      {"/api/vyn20/pending-in?address=nobody", ok + "{\"list\":[],\"nextCursor\":\"\"}}"},
      {"/api/vyn20/history/tx/tx1?size=0", bad},
      {"/api/vyn20/history/tx/tx1?size=101", bad},
      {"/api/vyn20/history/tx/tx1?size=x", bad},
  };
  // Every case, errors included, is expected with HTTP 200, so only the body tells found, missing
  // and refused apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpReply r = Get(c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
  }
}

// Each list holds the three points p1:0..p3:0, and nextCursor is the key suffix of the last item
// on the page, which differs by route: a bare point, tick and point, or height, time and point.
TEST_F(Vyn20RoutesTest, ListsPageByTheKeySuffixOfTheirLastItem) {
  struct Case {
    std::string route;  // without size and cursor
    std::string first_cursor;
  } cases[] = {
      {std::string("/api/vyn20/available?chain=btc&address=") + kOwner + "&tickId=aaaai0", "p2:0"},
      {std::string("/api/vyn20/available?chain=btc&address=") + kOwner, "aaaai0_p2:0"},
      {std::string("/api/vyn20/income?address=") + kOwner + "&tickId=aaaai0", "p2:0"},
      {"/api/vyn20/history/tick/aaaai0", "000000000005_000000000102_p2:0"},
      {std::string("/api/vyn20/history/address/") + kOwner + "?tickId=aaaai0",
       "000000000005_000000000102_p2:0"},
      {"/api/vyn20/history/tx/tx1", "p2:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // The separator depends on whether the route already carries a query string.
    const std::string sep = c.route.find('?') == std::string::npos ? "?" : "&";
    rapidjson::Document first = Json(Get(c.route + sep + "size=2"));
    ASSERT_TRUE(first.IsObject() && first.HasMember("data"));
    ASSERT_EQ(first["data"]["list"].Size(), 2u);
    EXPECT_EQ(std::string(first["data"]["list"][0]["txPoint"].GetString()), "p1:0");
    EXPECT_EQ(std::string(first["data"]["list"][1]["txPoint"].GetString()), "p2:0");
    EXPECT_EQ(std::string(first["data"]["nextCursor"].GetString()), c.first_cursor);

    // The second page is fetched by passing the first page's nextCursor back unchanged.
    rapidjson::Document rest = Json(Get(
        c.route + sep + "size=2&cursor=" + std::string(first["data"]["nextCursor"].GetString())));
    ASSERT_TRUE(rest.IsObject() && rest.HasMember("data"));
    ASSERT_EQ(rest["data"]["list"].Size(), 1u);  // the cursor's own item is not repeated
    EXPECT_EQ(std::string(rest["data"]["list"][0]["txPoint"].GetString()), "p3:0");
    // An empty nextCursor marks the last page.
    EXPECT_EQ(std::string(rest["data"]["nextCursor"].GetString()), "");

    rapidjson::Document whole = Json(Get(c.route));  // default size 20
    // All three items fit within the default size, so one request returns them all.
    EXPECT_EQ(whole["data"]["list"].Size(), 3u);
  }
}

}  // namespace
}  // namespace kiv::api::testing
