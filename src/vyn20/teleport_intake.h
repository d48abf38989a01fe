// Transfer PINs with "teleport" items: recognising them, handing each item to the state
// machine, and finding the token output a teleport transfer spends.
#pragma once

#include <string>

#include "common/decimal.h"
#include "common/status.h"
#include "pin/records.h"
#include "vyn20/ledger_env.h"
#include "vyn20/records.h"
#include "vyn20/token_writes.h"

namespace kiv::vyn20 {

bool isTeleportTransfer(const pin::PinInscription& pin);

// Every teleport item of the PIN, in content order; an item's failure is logged and the next
// one follows. The error is only a chain fetch to retry with the whole block.
Status processTeleportTransfer(const LedgerEnv& env, TokenWrites& w, const pin::PinInscription& pin,
                               bool mempool);

// The first input of the transfer that carries the token and amount; it must belong to the
// transfer PIN's address.
Result<Vyn20Utxo> findTeleportSourceUtxo(const LedgerEnv& env, const TokenWrites& w,
                                         const pin::PinInscription& pin,
                                         const std::string& tick_id, const Decimal& amount);

}  // namespace kiv::vyn20
