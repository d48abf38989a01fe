// The teleport state machine: a teleport transfer moves one whole token output to the output an
// arrival on another chain names, in six stored steps (lock the source, verify the arrival,
// spend the source, create the target, verify both, finalize). Each step is committed with the
// transaction's new state in one batch, so a restart resumes exactly where the last commit left
// it, and a step run again accepts the effect it had itself made.
#pragma once

#include <string>

#include "common/status.h"
#include "pin/records.h"
#include "vyn20/ledger_env.h"
#include "vyn20/teleport_records.h"
#include "vyn20/token_writes.h"

namespace kiv::vyn20 {

// The texts of the errors that mean "not yet", not "failed": the transaction is not marked.
inline constexpr char kWaitingForArrival[] = "waiting for arrival";

bool IsWaitingForArrival(const Status& s);

// Runs (or resumes) the teleport of one item of the transfer PIN. Commits as it goes.
Status ProcessTeleportV2(const LedgerEnv& env, TokenWrites& w, const pin::PinInscription& pin,
                         const Vyn20TeleportTransferData& item, bool mempool);

// The open transactions whose last attempt failed run again, with back-off, on their transfer
// PIN as the store now holds it.
Status RetryStuckTeleports(const LedgerEnv& env, TokenWrites& w);

// The open transactions of the coord run again: their arrival has just been confirmed.
Status ResumeTeleportsOfCoord(const LedgerEnv& env, TokenWrites& w, const std::string& coord);

// The stored transfer PIN (reloaded so a confirmation since is seen), else the given copy.
pin::PinInscription ReloadPin(const LedgerEnv& env, const pin::PinInscription& copy);

}  // namespace kiv::vyn20
