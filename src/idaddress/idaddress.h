// Global identity addresses: one chain-neutral text for a Bitcoin-family key hash, script
// hash, witness program or multisig description, whichever chain or network wrote it.
//
// Form: "id" + version letter + "1" + payload in 5-bit groups + 6-value bech32 checksum,
// in the bech32 alphabet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"
#include "common/strings.h"

namespace kiv::idaddress {

using AddressVersion = uint8_t;

inline constexpr AddressVersion kPubKeyHash = 0;         // 'q', 20 bytes
inline constexpr AddressVersion kScriptHash = 1;         // 'p', 20 bytes
inline constexpr AddressVersion kWitnessKeyHash = 2;     // 'z', 20 bytes
inline constexpr AddressVersion kWitnessScriptHash = 3;  // 'r', 32 bytes
inline constexpr AddressVersion kMultisig = 4;           // 'y', m, n, then n 33-byte public keys
inline constexpr AddressVersion kTaproot = 5;            // 't', 32 bytes

// The identity address of a legacy (Base58Check) or segwit/taproot (bech32/bech32m) address
// of Bitcoin, Dogecoin or the Bitcoin testnet.
Result<std::string> ConvertFromBitcoin(std::string_view address);
// The same for a legacy address given by its version byte and payload, as Base58Check
// decoding gives them.
Result<std::string> ConvertFromLegacy(uint8_t version, const Bytes& payload);

Result<std::string> EncodeIDAddress(AddressVersion version, const Bytes& payload);

struct Base58Check {
  uint8_t version = 0;
  Bytes payload;
};
Result<Base58Check> Base58CheckDecode(std::string_view text);

// Bitcoin alphabet; a character outside it is "invalid base58 string".
Result<Bytes> Base58Decode(std::string_view text);

enum class Bech32Variant { kBech32 = 1, kBech32m = 2 };

struct Bech32Address {
  std::string hrp;
  int witness_version = 0;
  Bytes program;
  Bech32Variant variant = Bech32Variant::kBech32;
};
Result<Bech32Address> Bech32Decode(std::string_view text);

}  // namespace kiv::idaddress
