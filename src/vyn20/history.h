// History entries with their indexes by token, account and transaction, balance snapshots,
// spend marking, the balance rebuild and the definition counters.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/decimal.h"
#include "common/status.h"
#include "vyn20/records.h"
#include "vyn20/token_writes.h"

namespace kiv::vyn20 {

void SaveVyn20Transaction(TokenWrites& w, const Vyn20Transaction& entry);
// The point a history entry goes under: `point` while "tx_<point>" is free or holds an entry
// `own` accepts, else "<point>_<kind>". One transaction can credit one output through two
// operations (a mint and a transfer's change); each keeps its entry.
std::string HistoryPointFor(const TokenWrites& w, const std::string& point,
                            const std::string& kind,
                            const std::function<bool(const Vyn20Transaction&)>& own);
Status UpdateVyn20TransactionBlockHeight(TokenWrites& w, const std::string& txid, int64_t height);
Status cleanMempoolTransactionIndexes(TokenWrites& w, const std::string& tx_point,
                                      const std::string& address, const std::string& tick_id);
void updateTransactionFromMempoolToBlock(TokenWrites& w, const Vyn20Transaction& entry);

// Marks the token's record at the point spent (per point and token, so the other tokens of the
// point keep theirs). With an operation, the spent record names it as its consumer and holds
// the amount the output carried.
Status MarkUtxoAsSpent(TokenWrites& w, const std::string& tx_point, const std::string& owner,
                       const std::string& token_id, const std::string& chain, int64_t height,
                       const std::string& operation_tx = {});
// Rebuilds the snapshot of (chain, address, token) from that account's available entries of
// that token on that chain and its outputs that unconfirmed operations hold.
Status RecalculateBalance(TokenWrites& w, const std::string& chain, const std::string& address,
                          const std::string& token_id);

Result<Vyn20AccountBalance> GetVyn20AccountBalance(const TokenWrites& w, const std::string& chain,
                                                   const std::string& address,
                                                   const std::string& token_id);
void SaveVyn20AccountBalance(TokenWrites& w, const Vyn20AccountBalance& record);
struct BalanceChange {
  Decimal balance, pending_out, pending_in;
  int utxo_count = 0;
  std::string last_tx;
  int64_t last_height = 0;
  int64_t last_time = 0;
};
Status UpdateVyn20AccountBalance(TokenWrites& w, const std::string& chain,
                                 const std::string& address, const std::string& token_id,
                                 const std::string& tick, const BalanceChange& change);

Status UpdateVyn20TickInfo(TokenWrites& w, const std::string& token_id, uint64_t total_minted);
Status UpdateVyn20TickHolder(TokenWrites& w, const std::string& token_id, uint64_t n);

}  // namespace kiv::vyn20
