// Native transfers: token outputs spent by transactions that carry no transfer of their own
// pass, per token, to the spending transaction's output 0. Also the two repairs of pending
// spends: reverting an unconfirmed operation that a block overruled, and confirming the pending
// spends of an operation whose output 0 has reached a block.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/status.h"
#include "store/kv.h"
#include "vyn20/ledger_env.h"
#include "vyn20/records.h"
#include "vyn20/token_writes.h"

namespace kiv::vyn20 {

// One pass over the token outputs at the block's spent points. The first passes leave the
// block's transfer transactions to the transfers and revert the pending spends of unconfirmed
// operations the block does not confirm; the sweep (`every_tx`) moves whatever is still
// available at a spent point, whichever transaction spent it. Each native transfer is one
// batch.
Status handleNativTransfer(const LedgerEnv& env, const std::string& chain, int64_t height,
                           const std::set<std::string>& transfer_txids,
                           const std::vector<std::string>& spent_points, bool every_tx);

// Reverts the unconfirmed operations holding these pending outputs: their inputs become
// available again (amounts as the outputs carry them), their own unconfirmed outputs and
// pending incoming amounts go, an operation that had consumed one of those outputs is reverted
// in turn, and their history entries are marked failed (-1).
Status CleanMempoolNativeTransfer(TokenWrites& w, const std::vector<Vyn20Utxo>& outputs);

// Confirms the pending spends of the chain's operations whose output 0 carries a confirmed
// token output; returns how many were confirmed. Reads only the pending index.
Result<int> FixPendingUtxoStatus(store::KvStore& vyn, const std::string& chain);

}  // namespace kiv::vyn20
