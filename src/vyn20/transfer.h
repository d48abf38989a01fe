// Transfer PINs: validation against their transaction, the records they make (outputs, change,
// or a refund of everything the inputs carried), and how those are applied unconfirmed and in
// a block.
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

struct TransferPlan {
  std::vector<Vyn20Utxo> inputs;   // token records at the transaction's inputs, input order
  std::vector<Vyn20Utxo> created;  // outputs and change, or the refund records
  std::string message;             // why the tokens were refunded; empty for a valid transfer
};

// The transfer's records. Nothing: it makes none (no output has an address, no input carries
// tokens, the transaction is unknown to the node). The Result's error is a fetch to retry.
Result<std::optional<TransferPlan>> CreateVyn20TransferUtxo(const LedgerEnv& env,
                                                            const TokenWrites& w,
                                                            const pin::PinInscription& pin,
                                                            bool mempool);

// Unconfirmed: the inputs become pending spends of the transfer, the new records pending
// outputs, with history entries at height -1 and pending incoming amounts. No balance changes:
// the inputs are still their owners' until the block.
Status ApplyMempoolTransfer(TokenWrites& w, const pin::PinInscription& pin,
                            const TransferPlan& plan);
// In its block: the transfer's unconfirmed records give way, its inputs are spent, its outputs
// are available, its history moves to (or is written at) the block, and the balances of every
// account involved are rebuilt.
Status ApplyBlockTransfer(TokenWrites& w, const pin::PinInscription& pin, const TransferPlan& plan);

// The plan's records that did not pass validation where they were made (an input token output
// whose own record is unverified), as the transfer would write them: spends of the input with
// the amount negated, pending unconfirmed or spent in a block. Empty for a sound plan.
std::vector<Vyn20Utxo> UnverifiedRecords(const pin::PinInscription& pin, const TransferPlan& plan,
                                         bool mempool);
// A failed history entry (status -1) for each unverified record. The transfer applies nothing
// else: it is tried again in the block's next pass, and in a block the inputs it left move by
// the plain-spend rule.
Status ProcessTransferFailure(TokenWrites& w, const std::vector<Vyn20Utxo>& records);

}  // namespace kiv::vyn20
