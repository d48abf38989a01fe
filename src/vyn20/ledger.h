// The token ledger's entry: per block or per unconfirmed PIN, the token PINs in their fixed
// order through deploy and mint processing, under one ledger-wide lock, and the per-chain token
// sync height with its lag rule.
//
// Each operation's writes go to the token store in one batch together with a marker of the
// operation ("vyn20_done_<pinId>"), so a block run again after a crash, or after a chain fetch
// failed, skips what it applied before and redoes only the rest.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/status.h"
#include "pin/records.h"
#include "store/database.h"
#include "vyn20/ledger_env.h"

namespace kiv::vyn20 {

inline constexpr char kDeployPath[] = "/ft/vyn20/deploy";
inline constexpr char kMintPath[] = "/ft/vyn20/mint";
inline constexpr char kTransferPath[] = "/ft/vyn20/transfer";
inline constexpr char kArrivalPath[] = "/ft/vyn20/arrival";

class Ledger {
 public:
  explicit Ledger(LedgerEnv env) : env_(WithDefaults(std::move(env))) {}

  // A block of a chain. An error is a chain fetch that failed in a way asking again can mend:
  // the token sync height is then not advanced and the block must be handed over again.
  Status handleVyn20(const std::string& chain, int64_t height, const store::PinList& pins,
                     const std::vector<std::string>& spent_outpoints);
  // One unconfirmed PIN whose path begins with "/ft/vyn20/".
  Status handleMempoolVyn20(const pin::PinInscription& pin);

  Status Vyn20Handle(const std::string& chain, int64_t height, const store::PinList& pins,
                     const std::set<std::string>& transfer_txids,
                     const std::vector<std::string>& spent_outpoints, bool mempool);

  // Confirms pending spends whose operation reached a block (start-up and after each block).
  Result<int> FixPendingUtxoStatus(const std::string& chain);

  const LedgerEnv& env() const { return env_; }

 private:
  // Settled: false when the transfer's records include unverified ones, which fail it for now.
  Result<bool> RunTransfer(const pin::PinInscription& pin, bool mempool);
  Status RunNativeTransfers(const std::string& chain, int64_t height,
                            const std::set<std::string>& transfer_txids,
                            const std::vector<std::string>& spent_outpoints, bool every_tx);
  Status RunDeploy(const pin::PinInscription& pin);
  Status RunMint(const pin::PinInscription& pin, bool mempool);
  Status RunArrival(const pin::PinInscription& pin);
  Status RunTeleportRetries();

  LedgerEnv env_;
  std::mutex mu_;  // one Vyn20Handle at a time, block or mempool
};

}  // namespace kiv::vyn20
