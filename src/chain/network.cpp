#include "chain/network.h"

namespace kiv::chain {

const NetworkParams& BitcoinMainnet() {
  static const NetworkParams p{"mainnet", 0x00, 0x05, "bc"};
  return p;
}

const NetworkParams& BitcoinTestnet() {
  static const NetworkParams p{"testnet", 0x6f, 0xc4, "tb"};
  return p;
}

const NetworkParams& BitcoinRegtest() {
  static const NetworkParams p{"regtest", 0x6f, 0xc4, "bcrt"};
  return p;
}

const NetworkParams* BitcoinParamsByName(std::string_view name) {
  for (const NetworkParams* p : {&BitcoinMainnet(), &BitcoinTestnet(), &BitcoinRegtest()})
    if (p->name == name) return p;
  return nullptr;
}

}  // namespace kiv::chain

namespace kiv::chain {

const NetworkParams& OxalaMainnet() {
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

}  // namespace kiv::chain
