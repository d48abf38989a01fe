// Network parameters that decide how scripts are written as address text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::chain {

struct NetworkParams {
  std::string name;                 // "mainnet", "testnet" or "regtest"
  uint8_t pubkey_hash_version = 0;  // base58check version of pay-to-public-key-hash
  uint8_t script_hash_version = 0;  // base58check version of pay-to-script-hash
  // Human-readable part of segwit addresses; empty on chains without segwit, where witness
  // programs have no address text.
  std::string bech32_hrp;
};

// Bitcoin main network, third test network and regression test network.
const NetworkParams& BitcoinMainnet();
const NetworkParams& BitcoinTestnet();
const NetworkParams& BitcoinRegtest();

// The Bitcoin parameters named "mainnet", "testnet" or "regtest"; nullptr for any other name.
const NetworkParams* BitcoinParamsByName(std::string_view name);

// Oxala's networks, under the same three names: the Bitcoin version bytes, no segwit.
const NetworkParams& OxalaMainnet();
const NetworkParams& OxalaTestnet();
const NetworkParams& OxalaRegtest();
const NetworkParams* OxalaParamsByName(std::string_view name);

}  // namespace kiv::chain

namespace kiv::chain {

// What identifies a Dogecoin network beyond its address forms.
struct DogecoinNetwork {
  NetworkParams address;  // version bytes and segwit prefix
  uint32_t message_start = 0;
  std::string default_port;
  uint8_t private_key_version = 0;
  uint32_t coin_type = 0;
  std::string genesis_hash;  // display form
  std::string pow_limit;     // hexadecimal number
};

const DogecoinNetwork& DogecoinMainnet();
const DogecoinNetwork& DogecoinTestnet();
const DogecoinNetwork& DogecoinRegtest();

// The Dogecoin network named "mainnet", "testnet" or "regtest"; nullptr for any other name.
const DogecoinNetwork* DogecoinNetworkByName(std::string_view name);

}  // namespace kiv::chain
