// Output scripts as the Oxala chain reads them: the Bitcoin classifier's definitions without
// the witness forms, and one address text for key hashes and script hashes alike.
#pragma once

#include <string>

#include "chain/classify.h"
#include "chain/network.h"
#include "chain/serialize.h"

namespace kiv::chain {

// "nonstandard", "pubkey", "pubkeyhash", "scripthash", "multisig" or "nulldata". A witness
// program is nonstandard here; a null-data output is OP_RETURN with at most one push of at most
// 80 bytes, so OP_FALSE OP_RETURN and OP_RETURN with several pushes are nonstandard (they are
// where PIN envelopes sit).
ScriptClass OxalaClassifyScript(ByteView script);

// The 20-byte hash of the first address the classifier extracts (a key hash or a script hash)
// as base58check under the network's pay-to-public-key-hash version byte. Bare public keys and
// multisig keys are not 20-byte hashes: such outputs, like data and nonstandard ones, have no
// address text ("").
std::string OxalaAddress(ByteView script, const NetworkParams& net);

}  // namespace kiv::chain
