// Deploy PINs: validation, the token definition, the deploy and premine outputs.
#pragma once

#include <optional>
#include <string>

#include "common/status.h"
#include "pin/records.h"
#include "vyn20/ledger_env.h"
#include "vyn20/records.h"
#include "vyn20/token_writes.h"

namespace kiv::vyn20 {

struct DeployOutcome {
  std::optional<Vyn20Utxo> deploy;   // the deploy output record
  std::optional<Vyn20Utxo> premine;  // the premine output record
  Vyn20DeployInfo definition;
  Status error;  // the validation result; its text is the message
};

struct PremineTarget {
  std::string address;  // empty: no premine output
  uint64_t value = 0;
};

// The checks in their order; a failed check is the outcome's error. The Result's own error is
// a chain fetch to retry.
Result<PremineTarget> ValidateDeploy(const LedgerEnv& env, const TokenWrites& w,
                                     const std::string& content, const pin::PinInscription& pin,
                                     Status* failure);
Result<DeployOutcome> CreateVyn20DeployPin(const LedgerEnv& env, const TokenWrites& w,
                                           const pin::PinInscription& pin);
// Stages the definition, the records and the premine's balance into w; false when the deploy
// yields nothing. The Result's error is a chain fetch to retry.
Result<bool> deployHandle(const LedgerEnv& env, TokenWrites& w, const pin::PinInscription& pin);

// The PIN's content as text.
std::string ContentText(const pin::PinInscription& pin);

}  // namespace kiv::vyn20
