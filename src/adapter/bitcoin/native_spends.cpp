/*
 * Lists the transactions that spend any token-carrying outpoint, with all their spent outpoints,
 * the id from the naming rule and output 0's address as receiver.
 */
#include "adapter/bitcoin/native_spends.h"

namespace kiv::adapter {

std::vector<NativeSpend> FindNativeSpends(const std::vector<const chain::Transaction*>& txs,
                                          int64_t time,
                                          const std::unordered_set<std::string>& token_points,
                                          const SpendNamer& name, const AddressRule& address) {
  std::vector<NativeSpend> spends;
  // With no token outpoints nothing can match, so no inputs are read.
  if (token_points.empty()) return spends;
  for (const chain::Transaction* tx : txs) {
    NativeSpend s;
    bool touches_tokens = false;
    s.spent_points.reserve(tx->inputs().size());
    for (const auto& in : tx->inputs()) {
      s.spent_points.push_back(OutPointText(in.prevout));
      touches_tokens = touches_tokens || token_points.count(s.spent_points.back()) > 0;
    }
    if (!touches_tokens) continue;
    std::optional<std::string> txid = name(*tx);
    if (!txid) continue;
    s.txid = std::move(*txid);
    // A transaction without outputs keeps an empty receiver.
    if (!tx->outputs().empty()) s.receiver = address(tx->outputs()[0].script);
    s.time = time;
    spends.push_back(std::move(s));
  }
  return spends;
}

}  // namespace kiv::adapter
