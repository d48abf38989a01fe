// Arrival PINs ("/ft/vyn20/arrival"): the target-chain half of a teleport. They are checked
// against the token outputs this node knows, recorded, and paired with teleport transfers that
// came first and wait in the pending queue.
#pragma once

#include <string>

#include "common/status.h"
#include "pin/records.h"
#include "vyn20/ledger_env.h"
#include "vyn20/records.h"
#include "vyn20/teleport_records.h"
#include "vyn20/token_writes.h"

namespace kiv::vyn20 {

// A content or consistency error ends in an invalid arrival record; the error is a storage
// failure or a chain fetch to retry with the whole block.
Status arrivalHandle(const LedgerEnv& env, TokenWrites& w, const pin::PinInscription& pin);

// The address of output `index` of the chain's transaction. When the node no longer finds
// the transaction, the block at `height` (above 0) is searched for it. A node that did not
// answer is the error as it came, for the caller to run the block again.
Result<std::string> getAddressFromOutputWithHeight(const LedgerEnv& env, const std::string& chain,
                                                   const std::string& txid, int64_t index,
                                                   int64_t height);

// Runs the transfer waiting for this arrival, if any; the entry stays when that fails.
Status processPendingTeleportForArrival(const LedgerEnv& env, TokenWrites& w,
                                        const Vyn20Arrival& arrival);

// The queue's periodic pass: expired entries leave (an unconfirmed transfer's lock with them),
// entries whose arrival is recorded run again at most once a minute.
Status RetryPendingTeleports(const LedgerEnv& env, TokenWrites& w);

}  // namespace kiv::vyn20
