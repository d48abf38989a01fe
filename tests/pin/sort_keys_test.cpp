/*
 * Checks the strings used as ordering keys for pins. `GetPublicKeyStr` joins time, chain and
 * height with '&', padding the numbers. Each `Gen*SortKey` puts that block part, a hash of the
 * path, the zorbit and the pin id in a different order. `ValidHostPath` splits a "host:path"
 * reference.
 */
#include "pin/sort_keys.h"

#include <gtest/gtest.h>

#include "common/zorbit_hash.h"

namespace kiv::pin {
namespace {

// Numbers are padded to ten characters with the sign counted: -1 becomes "-000000001", and an
// 11-digit value is kept whole, not truncated.
TEST(GetPublicKeyStr, PadsAfterTheSign) {
  EXPECT_EQ(GetPublicKeyStr(4096715623, "btc", -1), "4096715623&btc&-000000001");
  EXPECT_EQ(GetPublicKeyStr(1700000000, "doge", 844450), "1700000000&doge&0000844450");
  EXPECT_EQ(GetPublicKeyStr(0, "oxa", 0), "0000000000&oxa&0000000000");
  EXPECT_EQ(GetPublicKeyStr(-42, "btc", -1234567890), "-000000042&btc&-1234567890");
  EXPECT_EQ(GetPublicKeyStr(12345678901, "btc", 1), "12345678901&btc&0000000001");
}

// The path appears only as its `GetZorbitByAddress` hash. The three layouts lead with block, path
// hash and zorbit respectively, so each key sorts by a different primary field.
TEST(SortKeys, Layouts) {
  PinInscription p;
  p.Path = "/info/name";
  p.Zorbit = "zz";
  p.Id = "tx1i0";
  const std::string ph = GetZorbitByAddress("/info/name");
  const std::string block = "1700000000&btc&-000000001";
  EXPECT_EQ(GenPinSortKey(p, 1700000000, "btc", -1), block + "&" + ph + "&zz&tx1i0");
  EXPECT_EQ(GenPathSortKey(p, 1700000000, "btc", -1), ph + "&" + block + "&tx1i0");
  EXPECT_EQ(GenAddressSortKey(p, 1700000000, "btc", -1), "zz&" + ph + "&" + block + "&tx1i0");
}

// An empty path is still hashed, giving a fixed 64-character segment instead of an empty one.
TEST(SortKeys, EmptyPathStillHashes) {
  PinInscription p;
  p.Id = "i";
  EXPECT_EQ(GenPathSortKey(p, 1, "btc", 2),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855&0000000001&btc&"
            "0000000002&i");
}

// Only the first colon splits, so "a:b:c" keeps "b:c" as its path. Without a colon the result is
// not ok, and the whole input is returned as the path.
TEST(ValidHostPath, SplitsAtTheFirstColon) {
  struct Case {
    const char* in;
    bool ok;
    const char* host;
    const char* path;
  } cases[] = {
      {"example.com:/info/name", true, "example.com", "/info/name"},
      {"a:b:c", true, "a", "b:c"},
      {":/x", true, "", "/x"},
      {"host:", true, "host", ""},
      {"/info/name", false, "", "/info/name"},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    HostPath hp = ValidHostPath(c.in);
    EXPECT_EQ(hp.ok, c.ok) << c.in;
    EXPECT_EQ(hp.host, c.host) << c.in;
    EXPECT_EQ(hp.path, c.path) << c.in;
  }
}

}  // namespace
}  // namespace kiv::pin
