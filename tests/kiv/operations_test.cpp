/*
 * Tests the PIN operation handlers against a real database in a temporary directory: modify and
 * revoke resolution through "@id" paths, the Zorbit fill-in, and profile building from /info
 * paths. Each test builds records with MakePin and writes them with Store. It then runs
 * handlePathAndOperation or handleZorbitInfo and reads the results back by id. A target is stored
 * before the operation naming it is handled, so the handler can find it in the database. Several
 * tests compare the stored record with the in-memory shared pointer, because the handlers annotate
 * the pointer without always rewriting the stored copy.
 */
#include "kiv/operations.h"

#include <gtest/gtest.h>

#include "common/zorbit_hash.h"
#include "support/temp_dir.h"

namespace kiv::indexer {
namespace {

using pin::PinInscription;

// Body, summary and length all come from the same string, so a test can compare a target's body
// and summary directly with a modify's text. The default address gives every record in a test the
// same owner.
store::PinPtr MakePin(const std::string& id, const std::string& op, const std::string& path,
                      const std::string& body, const std::string& address = "bc1qowner") {
  auto p = std::make_shared<PinInscription>();
  p->Id = id;
  p->Operation = op;
  p->Path = path;
  p->Address = address;
  p->ChainName = "btc";
  p->ContentBody = Bytes(body.begin(), body.end());
  p->ContentLength = body.size();
  p->ContentSummary = body;
  p->ContentType = "text/plain";
  p->ContentTypeDetect = "text/plain; charset=utf-8";
  return p;
}

class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // gtest builds a new fixture for each test, so every test gets a fresh TempDir and an empty
    // database.
    auto db = store::Database::Open(dir_.str(), 2);
    // A fatal failure in SetUp skips the test body, so db_ is never used when the open failed.
    ASSERT_TRUE(db.ok()) << db.status().message();
    db_ = std::move(db).value();
  }

  // Only writes the records; modify and revoke effects come from the handler calls that tests make
  // afterwards.
  void Store(const store::PinList& pins) { ASSERT_TRUE(db_->BatchInsertPins(pins).ok()); }

  PinInscription Read(const std::string& id) {
    PinInscription p;
    // EXPECT rather than ASSERT: a missing id is reported by name and a default record is
    // returned, so the test keeps checking.
    EXPECT_TRUE(db_->GetPinInscriptionByKey(id, p).ok()) << id;
    return p;
  }

  std::string Body(const PinInscription& p) {
    const Bytes& b = pin::BytesOf(p.ContentBody);
    return std::string(b.begin(), b.end());
  }

  kiv::testing::TempDir dir_;
  std::unique_ptr<store::Database> db_;
};

// Both modifies go through one handler call and the later one wins. The target keeps its first
// body and summary in the Original fields. The target's history lists the target and then each
// modify in order. Each modify's own history stops at itself.
TEST_F(OperationsTest, TwoModifiesInOneBlock) {
  auto target = MakePin("t0i0", "create", "/protocols/buzz", "original");
  Store({target});
  auto m1 = MakePin("m1i0", "modify", "@t0i0", "first");
  auto m2 = MakePin("m2i0", "modify", "@t0i0", "second");
  // Both modifies are stored before the handler runs, as records of one block would be.
  Store({m1, m2});
  handlePathAndOperation(*db_, {m1, m2});

  PinInscription t = Read("t0i0");
  EXPECT_EQ(Body(t), "second");
  EXPECT_EQ(t.ContentSummary, "second");
  // "original" survives the second modify, so the Original fields are filled only from the
  // pre-modify content.
  EXPECT_EQ(std::string(pin::BytesOf(t.OriginalContentBody).begin(),
                        pin::BytesOf(t.OriginalContentBody).end()),
            "original");
  EXPECT_EQ(t.OriginalContentSummary, "original");
  EXPECT_EQ(t.Status, pin::kPinStatusModified);
  EXPECT_EQ(t.ModifyHistory, (std::vector<std::string>{"t0i0", "m1i0", "m2i0"}));

  // Unlike a revoke, the stored modify records are rewritten with their OriginalId, OriginalPath
  // and history.
  PinInscription s1 = Read("m1i0"), s2 = Read("m2i0");
  EXPECT_EQ(s1.OriginalId, "t0i0");
  EXPECT_EQ(s1.OriginalPath, "@t0i0");
  EXPECT_EQ(s1.ModifyHistory, (std::vector<std::string>{"t0i0", "m1i0"}));
  EXPECT_EQ(s2.ModifyHistory, (std::vector<std::string>{"t0i0", "m1i0", "m2i0"}));
}

TEST_F(OperationsTest, ModifyOfMissingPinWritesNothing) {
  // The target id is never stored, so the handler has nothing to resolve against.
  auto m = MakePin("m1i0", "modify", "@missingi0", "x");
  auto stored = *m;
  Store({m});
  handlePathAndOperation(*db_, {m});
  PinInscription s = Read("m1i0");
  EXPECT_EQ(s.OriginalId, "");  // kept as the block write stored it
  EXPECT_FALSE(s.ModifyHistory.has_value());
  EXPECT_EQ(m->OriginalId, "missingi0");  // the in-memory record is annotated
  PinInscription none;
  // No record is created under the missing target's id.
  EXPECT_FALSE(db_->GetPinInscriptionByKey("missingi0", none).ok());
}

TEST_F(OperationsTest, ModifyNamingAStoredModifyChangesTheOriginal) {
  auto target = MakePin("t0i0", "create", "/protocols/buzz", "original");
  Store({target});
  auto m1 = MakePin("m1i0", "modify", "@t0i0", "first");
  Store({m1});
  // m1 is handled first so its stored OriginalId points at t0i0; m2 names m1, and the target it
  // resolves to is t0i0, not m1.
  handlePathAndOperation(*db_, {m1});
  auto m2 = MakePin("m2i0", "modify", "@m1i0", "second");
  Store({m2});
  handlePathAndOperation(*db_, {m2});

  PinInscription t = Read("t0i0");
  EXPECT_EQ(Body(t), "second");
  EXPECT_EQ(t.ModifyHistory, (std::vector<std::string>{"t0i0", "m1i0", "m2i0"}));
  // The intermediate modify keeps its own body; only the resolved original is changed.
  EXPECT_EQ(Body(Read("m1i0")), "first");
}

TEST_F(OperationsTest, RevokeRules) {
  auto target = MakePin("t0i0", "create", "/protocols/buzz", "body");
  Store({target});
  auto r1 = MakePin("r1i0", "revoke", "@t0i0", "");
  Store({r1});
  handlePathAndOperation(*db_, {r1});
  // The stored target is marked revoked, and only the in-memory revoke gets the target id.
  EXPECT_EQ(Read("t0i0").Status, pin::kPinStatusRevoked);
  EXPECT_EQ(r1->OriginalId, "t0i0");
  EXPECT_EQ(Read("r1i0").OriginalId, "");  // the revoke itself is not rewritten

  // A revoke naming the stored revoke: that record has no OriginalId, so nothing changes.
  auto r2 = MakePin("r2i0", "revoke", "@r1i0", "");
  Store({r2});
  handlePathAndOperation(*db_, {r2});
  EXPECT_EQ(Read("r1i0").Status, pin::kPinStatusNormal);
}

// a and b name each other through OriginalId, written straight into the store with no handler
// involved.
TEST_F(OperationsTest, OperationCycleEndsTheWalk) {
  auto a = MakePin("ai0", "modify", "@bi0", "a");
  auto b = MakePin("bi0", "modify", "@ai0", "b");
  a->OriginalId = "bi0";
  b->OriginalId = "ai0";
  Store({a, b});
  // The call returns, and with no target, so a walk over records that point at each other ends.
  EXPECT_FALSE(findModifyTargetPin(*db_, "ai0", "modify").has_value());
}

TEST_F(OperationsTest, FillsEmptyZorbit) {
  auto p = MakePin("p0i0", "create", "/protocols/buzz", "x", "addr1");
  // No Store call: only the in-memory record is checked, and MakePin leaves Zorbit empty.
  handlePathAndOperation(*db_, {p});
  EXPECT_EQ(p->Zorbit, GetZorbitByAddress("addr1"));
}

// Each /info/<field> PIN fills one profile field. Text fields keep the body verbatim, with no
// trimming of "  Alice ". Avatar, NFT avatar and background store "/content/<id>" instead. PinId
// is the first PIN that made the profile.
TEST_F(OperationsTest, ProfileFromInfoPins) {
  const std::string addr = "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH";
  auto name = MakePin("n0i0", "create", "/info/name", "  Alice ", addr);
  auto bio = MakePin("b0i0", "create", "/info/bio", "hi", addr);
  auto avatar = MakePin("a0i0", "create", "/info/avatar", "png", addr);
  auto nft = MakePin("f0i0", "create", "/info/nft-avatar", "x", addr);
  auto bg = MakePin("g0i0", "create", "/info/background", "x", addr);
  auto chat = MakePin("c0i0", "create", "/info/chatpubkey", "02ab", addr);
  handleZorbitInfo(*db_, {name, bio, avatar, nft, bg, chat});

  auto info = db_->GetZorbitInfo(GetZorbitByAddress(addr));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->PinId, "n0i0");
  EXPECT_EQ(info->Name, "  Alice ");
  EXPECT_EQ(info->NameId, "n0i0");
  EXPECT_EQ(info->Bio, "hi");
  EXPECT_EQ(info->Avatar, "/content/a0i0");
  EXPECT_EQ(info->AvatarId, "a0i0");
  EXPECT_EQ(info->NftAvatar, "/content/f0i0");
  EXPECT_EQ(info->NftAvatarId, "f0i0");
  EXPECT_EQ(info->Background, "/content/g0i0");
  EXPECT_EQ(info->ChatPubKey, "02ab");
  EXPECT_EQ(info->ChatPubKeyId, "c0i0");
  EXPECT_EQ(info->Zorbit, GetZorbitByAddress(addr));
  EXPECT_EQ(info->Address, addr);
  EXPECT_EQ(info->ChainName, "btc");
  // Only the prefix of the derived global identifier is checked.
  EXPECT_TRUE(info->GlobalZorbit.starts_with("idq1")) << info->GlobalZorbit;

  // A later PIN updates the stored profile and keeps the first PinId.
  auto rename = MakePin("n1i0", "create", "/info/name", "Bob", addr);
  // A separate call: the stored profile is updated, not rebuilt, so the name changes while PinId
  // and Bio stay.
  handleZorbitInfo(*db_, {rename});
  info = db_->GetZorbitInfo(GetZorbitByAddress(addr));
  EXPECT_EQ(info->Name, "Bob");
  EXPECT_EQ(info->PinId, "n0i0");
  EXPECT_EQ(info->Bio, "hi");
}

// Any path starting with "/info/" creates a profile, even with an unknown or empty field name.
// "/info", "@id" and other protocol paths leave none.
TEST_F(OperationsTest, WhichPathsMakeAProfile) {
  struct Case {
    std::string path;
    bool creates;
  } cases[] = {
      {"/info/unknownfield", true},
      {"/info", false},
      {"/info/", true},
      {"@t0i0", false},
      {"/protocols/buzz", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh address per case keeps the profiles from mixing.
    const std::string addr = "addr" + std::to_string(n++);
    handleZorbitInfo(*db_, {MakePin("x" + addr + "i0", "create", c.path, "v", addr)});
    auto info = db_->GetZorbitInfo(GetZorbitByAddress(addr));
    ASSERT_TRUE(info.ok());
    // GetZorbitInfo succeeds even when no profile exists, so absence shows as equality with a
    // default-constructed ZorbitInfo.
    EXPECT_EQ(!(*info == pin::ZorbitInfo{}), c.creates) << c.path;
    if (c.creates) {
      // An unknown field name still creates the profile, with no name and this PIN as its PinId.
      EXPECT_EQ(info->Name, "");
      EXPECT_EQ(info->PinId, "x" + addr + "i0");
    }
  }
}

}  // namespace
}  // namespace kiv::indexer
