/*
 * Tests FlagSet, a command-line parser in which an option is one or two dashes and a name, with
 * its value after = or as the next word. Parsing stops at the first plain word or after --. Errors
 * and help requests come back as an outcome plus message instead of ending the program.
 */
#include "common/flags.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// Registers two string options with defaults; each test builds its own set so parsed values never
// carry over.
FlagSet MakeSet() {
  FlagSet f;
  f.Register("chain", "btc", "Which chain to perform indexing");
  f.Register("test", "", "Connect to testnet");
  return f;
}

TEST(FlagSet, Forms) {
  struct Case {
    std::vector<std::string> args;
    std::string chain, test;
  } cases[] = {
      {{}, "btc", ""},
      {{"-chain", "doge"}, "doge", ""},
      {{"-chain=btc,doge"}, "btc,doge", ""},
      {{"--chain=oxa", "--test", "2"}, "oxa", "2"},
      {{"-test="}, "btc", ""},
      {{"-chain=a=b"}, "a=b", ""},
      {{"-chain", "x", "rest", "-test=1"}, "x", ""},  // stops at the first plain word
      {{"--", "-test=1"}, "btc", ""},
  };
  for (const auto& c : cases) {
    FlagSet f = MakeSet();
    ASSERT_EQ(f.Parse(c.args).outcome, FlagSet::Outcome::kOk);
    EXPECT_EQ(f.Get("chain"), c.chain);
    EXPECT_EQ(f.Get("test"), c.test);
  }
}

// Unknown names, a missing value, three dashes or an empty name are errors whose message quotes
// the argument; -h, -help and --help ask for help with an empty message.
TEST(FlagSet, ErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome want;
    std::string message;
  } cases[] = {
      {{"-nope=1"}, FlagSet::Outcome::kError, "flag provided but not defined: -nope"},
      {{"-chain"}, FlagSet::Outcome::kError, "flag needs an argument: -chain"},
      {{"---chain=x"}, FlagSet::Outcome::kError, "bad flag syntax: ---chain=x"},
      {{"-=x"}, FlagSet::Outcome::kError, "bad flag syntax: -=x"},
      {{"-h"}, FlagSet::Outcome::kHelp, ""},
      {{"-help"}, FlagSet::Outcome::kHelp, ""},
      {{"--help"}, FlagSet::Outcome::kHelp, ""},
  };
  for (const auto& c : cases) {
    FlagSet f = MakeSet();
    FlagSet::ParseResult r = f.Parse(c.args);
    EXPECT_EQ(r.outcome, c.want) << c.args[0];
    EXPECT_EQ(r.message, c.message);
  }
}

// Usage writes each option as its name and type, then an indented help line that ends with the
// default in quotes, left out when the default is empty.
TEST(FlagSet, UsageListsEveryOptionWithHelpAndDefault) {
  FlagSet f = MakeSet();
  std::string u = f.Usage();
  EXPECT_NE(u.find("-chain string\n    \tWhich chain to perform indexing (default \"btc\")"),
            std::string::npos);
  EXPECT_NE(u.find("-test string\n    \tConnect to testnet\n"), std::string::npos);
}

}  // namespace
}  // namespace kiv
