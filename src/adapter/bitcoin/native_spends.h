// Plain spends of token-carrying outputs, for the token ledger: the part every chain's indexer
// shares, with the chain's own naming and address rules passed in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "adapter/bitcoin/ownership.h"
#include "adapter/indexer.h"
#include "chain/transaction.h"

namespace kiv::adapter {

// The id a spend is recorded under, or nothing to leave the transaction out.
using SpendNamer = std::function<std::optional<std::string>(const chain::Transaction& tx)>;

// Every transaction of txs with an input in token_points that `name` names, in order, with the
// address of its output 0 as the receiver.
std::vector<NativeSpend> FindNativeSpends(const std::vector<const chain::Transaction*>& txs,
                                          int64_t time,
                                          const std::unordered_set<std::string>& token_points,
                                          const SpendNamer& name, const AddressRule& address);

}  // namespace kiv::adapter
