/*
 * Tests for `loadOrCreateIdentity`, which keeps the node's Ed25519 key as hex of its marshalled
 * form in "identity.key". The file is read back exactly as stored. If the content does not decode
 * as hex, a new key is written over it. If the hex decodes but the key message does not unmarshal,
 * the call fails and leaves the file as it was.
 */
#include "p2p/host_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/files.h"
#include "p2p/libp2p/key_codec.h"
#include "p2p/libp2p/peer_id.h"
#include "support/temp_dir.h"

namespace kiv::p2p {
namespace {

// Keys are compared through their peer IDs.
PeerId IdOf(const Ed25519PrivateKey& key) {
  return PeerId::FromPublicKey(key.public_key());
}

// Masks off the file type and special bits, leaving the permission bits, for example 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(LoadOrCreateIdentity, CreatesLowercaseHexFileAndLoadsTheSameKeyAgain) {
  kiv::testing::TempDir tmp;
  // The subdirectory does not exist yet, so the call must create it, and that creation is what
  // sets the 0700 checked below.
  const std::string dir = tmp.str() + "/p2p";  // created by the call
  Result<Ed25519PrivateKey> first = loadOrCreateIdentity(dir);
  ASSERT_TRUE(first.ok()) << first.status().message();

  const std::string path = dir + "/identity.key";
  Result<std::string> text = ReadFile(path);
  ASSERT_TRUE(text.ok());
  // Exact match, so the file has no trailing newline and uses the lowercase hex that `HexEncode`
  // produces.
  EXPECT_EQ(*text, HexEncode(MarshalPrivateKey(*first)));  // lowercase, no newline
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(dir), 0700u);

  Result<Ed25519PrivateKey> again = loadOrCreateIdentity(dir);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(IdOf(*again), IdOf(*first));
}

TEST(LoadOrCreateIdentity, StoredContentIsTakenExactlyAsWritten) {
  Result<Ed25519PrivateKey> known = Ed25519PrivateKey::Generate();
  const std::string hex = HexEncode(MarshalPrivateKey(*known));
  std::string upper = hex;
  // Upper-casing the same hex tests that reading accepts either case even though writing uses
  // lowercase.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    const char* name;
    std::string content;
    // `kNewKey` means the content was not accepted as hex and was replaced. `kError` means it was
    // accepted as hex but not as a key.
    enum { kSameKey, kNewKey, kError } want;
  } cases[] = {
      {"uppercase hex is still hex", upper, Case::kSameKey},
      {"trailing newline is not hex", hex + "\n", Case::kNewKey},
      {"leading blank is not hex", " " + hex, Case::kNewKey},
      {"hex of a truncated key message", "0801", Case::kError},
  };
  // Each case gets its own directory, so one case's file cannot be loaded by the next.
  for (const Case& c : cases) {
    kiv::testing::TempDir tmp;
    tmp.WriteFile("identity.key", c.content);
    Result<Ed25519PrivateKey> got = loadOrCreateIdentity(tmp.str());
    switch (c.want) {
      case Case::kSameKey:
        ASSERT_TRUE(got.ok()) << c.name;
        EXPECT_EQ(IdOf(*got), IdOf(*known)) << c.name;
        break;
      case Case::kNewKey: {
        ASSERT_TRUE(got.ok()) << c.name;
        EXPECT_NE(IdOf(*got), IdOf(*known)) << c.name;
        // The replacement is written in the same format as a newly created file.
        EXPECT_EQ(*ReadFile(tmp.str() + "/identity.key"), HexEncode(MarshalPrivateKey(*got)))
            << c.name;
        break;
      }
      case Case::kError: {
        ASSERT_FALSE(got.ok()) << c.name;
        // "0801" decodes as hex, so the expected error is the one the key decoder itself returns
        // for those bytes.
        Bytes raw = *HexDecode(c.content);
        EXPECT_EQ(got.status(), UnmarshalPrivateKey(raw).status()) << c.name;
        // The file must keep its content on this path, unlike the kNewKey path.
        EXPECT_EQ(*ReadFile(tmp.str() + "/identity.key"), c.content) << "file kept: " << c.name;
        break;
      }
    }
  }
}

}  // namespace
}  // namespace kiv::p2p
