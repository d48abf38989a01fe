// Which texts count as presence identities, and in which form.
#include <gtest/gtest.h>

#include "p2p/presence_identity.h"

namespace kiv::p2p {
namespace {

// An identity is trimmed and lowercased, starts with "id", a version letter and "1", and may hold
// only letters and digits after that. The longest accepted text is kMaxPresenceIdentityLength
// characters; one more is refused.
TEST(PresenceIdentityTest, CanonicalFormOrNone) {
  const std::string longest = "idq1" + std::string(kMaxPresenceIdentityLength - 4, 'q');
  const struct {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"  IDQ1ABC ", "idq1abc"},
      {"idq1abc", "idq1abc"},
      {"\tidz1x\n", "idz1x"},
      {"idp1", "idp1"},
      {"idr19", "idr19"},
      {"idt1a", "idt1a"},
      {"idy1a", "idy1a"},
      {"zorbit:idq1abc", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"idq", std::nullopt},
      {"ida1abc", std::nullopt},  // not a version letter
      {"idq2abc", std::nullopt},
      {"xdq1abc", std::nullopt},
      {"idq1 abc", std::nullopt},   // inner blank
      {"idq1ab\"c", std::nullopt},  // outside letters and digits
      {"idq1ab\xc3\xa9", std::nullopt},
      {longest, longest},
      {longest + "q", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonicalPresenceGlobalZorbit(c.text), c.want) << "[" << c.text << "]";
  }
}

// Each text is canonicalised and the invalid ones dropped. Duplicates ("  IDQ1ABC " and "idq1abc")
// collapse, and the result is sorted. An empty list stays empty.
TEST(PresenceIdentityTest, ListIsCanonicalUniqueAndSorted) {
  EXPECT_EQ(canonicalizePresenceGlobalZorbits(
                {"idz1b", "  IDQ1ABC ", "abc", "idq1abc", "zorbit:idq1x", "idp1c"}),
            (std::vector<std::string>{"idp1c", "idq1abc", "idz1b"}));
  EXPECT_TRUE(canonicalizePresenceGlobalZorbits({}).empty());
}

}  // namespace
}  // namespace kiv::p2p
