/*
 * Checks that ConvertToGlobalZorbit turns a legacy and a segwit address into their id-prefixed
 * forms without logging, returns an empty string for the empty and "errorAddr" inputs without
 * logging, and returns an empty string plus exactly one warning line for an address it cannot
 * convert. The fixture routes log output into a vector so each test can count and search the
 * lines.
 */
#include "idaddress/global_zorbit.h"

#include <gtest/gtest.h>

#include "common/log.h"

namespace kiv {
namespace {

// Captures log lines for the duration of a test.
class GlobalZorbitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::SetSinkForTesting([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // Clearing the sink matters because the lambda set in SetUp captures this fixture, which no
  // longer exists once the test ends.
  void TearDown() override { log::SetSinkForTesting(nullptr); }
  std::vector<std::string> lines_;
};

TEST_F(GlobalZorbitTest, ConvertsAddresses) {
  EXPECT_EQ(ConvertToGlobalZorbit("1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2"),
            "idq1w7llyrrqu53dl23n2rpekqc2t5qyaqu6508gdu");
  EXPECT_EQ(ConvertToGlobalZorbit("bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4"),
            "idz1w508d6qejxtdg4y5r3zarvary0c5xw7knur32q");
  EXPECT_TRUE(lines_.empty());
}

TEST_F(GlobalZorbitTest, PlaceholdersGiveNothingSilently) {
  EXPECT_EQ(ConvertToGlobalZorbit(""), "");
  EXPECT_EQ(ConvertToGlobalZorbit("errorAddr"), "");
  EXPECT_TRUE(lines_.empty());
}

TEST_F(GlobalZorbitTest, FailuresAreLoggedAndEmpty) {
  EXPECT_EQ(ConvertToGlobalZorbit("bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080"), "");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("[WARN] Failed to convert address "
                           "bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080 to GlobalZorbit: "
                           "unsupported network: bcrt"),
            std::string::npos)
      << lines_[0];
}

}  // namespace
}  // namespace kiv
