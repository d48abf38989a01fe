// What transfers and native transfers share once their records are made: the history entries
// of a movement and the rebuilt balances of every account it touched.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "vyn20/records.h"
#include "vyn20/token_writes.h"

namespace kiv::vyn20 {

struct Movement {
  std::string txid;
  std::string pin_id;
  std::string chain;
  std::string out_type;  // TxType of the outgoing entries
  std::string in_type;   // TxType of the incoming ones; empty: the record's `VynOption`
  int64_t height = 0;
  int64_t time = 0;
  std::vector<Vyn20Utxo> spends;  // the consumed outputs (amounts of either sign)
  std::vector<Vyn20Utxo> created;
};

// One outgoing entry per spend, one incoming entry per created record. Several tokens at one
// point get entries of their own: after the first, the token id is appended to the point; an
// entry of another operation at the point keeps its key, and this one's type is appended.
void SaveMovementHistory(TokenWrites& w, const Movement& m);
// An entry this movement wrote (not a mint's or deploy's of the same transaction).
bool OwnEntry(const Movement& m, const Vyn20Transaction& e);
// Whether the movement's entries are stored already (its unconfirmed stage wrote them).
bool MovementHistorySaved(const TokenWrites& w, const Movement& m);

// (chain, address, token id) of an account.
using AccountKey = std::tuple<std::string, std::string, std::string>;
// The owners of the records (their `ToAddress`), skipping records without one.
void CollectAccounts(const std::vector<Vyn20Utxo>& records, std::set<AccountKey>& out);
// Rebuilds each account from its available entries; `txid`, `height` and `time` become the
// last update of every one of them.
Status RebuildBalances(TokenWrites& w, const std::set<AccountKey>& accounts,
                       const std::string& txid, int64_t height, int64_t time);

// Records of the same point and token made by one operation, summed into the first of them.
std::vector<Vyn20Utxo> SumByPointAndToken(std::vector<Vyn20Utxo> records);

}  // namespace kiv::vyn20
