/*
 * Sorts output scripts into the standard templates by exact byte and token patterns, and extracts
 * their addresses. ClassifyScript tries the matchers in a fixed order and the first match wins.
 * AnalyzeScript reruns the matcher for the chosen class to pull out the key, hash or witness
 * program and turns it into Address values for the given network. ScriptAddress keeps only the
 * first of those addresses.
 */
#include "chain/classify.h"

#include "chain/pubkey.h"
#include "chain/script.h"

namespace kiv::chain {
namespace {

// OP_n can express at most 16, so a 17th key can never match the closing OP_n.
constexpr size_t kMaxMultisigKeys = 16;

bool IsPubKeyHash(ByteView s) {
  // 25 bytes are three opcodes, the 20-byte push length, the hash at bytes 3 to 22 and two closing
  // opcodes.
  return s.size() == 25 && s[0] == OP_DUP && s[1] == OP_HASH160 && s[2] == 20 &&
         s[23] == OP_EQUALVERIFY && s[24] == OP_CHECKSIG;
}

bool IsScriptHash(ByteView s) {
  // 23 bytes: the hash sits at bytes 2 to 21 between the push length and OP_EQUAL.
  return s.size() == 23 && s[0] == OP_HASH160 && s[1] == 20 && s[22] == OP_EQUAL;
}

// The key of <33 or 65 byte key> OP_CHECKSIG, or an empty view.
ByteView PubKeyOf(ByteView s) {
  // s[0] must be the direct push length covering everything up to the final opcode, so 33 for a
  // 35-byte script and 65 for a 67-byte one.
  if ((s.size() == 35 || s.size() == 67) && s[0] == s.size() - 2 && s.back() == OP_CHECKSIG) {
    ByteView key = s.subspan(1, s.size() - 2);
    if (HasPublicKeySize(key)) return key;
  }
  return {};
}

struct WitnessProgram {
  int version = -1;  // -1: not a witness program
  ByteView program;
};

// A version opcode followed by one direct push of 2 to 40 bytes, and nothing else.
WitnessProgram WitnessProgramOf(ByteView s) {
  // The size range is one version byte plus one push byte plus a 2- to 40-byte program.
  if (s.size() < 4 || s.size() > 42) return {};
  if (s[0] != OP_0 && (s[0] < OP_1 || s[0] > OP_16)) return {};
  // The push length must cover the whole remainder. For OP_0 0x14 <20 bytes>, s[1] is 20, which
  // equals 22 - 2.
  if (s[1] != s.size() - 2) return {};
  return {SmallIntValue(s[0]), s.subspan(2)};
}

struct Multisig {
  bool ok = false;
  int required = 0;
  std::vector<ByteView> keys;
};

Multisig MultisigOf(ByteView s) {
  Multisig m;
  if (s.size() < 3 || s.back() != OP_CHECKMULTISIG) return m;
  ScriptTokenizer t(s);
  // The required count must be OP_1 to OP_16, so an OP_0 required count never matches.
  if (!t.Next() || t.op().opcode < OP_1 || t.op().opcode > OP_16) return m;
  int required = SmallIntValue(t.op().opcode);
  std::vector<ByteView> keys;
  // Keys are collected until the first element that is not a push of public-key size, or until the
  // tokenizer stops.
  while (t.Next() && t.op().has_data && HasPublicKeySize(t.op().data)) {
    if (keys.size() == kMaxMultisigKeys) return m;
    keys.push_back(t.op().data);
  }
  // The element that ended the key list must be OP_n, with only OP_CHECKMULTISIG after it.
  if (t.failed() || t.Done()) return m;
  const uint8_t op = t.op().opcode;
  if (t.op().has_data || op < OP_1 || op > OP_16) return m;
  const size_t n = static_cast<size_t>(SmallIntValue(op));
  // For OP_2 <k1> <k2> <k3> OP_3 OP_CHECKMULTISIG, n is 3, which matches the three keys, and
  // required is 2.
  if (n != keys.size() || static_cast<size_t>(required) > n) return m;
  // OP_n must be the second-to-last byte, leaving only the OP_CHECKMULTISIG checked on entry.
  if (t.offset() + 1 != s.size()) return m;
  m.ok = true;
  m.required = required;
  m.keys = std::move(keys);
  return m;
}

bool IsNullData(ByteView s) {
  if (s.empty() || s[0] != OP_RETURN) return false;
  // A bare OP_RETURN counts as null data.
  if (s.size() == 1) return true;
  ScriptTokenizer t(s.subspan(1));
  // Exactly one element may follow OP_RETURN.
  if (!t.Next() || !t.Done()) return false;
  const ScriptOp& op = t.op();
  // OP_1 to OP_16 count as pushes; they carry no data bytes, so they pass the size limit.
  const bool push = op.opcode <= OP_PUSHDATA4 || (op.opcode >= OP_1 && op.opcode <= OP_16);
  return push && op.data.size() <= kMaxNullDataSize;
}

ScriptClass WitnessClass(const WitnessProgram& w) {
  if (w.version == 0) {
    if (w.program.size() == 20) return ScriptClass::kWitnessV0KeyHash;
    if (w.program.size() == 32) return ScriptClass::kWitnessV0ScriptHash;
    return ScriptClass::kNonStandard;  // version 0 defines no other program length
  }
  // Version 1 with any other program length falls through to witness_unknown.
  if (w.version == 1 && w.program.size() == 32) return ScriptClass::kWitnessV1Taproot;
  return ScriptClass::kWitnessUnknown;
}

}  // namespace

std::string_view ScriptClassName(ScriptClass c) {
  switch (c) {
    case ScriptClass::kNonStandard:
      return "nonstandard";
    case ScriptClass::kPubKey:
      return "pubkey";
    case ScriptClass::kPubKeyHash:
      return "pubkeyhash";
    case ScriptClass::kScriptHash:
      return "scripthash";
    case ScriptClass::kMultiSig:
      return "multisig";
    case ScriptClass::kNullData:
      return "nulldata";
    case ScriptClass::kWitnessV0KeyHash:
      return "witness_v0_keyhash";
    case ScriptClass::kWitnessV0ScriptHash:
      return "witness_v0_scripthash";
    case ScriptClass::kWitnessV1Taproot:
      return "witness_v1_taproot";
    case ScriptClass::kWitnessUnknown:
      return "witness_unknown";
  }
  // This is reached only for values outside the listed enumerators.
  return "nonstandard";
}

ScriptClass ClassifyScript(ByteView s) {
  // Matchers run in order and the first hit decides the class. The token-walking multisig check
  // runs after the fixed-layout checks.
  if (!PubKeyOf(s).empty()) return ScriptClass::kPubKey;
  if (IsPubKeyHash(s)) return ScriptClass::kPubKeyHash;
  if (IsScriptHash(s)) return ScriptClass::kScriptHash;
  if (WitnessProgram w = WitnessProgramOf(s); w.version >= 0) return WitnessClass(w);
  if (MultisigOf(s).ok) return ScriptClass::kMultiSig;
  if (IsNullData(s)) return ScriptClass::kNullData;
  return ScriptClass::kNonStandard;
}

ScriptInfo AnalyzeScript(ByteView s, const NetworkParams& net) {
  ScriptInfo info;
  info.type = ClassifyScript(s);
  switch (info.type) {
    case ScriptClass::kPubKey: {
      ByteView key = PubKeyOf(s);
      // A key that is not a valid point still counts one required signature but adds no address.
      if (IsValidPublicKey(key)) info.addresses.push_back(PubKeyAddress(key));
      info.required_sigs = 1;
      break;
    }
    case ScriptClass::kPubKeyHash:
      // The hash offsets match the layout checked by IsPubKeyHash.
      info.addresses.push_back(PubKeyHashAddress(s.subspan(3, 20), net));
      info.required_sigs = 1;
      break;
    case ScriptClass::kScriptHash:
      info.addresses.push_back(ScriptHashAddress(s.subspan(2, 20), net));
      info.required_sigs = 1;
      break;
    case ScriptClass::kWitnessV0KeyHash:
    case ScriptClass::kWitnessV0ScriptHash:
    case ScriptClass::kWitnessV1Taproot:
    case ScriptClass::kWitnessUnknown: {
      WitnessProgram w = WitnessProgramOf(s);
      // An empty segwit prefix means the network has no witness address text, so none is added.
      if (!net.bech32_hrp.empty())
        info.addresses.push_back(WitnessAddress(w.version, w.program, net));
      info.required_sigs = 1;
      break;
    }
    case ScriptClass::kMultiSig: {
      Multisig m = MultisigOf(s);
      for (ByteView key : m.keys)
        if (IsValidPublicKey(key)) info.addresses.push_back(PubKeyAddress(key));
      // The required count comes from OP_m even when some keys yielded no address.
      info.required_sigs = m.required;
      break;
    }
    case ScriptClass::kNullData:
    case ScriptClass::kNonStandard:
      break;
  }
  return info;
}

std::string ScriptAddress(ByteView script, const NetworkParams& net) {
  ScriptInfo info = AnalyzeScript(script, net);
  // The text is moved out of the local result, since nothing else uses it.
  return info.addresses.empty() ? std::string() : std::move(info.addresses.front().text);
}

}  // namespace kiv::chain
