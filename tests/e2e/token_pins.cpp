#include "token_pins.h"

#include "chain/address.h"
#include "chain/network.h"
#include "support/chain_builder.h"

namespace kiv::testing {

std::string TokenOwnerAddress(const std::string& owner) {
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

}  // namespace kiv::testing
