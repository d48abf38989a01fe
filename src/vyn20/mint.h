// Mint PINs: validation against the token's definition (heights, count, pay check, shovels),
// the mint output record and its history entry and balance.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "pin/records.h"
#include "vyn20/ledger_env.h"
#include "vyn20/records.h"
#include "vyn20/token_writes.h"

namespace kiv::vyn20 {

struct MintCheck {
  std::vector<std::string> shovels;
  std::string address;  // the receiving output's address, "" when no vout was given
  int64_t vout = 0;
  Vyn20DeployInfo definition;
  Status error;  // the validation result
};

// The checks in their order. The Result's own error is a fetch to retry.
Result<MintCheck> ValidateMint(const LedgerEnv& env, const TokenWrites& w,
                               const std::string& token_id, const std::string& vout,
                               const pin::PinInscription& pin);

struct MintOutcome {
  bool decoded = false;  // false: the content does not decode, the mint leaves nothing
  Vyn20Utxo record;
  Status error;
};

// Builds the record; in a block a valid mint also stages its shovels and the raised
// `TotalMinted` into w.
Result<MintOutcome> CreateVyn20MintPin(const LedgerEnv& env, TokenWrites& w,
                                       const pin::PinInscription& pin, bool mempool);

// The history entry (and in a block the balance) of a saved mint record. `new_output` says the
// record made a new available output of its token rather than adding to one.
void ProcessMintMempool(TokenWrites& w, const Vyn20Utxo& record);
Status ProcessMintSuccess(TokenWrites& w, const Vyn20Utxo& record, bool new_output);
void ProcessMintFailure(TokenWrites& w, const Vyn20Utxo& record);

}  // namespace kiv::vyn20
