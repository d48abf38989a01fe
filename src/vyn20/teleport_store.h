// Store operations on the teleport records, each staged on the caller's batch so a teleport
// step writes its token records and its own state together.
#pragma once

#include <string>
#include <vector>

#include "common/status.h"
#include "vyn20/teleport_records.h"
#include "vyn20/token_writes.h"

namespace kiv::vyn20 {

// The record with its asset entry and, while pending, its pending entry.
void SaveVyn20Arrival(TokenWrites& w, const Vyn20Arrival& record);
Result<Vyn20Arrival> GetVyn20ArrivalByPinId(const TokenWrites& w, const std::string& pin_id);
Result<Vyn20Arrival> GetVyn20ArrivalByAssetOutpoint(const TokenWrites& w,
                                                    const std::string& outpoint);
Status UpdateVyn20ArrivalStatus(TokenWrites& w, const std::string& pin_id, int status,
                                const std::string& teleport_pin_id,
                                const std::string& teleport_chain,
                                const std::string& teleport_txid, int64_t completed_at);

void SavePendingTeleport(TokenWrites& w, const PendingTeleport& p);
Result<PendingTeleport> GetPendingTeleport(const TokenWrites& w, const std::string& coord);
void DeletePendingTeleport(TokenWrites& w, const std::string& coord);
// In key order; entries that do not decode are skipped.
Result<std::vector<PendingTeleport>> ListAllPendingTeleports(const TokenWrites& w);

void SaveVyn20Teleport(TokenWrites& w, const Vyn20Teleport& record);
bool CheckTeleportExistsByAssetOutpoint(const TokenWrites& w, const std::string& outpoint);

void SaveTeleportPendingIn(TokenWrites& w, const TeleportPendingIn& record);
void DeleteTeleportPendingIn(TokenWrites& w, const std::string& coord,
                             const std::string& to_address);

// The record, and its entry in the open index while its state is not final.
void SaveTeleportTransaction(TokenWrites& w, const TeleportTransaction& tx);
Result<TeleportTransaction> LoadTeleportTransaction(const TokenWrites& w, const std::string& id);
void DeleteTeleportTransaction(TokenWrites& w, const std::string& id);
// The transactions not in a final state, through the open index, in id order.
Result<std::vector<TeleportTransaction>> ListPendingTeleportTransactions(const TokenWrites& w);

}  // namespace kiv::vyn20
