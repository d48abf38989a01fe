/*
 * Holds fixed parameter sets for Bitcoin, Oxala and Dogecoin networks. Each set is a
 * function-local static, built on its first call and returned by reference, so returned pointers
 * stay valid for the rest of the program. Each ByName lookup checks mainnet, testnet and regtest
 * in that order and compares the name. The Oxala sets have an empty segwit prefix, so their
 * witness programs get no address text.
 */
#include "chain/network.h"

namespace kiv::chain {

const NetworkParams& BitcoinMainnet() {
  // Fields in order: name, key-hash version, script-hash version, segwit prefix.
  static const NetworkParams p{"mainnet", 0x00, 0x05, "bc"};
  return p;
}

const NetworkParams& BitcoinTestnet() {
  static const NetworkParams p{"testnet", 0x6f, 0xc4, "tb"};
  return p;
}

const NetworkParams& BitcoinRegtest() {
  // The version bytes are the same as testnet; only the name and segwit prefix differ.
  static const NetworkParams p{"regtest", 0x6f, 0xc4, "bcrt"};
  return p;
}

const NetworkParams* BitcoinParamsByName(std::string_view name) {
  // A linear search over three entries; an unknown name falls through to nullptr.
  for (const NetworkParams* p : {&BitcoinMainnet(), &BitcoinTestnet(), &BitcoinRegtest()})
    if (p->name == name) return p;
  return nullptr;
}

}  // namespace kiv::chain

namespace kiv::chain {

const NetworkParams& OxalaMainnet() {
  // The empty prefix is what makes AnalyzeScript skip witness addresses on this chain.
  static const NetworkParams p{"mainnet", 0x00, 0x05, ""};
  return p;
}

const NetworkParams& OxalaTestnet() {
  static const NetworkParams p{"testnet", 0x6f, 0xc4, ""};
  return p;
}

const NetworkParams& OxalaRegtest() {
  static const NetworkParams p{"regtest", 0x6f, 0xc4, ""};
  return p;
}

const NetworkParams* OxalaParamsByName(std::string_view name) {
  for (const NetworkParams* p : {&OxalaMainnet(), &OxalaTestnet(), &OxalaRegtest()})
    if (p->name == name) return p;
  return nullptr;
}

const DogecoinNetwork& DogecoinMainnet() {
  // Aggregate order: address parameters, message start, default port, private key version, coin
  // type, genesis hash, proof-of-work limit.
  static const DogecoinNetwork n{
      {"mainnet", 0x1e, 0x16, "doge"},
      0xc0c0c0c0,
      "22556",
      0x9e,
      3,
      "1a91e3dace36e2be3bf030a65679fe821aa1d6ef92e7c9902eb318182c355691",
      "00000fffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"};
  return n;
}

const DogecoinNetwork& DogecoinTestnet() {
  static const DogecoinNetwork n{
      {"testnet", 0x71, 0xc4, "tdoge"},
      0xfcc1b7dc,
      "44556",
      0xf1,
      1,
      "bb0a78264637406b6360aad926284d544d7049f45189db5664f3c4d07350559e",
      "00000fffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"};
  return n;
}

const DogecoinNetwork& DogecoinRegtest() {
  static const DogecoinNetwork n{
      {"regtest", 0x6f, 0xc4, "rdoge"},
      0xfabfb5da,
      "18444",
      0xef,
      1,
      "3d2160a3b5dc4a9d62e7404bb5aa85b0183cd8db1d244508f6003d23713e8819",
      "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"};
  return n;
}

const DogecoinNetwork* DogecoinNetworkByName(std::string_view name) {
  // The lookup matches on the name nested in the address parameters.
  for (const DogecoinNetwork* n : {&DogecoinMainnet(), &DogecoinTestnet(), &DogecoinRegtest()})
    if (n->address.name == name) return n;
  return nullptr;
}

}  // namespace kiv::chain
