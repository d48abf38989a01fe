// A real server with the API routes over a real store filled through the store's own writes,
// opened once per test suite (opening the stores takes about a second).
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_context.h"
#include "http_client.h"
#include "pin/records.h"
#include "support/temp_dir.h"
#include "test_server.h"

namespace kiv::api::testing {

inline constexpr char kHost[] = "https://kiv.test";
inline constexpr char kAddr1[] = "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa";
inline constexpr char kAddr2[] = "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2";
inline constexpr char kAddr3[] = "3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy";
inline constexpr char kBuzzPath[] = "/protocols/simplebuzz";
inline constexpr int kBuzzCount = 25;

// "<sha256 hex of name>i0".
std::string PinIdOf(std::string_view name);

// A confirmed text PIN of `address` under `path` at height 100, owned and created by it, whose
// summary is the first 10 bytes of `body`.
pin::PinInscription MakePin(std::string_view name, std::string_view address, std::string_view path,
                            std::string_view body, int64_t number);

// The PINs the fixture stores, by role.
struct FixturePins {
  pin::PinInscription name;     // /info/name of kAddr1
  pin::PinInscription chatkey;  // /info/chatpubkey of kAddr1
  pin::PinInscription text;     // a text body that looks like HTML, kAddr2
  pin::PinInscription video;    // application/mp4
  pin::PinInscription image;    // bare Base64 PNG
  pin::PinInscription metadata_only;
  pin::PinInscription modified;              // with an original body and a modify history
  pin::PinInscription newer;                 // the second entry of that history
  std::vector<pin::PinInscription> buzz;     // kBuzzCount PINs of kAddr2 under kBuzzPath
  std::vector<pin::PinInscription> mempool;  // unconfirmed
};

class ApiStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static store::PebbleData& pebble() { return *pebble_; }
  static const FixturePins& pins() { return *pins_; }
  static uint16_t port() { return server_->port(); }

  static HttpReply Get(std::string_view target) { return Fetch(port(), "GET", target); }
  // The reply's body parsed; fails the test when it is not JSON.
  static rapidjson::Document JsonOf(const HttpReply& reply);
  // GET target, expecting HTTP 200 and an envelope with code 1; returns the document.
  static rapidjson::Document Ok(std::string_view target);

 private:
  static void Fill(store::Database& db, FixturePins& pins);
  static kiv::testing::TempDir* dir_;
  static store::PebbleData* pebble_;
  static FixturePins* pins_;
  static TestServer* server_;
};

// A server with the API routes over `ctx` (for contexts without an open store).
std::unique_ptr<TestServer> ServeApi(const ApiContext& ctx);

}  // namespace kiv::api::testing
