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
