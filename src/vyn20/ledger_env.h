// What the ledger reads besides its own store: the PIN stores, chain transactions, each
// chain's network name and token start height.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "adapter/chain_objects.h"
#include "adapter/indexer.h"

#include "chain/transaction.h"
#include "common/status.h"
#include "pin/records.h"
#include "store/database.h"

namespace kiv::vyn20 {

struct LedgerEnv {
  store::Database* db = nullptr;
  // A transaction of a chain by txid. The default asks the chain's adapter (through the
  // Dogecoin block cache).
  std::function<Result<chain::Transaction>(const std::string& chain, const std::string& txid)>
      get_tx;
  // The chain's block at a height, in the chain's own form: where the transaction lookup no
  // longer finds an arrival's transaction, its block still holds it. The default asks the
  // chain's adapter.
  std::function<Result<adapter::ChainBlock>(const std::string& chain, int64_t height)> get_block;
  // "mainnet", "testnet" or "regtest"; the default is "mainnet".
  std::function<std::string(const std::string& chain)> network;
  // The chain's `vyn20Height`; nothing for a chain the ledger does not know. The default reads
  // the configuration.
  std::function<std::optional<int64_t>(const std::string& chain)> start_height;
  // The transactions of the block just loaded for the chain that spend any of `points`:
  // without `every_tx` those the chain counts as plain spends, leaving out the transfer
  // transactions; with it every one. Empty (no native transfers) when unset.
  std::function<std::vector<adapter::NativeSpend>(
      const std::string& chain, int64_t height, const std::unordered_set<std::string>& points,
      const std::set<std::string>& transfer_txids, bool every_tx)>
      native_spends;
  // Unix seconds for the teleport's lock, retry and expiry times; the wall clock by default.
  std::function<int64_t()> now;
  // This process's holder text of teleport locks ("<pid>_<start time>").
  std::string lock_holder;
  // A stored PIN by id, confirmed or unconfirmed; the default reads the PIN stores.
  std::function<Result<pin::PinInscription>(const std::string& pin_id)> load_pin;
};

// The env with its defaults filled in where a member is empty.
LedgerEnv WithDefaults(LedgerEnv env);

// The address text of output n: the standard class of its script under the chain's network,
// "" for null data, non-standard scripts and scripts without an address.
std::string outputAddress(const LedgerEnv& env, const std::string& chain,
                          const chain::Transaction& tx, size_t n);

// A fetch that failed in a way asking again can mend: the ledger stops the block for a retry
// rather than record the failure as the operation's result.
bool IsRetryable(const Status& s);

}  // namespace kiv::vyn20
