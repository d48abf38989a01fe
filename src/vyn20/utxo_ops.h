// Token outputs in the token store: saving (with the per-point index), reading by output point,
// updating and the "already processed" scans.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "vyn20/records.h"
#include "vyn20/token_writes.h"

namespace kiv::vyn20 {

// Stages each record under its main key, its income entries, its available entry, its
// block-created marker and its per-point entry. A record of the same token already at the
// point with the same status is added to, not replaced: two mints to one output keep both
// amounts. A confirmed record replaces a pending one of its point and token, and a pending one
// never replaces a confirmed one. Spent records are skipped.
void SaveVyn20Pin(TokenWrites& w, const std::vector<Vyn20Utxo>& records);

// The records of every token at each point (statuses 0, 1 and 2 only), in input order.
Result<std::vector<Vyn20Utxo>> GetVyn20UtxoByOutPutList(const TokenWrites& w,
                                                        const std::vector<std::string>& points,
                                                        bool mempool);
// The main record of the point.
Result<Vyn20Utxo> GetVyn20UtxoByTxPoint(const TokenWrites& w, const std::string& point,
                                        bool only_unspent);
// The record of one token at the point (the per-point entry, else a main record of that token).
Result<Vyn20Utxo> GetPointTokenUtxo(const TokenWrites& w, const std::string& point,
                                    const std::string& token_id);

// Writes the record as it is (no adding to or keeping of what the point held) with every index.
void WritePointRecord(TokenWrites& w, const Vyn20Utxo& r);
// Removes the record of its point and token with its indexes.
void DeletePointRecord(TokenWrites& w, const Vyn20Utxo& r);
// A confirmed output an unconfirmed operation consumes: until that operation's block it is
// still its owner's, and counts in the owner's balance.
bool HeldByUnconfirmed(const Vyn20Utxo& r);
// The indexes that follow a record's state, given what its point and token held before: the
// available entry leaves with `Available`, the held entry is there while the record is held by
// an unconfirmed operation, the operation index names every operation that made or consumed a
// record, the pending index holds the records of unconfirmed operations.
void StageStateIndexes(TokenWrites& w, const std::optional<Vyn20Utxo>& old, const Vyn20Utxo& r);

// The records an operation made (at "<txid>:<n>") or holds (`OperationTx` = txid), through
// the operation index.
Result<std::vector<Vyn20Utxo>> OperationRecords(const TokenWrites& w, const std::string& txid);

void UpdateVyn20Utxo(TokenWrites& w, const std::vector<Vyn20Utxo>& records, bool mempool);
void UpdateUtxosBlockHeight(TokenWrites& w, const std::vector<Vyn20Utxo>& records, int64_t height);

// The transfer records of the txid (`OperationTx` = txid, "data-transfer") at the stage: height
// -1 for the mempool; in a block, confirmed ones (height 1 or more, not pending).
Result<std::optional<Vyn20Utxo>> CheckOperationtx(const TokenWrites& w, const std::string& txid,
                                                  bool mempool);
Result<std::vector<Vyn20Utxo>> CheckOperationtxAll(const TokenWrites& w, const std::string& txid,
                                                   bool mempool);

}  // namespace kiv::vyn20
