/*
 * Builds what the token end-to-end tests put on a regtest chain, and reads back what a stopped
 * node stored. The owner address and the owner's output script both come from FakeBytes(owner,
 * 20), so a balance query by address names the output the test paid. ReadTokenStore flattens the
 * token store and each chain's token sync height into one sorted map. ExpectSameTokenStore
 * compares two such maps.
 */
#include "token_pins.h"

#include <gtest/gtest.h>

#include "chain/address.h"
#include "chain/network.h"
#include "store/database.h"
#include "support/chain_builder.h"
#include "vyn20/invariants.h"

namespace kiv::testing {

std::string TokenOwnerAddress(const std::string& owner) {
  // Witness version 0 with a 20-byte program gives a key-hash address.
  return chain::WitnessAddress(0, FakeBytes(owner, 20), chain::BitcoinRegtest()).text;
}

Bytes PayTokenOwner(const std::string& owner) {
  return P2wpkhScript(FakeBytes(owner, 20));
}

std::vector<Bytes> TokenPinWitness(const std::string& seed, const std::string& path,
                                   const std::string& body) {
  Envelope env;
  env.path = path;
  env.body = body;
  env.content_type = "application/json";
  return RevealWitness(RevealTapscript(env, FakeBytes(seed, 32)));
}

TokenContents ReadTokenStore(
    const std::string& stores, const std::vector<std::string>& chains,
    const std::function<void(std::string_view key, std::string& value)>& adjust) {
  auto opened = store::Database::Open(stores, 2);
  EXPECT_TRUE(opened.ok()) << opened.status().message();
  // A store that cannot be opened yields an empty map after the recorded failure.
  if (!opened.ok()) return {};
  TokenContents out;
  EXPECT_TRUE((*opened)
                  ->VynDb()
                  .Scan({}, store::Direction::kForward,
                        [&](std::string_view k, std::string_view v) {
                          std::string value(v);
                          if (adjust) adjust(k, value);
                          out[std::string(k)] = std::move(value);
                          return true;
                        })
                  .ok());
  for (const std::string& chain : chains) {
    const std::string key = chain + "_vyn20_sync_height";
    auto h = (*opened)->MetaDb().Get(key);
    // A missing height is kept as "absent", so two stores that both lack it still compare equal.
    out["meta:" + key] = h.ok() ? *h : "absent";
  }
  // Broken invariants add failures, but the map is still returned.
  for (const std::string& v : vyn20::CheckLedgerInvariants((*opened)->VynDb())) ADD_FAILURE() << v;
  return out;
}

void ExpectSameTokenStore(const TokenContents& want, const TokenContents& got) {
  for (const auto& [k, v] : want) {
    auto it = got.find(k);
    if (it == got.end()) {
      ADD_FAILURE() << "missing: " << k;
    } else if (it->second != v) {
      ADD_FAILURE() << "differs: " << k << "\n  want " << v << "\n  got  " << it->second;
    }
  }
  // The first loop sees only want's keys, so this loop reports the keys that only got has.
  for (const auto& [k, v] : got)
    if (!want.count(k)) ADD_FAILURE() << "extra: " << k << " = " << v;
}

}  // namespace kiv::testing
