// Dogecoin network parameters against published data: the mainnet genesis header, and the
// addresses an independent library writes for each network's version bytes.
#include <gtest/gtest.h>

#include "chain/block.h"
#include "chain/classify.h"
#include "chain/network.h"
#include "support/fixtures.h"

namespace kiv::chain {
namespace {

// The first fixture header must decode and have a zero parent hash. It must also hash to the
// genesis_hash held by DogecoinMainnet().
TEST(DogecoinNetwork, MainnetGenesisIsThePublishedFirstHeader) {
  rapidjson::Document doc = testing::LoadChainFixture("dogecoin/headers.json");
  ASSERT_TRUE(doc.HasMember("headers"));
  const auto& genesis = doc["headers"][0];
  const Bytes raw = HexDecode(genesis["header"].GetString()).value();
  Result<BlockHeader> h = BlockHeader::Decode(View(raw));
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->prev_block, Hash256{});
  EXPECT_EQ(h->HashHex(), DogecoinMainnet().genesis_hash);
}

// Each fixture output script is rendered for each of the three networks and compared with the
// fixture's address for that network. checked counts output-network pairs, so at least 30 means at
// least ten outputs were compared.
TEST(DogecoinNetwork, AddressesAgreeWithAnIndependentEncoder) {
  rapidjson::Document doc = testing::LoadChainFixture("dogecoin/script_sig_pins.json");
  ASSERT_TRUE(doc.HasMember("transactions"));
  size_t checked = 0;
  for (const auto& tx : doc["transactions"].GetArray()) {
    for (const auto& out : tx["outputs"].GetArray()) {
      const Bytes script = HexDecode(out["script"].GetString()).value();
      for (const char* name : {"mainnet", "testnet", "regtest"}) {
        SCOPED_TRACE(name);
        const DogecoinNetwork* net = DogecoinNetworkByName(name);
        ASSERT_NE(net, nullptr);
        EXPECT_EQ(net->address.name, name);
        EXPECT_EQ(ScriptAddress(View(script), net->address), out["addresses"][name].GetString());
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, 30u);
}

// Lookup is by exact name. The empty string, an abbreviation, an unknown network and a capitalised
// spelling all return null.
TEST(DogecoinNetwork, OnlyTheThreeNamesAreKnown) {
  for (const char* name : {"", "main", "signet", "Mainnet"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DogecoinNetworkByName(name), nullptr);
  }
}

}  // namespace
}  // namespace kiv::chain
