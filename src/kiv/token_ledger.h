// The token ledger in the block loop: its block step, the token-only block run, and its
// entry for unconfirmed token PINs.
#pragma once

#include "common/status.h"
#include "kiv/runtime.h"
#include "pin/records.h"
#include "vyn20/ledger.h"

namespace kiv::indexer {

// Creates the ledger over the runtime's stores and chains and registers `handleVyn20` and
// `doVyn20OnlyRun` in its block hooks. Call after InitRuntime. Returns the ledger (alive for
// the process).
vyn20::Ledger& InstallTokenLedger(Runtime& runtime);

// The mempool's entry for a token PIN; does nothing before InstallTokenLedger.
Status handleMempoolVyn20(const pin::PinInscription& pin);

}  // namespace kiv::indexer
