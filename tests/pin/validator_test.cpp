/*
 * Checks `KivValidator` against a table of operation and path pairs, comparing exact error texts,
 * and checks the fixed lists of root protocols and operations.
 */
#include "pin/validator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kiv::pin {
namespace {

// Only the operation and path matter to the validator in these cases; every other field stays at
// its default.
PinInscription Pin(std::string op, std::string path) {
  PinInscription p;
  p.Operation = std::move(op);
  p.Path = std::move(path);
  return p;
}

// Operations and root names are case-sensitive. "create" needs a leading "/" and a known root;
// very short paths such as "" and "info" get the length error first. "modify" and "revoke" need
// "@" plus at least one character. "hide" accepts any path. Unknown operations put their own text
// in the message.
TEST(KivValidator, Table) {
  struct Case {
    const char* op;
    const char* path;
    const char* error;  // nullptr when the PIN passes
  } cases[] = {
      {"create", "/info/name", nullptr},
      {"create", "/protocols/simplebuzz", nullptr},
      {"create", "/dravik", nullptr},
      {"create", "/info", nullptr},
      {"create", "info/name", "root path  error"},
      {"create", "/unknownroot/x", "root path  error"},
      {"create", "/Info/name", "root path  error"},
      {"create", "//info", "root path  error"},
      {"create", "", "create path length error"},
      {"create", "info", "create path length error"},
      {"modify", "@abci0", nullptr},
      {"modify", "@", "modify path error"},
      {"modify", "abci0", "modify path error"},
      {"modify", "", "modify path error"},
      {"revoke", "@x", nullptr},
      {"revoke", "@", "revoke path error"},
      {"revoke", "/info/name", "revoke path error"},
      {"hide", "", nullptr},
      {"hide", "anything", nullptr},
      {"init", "/", "option init error"},
      {"Create", "/info/name", "option Create error"},
      {"", "/info/name", "option  error"},
  };
  for (const Case& c : cases) {
    Status s = KivValidator(Pin(c.op, c.path));
    if (c.error == nullptr) {
      EXPECT_TRUE(s.ok()) << c.op << " " << c.path << ": " << s.message();
    } else {
      EXPECT_EQ(s.message(), c.error) << c.op << " " << c.path;
      EXPECT_FALSE(s.ok());
    }
  }
}

// The root list is compared without order, and the operation list with order.
TEST(ProtocolLists, Fixed) {
  EXPECT_THAT(RootProtocols(),
              ::testing::UnorderedElementsAre("info", "file", "protocols", "nft", "ft", "vyn20",
                                              "follow", "pelnor", "dravik"));
  EXPECT_THAT(PinOperations(), ::testing::ElementsAre("create", "modify", "revoke", "hide"));
}

}  // namespace
}  // namespace kiv::pin
