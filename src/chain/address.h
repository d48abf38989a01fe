// Address text of the standard output forms.
#pragma once

#include <string>

#include "chain/network.h"
#include "chain/serialize.h"
#include "common/strings.h"

namespace kiv::chain {

// One destination a standard script pays to.
struct Address {
  enum class Kind {
    kPubKey,      // a bare public key; its text is the key in lower-case hex
    kPubKeyHash,  // base58check under pubkey_hash_version
    kScriptHash,  // base58check under script_hash_version
    kWitness,     // bech32 (version 0) or bech32m (version 1 and above)
  };
  Kind kind = Kind::kPubKeyHash;
  int witness_version = 0;  // kWitness only
  Bytes data;               // the key, the 20-byte hash, or the witness program
  std::string text;

  bool operator==(const Address&) const = default;
};

Address PubKeyAddress(ByteView key);
Address PubKeyHashAddress(ByteView hash160, const NetworkParams& net);
Address ScriptHashAddress(ByteView hash160, const NetworkParams& net);
// Empty text when the network has no segwit human-readable part.
Address WitnessAddress(int version, ByteView program, const NetworkParams& net);

}  // namespace kiv::chain
