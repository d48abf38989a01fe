/*
 * Narrows the Bitcoin classifier for Oxala by reporting every witness class as nonstandard.
 * Address text is produced only for key-hash and script-hash outputs, from the 20-byte hash that
 * AnalyzeScript extracts.
 */
#include "chain/oxala_script.h"

#include "common/base58.h"

namespace kiv::chain {

ScriptClass OxalaClassifyScript(ByteView script) {
  const ScriptClass c = ClassifyScript(script);
  switch (c) {
    case ScriptClass::kWitnessV0KeyHash:
    case ScriptClass::kWitnessV0ScriptHash:
    case ScriptClass::kWitnessV1Taproot:
    case ScriptClass::kWitnessUnknown:
      return ScriptClass::kNonStandard;
    default:
      return c;
  }
}

std::string OxalaAddress(ByteView script, const NetworkParams& net) {
  const ScriptClass c = OxalaClassifyScript(script);
  if (c != ScriptClass::kPubKeyHash && c != ScriptClass::kScriptHash) return "";
  const ScriptInfo info = AnalyzeScript(script, net);
  if (info.addresses.empty() || info.addresses.front().data.size() != 20) return "";
  // Both classes use the key-hash version byte, so script-hash outputs get the same prefix.
  return Base58CheckEncode(net.pubkey_hash_version, info.addresses.front().data);
}

}  // namespace kiv::chain
