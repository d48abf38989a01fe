// Shovels and the pay check: the rules that decide which other PINs of a mint transaction a
// mint uses up.
#include "vyn20/shovel_rules.h"

#include "common/zorbit_hash.h"
#include "vyn20/keys.h"
#include "vyn20/ledger_fixture.h"

namespace kiv::vyn20::testing {
namespace {

// Field defaults describe one shovel candidate. In the first test, two of these defaults satisfy
// each rule set, so a failure there can come only from there being too few candidates.
struct ShovelSpec {
  std::string path = "/protocols/simplebuzz";
  std::string content = "{}";
  std::string pop = "0000abc";
  std::string creator = "maker";
  std::string operation = "create";
};

class ShovelTest : public LedgerTest {
 protected:
  // The pinCheck JSON is always spliced in as an extra member. A payCheck member is added only
  // when pay is non-empty. The deploy runs at height 1 and its PIN id is what mints reference.
  std::string Token(const std::string& pin_check, const std::string& pay = "") {
    std::string extra = "\"pinCheck\":" + pin_check;
    if (!pay.empty()) extra += ",\"payCheck\":" + pay;
    pin::PinInscription d = Deploy("deploy", DeployJson("vyn", "50", "100", extra), 1);
    EXPECT_TRUE(Block(1, {d}).ok());
    return d.Id;
  }
  // A mint at output 0 with one shovel PIN per spec at the following outputs; `extra` outputs
  // come last. Runs the block and returns the mint's history message.
  std::string MintWith(const std::string& id, const std::vector<ShovelSpec>& shovels,
                       std::vector<Out> extra = {}) {
    // Output 0 pays the minter and output i+1 pays shovel i, which is the numbering the Pin call
    // below uses. The extra outputs come after every shovel.
    std::vector<Out> outs{{"minter"}};
    for (size_t i = 0; i < shovels.size(); ++i) outs.push_back({"holder"});
    outs.insert(outs.end(), extra.begin(), extra.end());
    // The counter makes every mint transaction's seed distinct ("mint1", "mint2", …), so repeated
    // mints in one test never share a transaction.
    chain::Transaction tx = AddTx("mint" + std::to_string(++n_), outs);
    std::vector<pin::PinInscription> pins;
    pin::PinInscription m = Pin(tx, 0, kMintPath, "{\"id\":\"" + id + "\"}", 5);
    m.Address = Address("minter");
    pins.push_back(m);
    for (size_t i = 0; i < shovels.size(); ++i) {
      pin::PinInscription s = Pin(tx, i + 1, shovels[i].path, shovels[i].content, 5);
      s.Pop = shovels[i].pop;
      s.CreateAddress = Address(shovels[i].creator);
      s.Operation = shovels[i].operation;
      pins.push_back(s);
      // This list grows across calls and is never cleared, so back() is the most recent shovel.
      last_shovels_.push_back(s.Id);
    }
    // The mint and all its sibling PINs go into one block at height 5, so the shovel rules see
    // them together.
    EXPECT_TRUE(Block(5, pins).ok());
    last_mint_ = m;
    auto h = History(m.Output);
    // If the mint has no history entry, the text "no history" is returned instead of dereferencing
    // an empty result. A failed expectation then shows that text.
    return h ? h->Msg : "no history";
  }
  int n_ = 0;
  pin::PinInscription last_mint_;
  std::vector<std::string> last_shovels_;
};

// Every case asks for two candidates. With a single default shovel, the message names the extra
// rule when there is one and the count rule otherwise. Two defaults pass every case.
TEST_F(ShovelTest, EachRuleFailsWithItsMessageWhenTooFewCandidatesMatch) {
  const std::string creator = GetZorbitByAddress(Address("maker"));
  struct Case {
    std::string pin_check, message;
  } cases[] = {
      {"{\"count\":\"2\",\"lvl\":\"3\"}", "pop level check failed"},
      {"{\"count\":\"2\",\"creator\":\"" + creator + "\"}", "creator check failed"},
      {"{\"count\":\"2\",\"path\":\"/protocols/*\"}", "shovel path check failed"},
      {"{\"count\":\"2\"}", "shovel count check failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin_check);
    // SetUp runs again because Token deploys at height 1 on each pass and needs an empty store.
    SetUp();  // a fresh store per rule set
    const std::string id = Token(c.pin_check);
    EXPECT_EQ(MintWith(id, {ShovelSpec{}}), c.message);
    EXPECT_EQ(MintWith(id, {ShovelSpec{}, ShovelSpec{}}), "Mint successful");
  }
}

// Each pattern is deployed as the only path rule with count 1, and each mint carries a single
// shovel. The outcome therefore rests on whether that one candidate matches. By these cases, '#='
// accepts the number 15 against '5'. A bracket holding only a quoted value is matched against the
// raw content "abc".
TEST_F(ShovelTest, PathPatternsMatchTheirCandidates) {
  ShovelSpec buzz;
  buzz.path = "/protocols/simplebuzz/x";
  ShovelSpec name;
  name.path = "/info/name";
  name.content = "{\"x\":\"y\",\"n\":15}";
  ShovelSpec follow;
  follow.path = "/follow";
  follow.content = "abc";
  struct Case {
    std::string pattern;
    ShovelSpec shovel;
    bool passes;
  } cases[] = {
      {"/protocols/simplebuzz/*", buzz, true}, {"/protocols/other", buzz, false},
      {"/info/name['x'='y']", name, true},     {"/info/name['x'='z']", name, false},
      {"/info/name['n'='15']", name, false},  // an equality rule matches strings only
      {"/info/name['n'#='5']", name, true},    {"/follow['abc']", follow, true},
      {"/other['abc']", follow, false},        {"*", buzz, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    SetUp();
    const std::string id = Token("{\"count\":\"1\",\"path\":\"" + c.pattern + "\"}");
    EXPECT_EQ(MintWith(id, {c.shovel}), c.passes ? "Mint successful" : "shovel path check failed");
  }
}

TEST_F(ShovelTest, AUsedShovelIsPassedOverByTheNextMintOfTheToken) {
  // Count 1 means a single matching sibling PIN is enough for the mint.
  const std::string id = Token("{\"count\":\"1\"}");
  ASSERT_EQ(MintWith(id, {ShovelSpec{}}), "Mint successful");
  const std::string first = last_mint_.Id;
  // The shovel key pairs the token with the used shovel PIN, and its record names the mint that
  // used it up.
  auto used = vyn().Get(keys::Shovel(id, last_shovels_.back()));
  ASSERT_TRUE(used.ok());
  EXPECT_EQ(*used, "{\"id\":\"" + last_shovels_.back() + "\",\"vyn20MintPin\":\"" + first + "\"}");
  // A second mint PIN of the same transaction: the used shovel is skipped and the first mint's
  // own PIN serves instead.
  pin::PinInscription again = last_mint_;
  // This is a clone of the first mint at output 9 of the same transaction. Its only candidates are
  // the shovel, which is already used, and the first mint's PIN.
  again.Id = again.GenesisTransaction + "i9";
  again.Output = again.GenesisTransaction + ":9";
  ASSERT_TRUE(Block(6, {again}).ok());
  EXPECT_EQ(History(again.Output)->Msg, "Mint successful");
  // The first mint's PIN is now itself recorded as a used shovel, and its record names the second
  // mint.
  auto second = vyn().Get(keys::Shovel(id, first));
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->find(again.Id), std::string::npos);
}

// A candidate whose operation is "hide" is treated the same as having no sibling PINs at all. Both
// give "shovel is none" rather than the count message.
TEST_F(ShovelTest, HiddenCandidatesAreNoShovels) {
  const std::string id = Token("{\"count\":\"1\"}");
  ShovelSpec hidden;
  hidden.operation = "hide";
  EXPECT_EQ(MintWith(id, {hidden}), "shovel is none");
  EXPECT_EQ(MintWith(id, {}), "shovel is none");
}

TEST_F(ShovelTest, ThePayCheckNeedsThePaymentInTheMintTransaction) {
  const std::string pay = "{\"payTo\":\"" + Address("treasury") + "\",\"payAmount\":\"1000\"}";
  const std::string id = Token("{\"count\":\"1\"}", pay);
  // The payment must sit in the mint transaction itself. An output of 999 to the payTo address is
  // one short of payAmount 1000 and fails, while exactly 1000 passes.
  EXPECT_EQ(MintWith(id, {ShovelSpec{}}, {{"treasury", 999}}), "payCheck validation failed");
  EXPECT_EQ(MintWith(id, {ShovelSpec{}}, {{"treasury", 1000}}), "Mint successful");
}

// Strings render bare, and other scalars render as type(value). Large and small numbers switch to
// exponent form. Arrays render space-separated in brackets, and objects render as map[…] with keys
// sorted (a before k, although k came first in the source).
TEST(ShovelRules, MemberValuesRenderWithTheirTypes) {
  rapidjson::Document doc;
  ASSERT_TRUE(
      json::ParseDocument(
          R"({"s":"y","n":15,"big":1e21,"small":0.00001,"b":true,"z":null,"a":["p",2],"o":{"k":"v","a":1}})",
          doc)
          .ok());
  EXPECT_EQ(RenderMemberValue(doc["s"]), "y");
  EXPECT_EQ(RenderMemberValue(doc["n"]), "number(15)");
  EXPECT_EQ(RenderMemberValue(doc["big"]), "number(1e+21)");
  EXPECT_EQ(RenderMemberValue(doc["small"]), "number(1e-05)");
  EXPECT_EQ(RenderMemberValue(doc["b"]), "bool(true)");
  EXPECT_EQ(RenderMemberValue(doc["z"]), "nil(nil)");
  EXPECT_EQ(RenderMemberValue(doc["a"]), "[p number(2)]");
  EXPECT_EQ(RenderMemberValue(doc["o"]), "map[a:number(1) k:v]");
}

TEST(ShovelRules, PatternsSplitIntoPathKeyOperatorAndValue) {
  // Spaces around the operator and the quotes around key and value are stripped.
  PathPattern p = PathParse("/info/name['x' #= 'y']");
  EXPECT_EQ(p.path, "/info/name");
  EXPECT_EQ(p.key, "x");
  EXPECT_EQ(p.op, "#=");
  EXPECT_EQ(p.value, "y");
  EXPECT_TRUE(PathParse("/protocols/a").bracket.empty());
  // A bracket holding a single quoted value keeps the raw bracket text and leaves the key empty. A
  // pattern with no bracket leaves bracket empty.
  PathPattern follow = PathParse("/follow['abc']");
  EXPECT_EQ(follow.bracket, "['abc']");
  EXPECT_TRUE(follow.key.empty());
}

}  // namespace
}  // namespace kiv::vyn20::testing
