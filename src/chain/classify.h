// The standard output-script classifier and address extraction.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chain/address.h"
#include "chain/network.h"
#include "chain/serialize.h"

namespace kiv::chain {

enum class ScriptClass {
  kNonStandard,
  kPubKey,               // <key> OP_CHECKSIG
  kPubKeyHash,           // OP_DUP OP_HASH160 <20> OP_EQUALVERIFY OP_CHECKSIG
  kScriptHash,           // OP_HASH160 <20> OP_EQUAL
  kMultiSig,             // OP_m <key>... OP_n OP_CHECKMULTISIG
  kNullData,             // OP_RETURN [one push of at most 80 bytes]
  kWitnessV0KeyHash,     // OP_0 <20>
  kWitnessV0ScriptHash,  // OP_0 <32>
  kWitnessV1Taproot,     // OP_1 <32>
  kWitnessUnknown,       // any other version 1 to 16 with a 2- to 40-byte program
};

// "nonstandard", "pubkey", "pubkeyhash", "scripthash", "multisig", "nulldata",
// "witness_v0_keyhash", "witness_v0_scripthash", "witness_v1_taproot", "witness_unknown".
std::string_view ScriptClassName(ScriptClass c);

// Largest data push a null-data output may carry.
constexpr size_t kMaxNullDataSize = 80;

ScriptClass ClassifyScript(ByteView script);

struct ScriptInfo {
  ScriptClass type = ScriptClass::kNonStandard;
  // In script order. Public keys that are not points on the curve give no address, and witness
  // programs none on networks without segwit.
  std::vector<Address> addresses;
  int required_sigs = 0;
};

ScriptInfo AnalyzeScript(ByteView script, const NetworkParams& net);

// The text of the first address extracted from the script, or "" when there is none.
std::string ScriptAddress(ByteView script, const NetworkParams& net);

}  // namespace kiv::chain
