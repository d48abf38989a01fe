// PIN transactions as a wallet writes them, for the fake chains of tests and of the demo
// chain: a taproot reveal (the envelope in the witness) or an OP_RETURN output, with the owner
// paid in a key-hash output; and two small pictures to carry as image PINs.
#pragma once

#include <string>

#include "chain/transaction.h"
#include "support/chain_builder.h"

namespace kiv::testing {

struct Reveal {
  Envelope env;
  std::string owner;   // a seed for the owner's 20-byte key hash
  Bytes extra_output;  // a further output script, when not empty
  // The envelope in an OP_RETURN output of a key-hash spend, the owner paid after it.
  bool op_return = false;
  // The owner paid in a pay-to-key-hash output (a base58 address) instead of a witness one.
  bool key_hash_owner = false;
};

// The output script that pays `owner` (a seed for its key hash).
Bytes OwnerScript(const std::string& owner, bool key_hash);

// The transaction of `r`; `seed` makes its inputs (and so its txid) its own.
chain::Transaction RevealTx(const Reveal& r, int seed);

// An envelope with the given fields and the defaults for the rest.
Envelope Env(std::string op, std::string path, std::string body, std::string type = "text/plain");

// The id of the PIN in the first output of `tx`.
std::string PinId(const chain::Transaction& tx);

// The raw bytes of a 16x16 and of a 24x16 PNG picture.
std::string AvatarPng();
std::string PicturePng();

}  // namespace kiv::testing
