// Token definitions, used shovels, pending incoming amounts, PINs by output point and the
// per-chain token sync height.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/status.h"
#include "pin/records.h"
#include "store/database.h"
#include "vyn20/records.h"
#include "vyn20/token_writes.h"

namespace kiv::vyn20 {

void SaveVyn20Tick(TokenWrites& w, const std::vector<Vyn20DeployInfo>& definitions);
// By token id when given, else through the tick-name index (the name as given).
Result<Vyn20DeployInfo> GetVyn20TickInfo(const TokenWrites& w, const std::string& token_id,
                                         const std::string& tick_name);

void AddVyn20Shovel(TokenWrites& w, const std::vector<std::string>& shovel_ids,
                    const std::string& mint_pin_id, const std::string& token_id);
Result<std::map<std::string, Vyn20Shovel>> GetVyn20Shovel(const TokenWrites& w,
                                                          const std::vector<std::string>& ids,
                                                          const std::string& token_id);

// The stored PINs of the points "<txid>:<n>" (as ids "<txid>i<n>"), in input order; points that
// are malformed or have no PIN are skipped.
std::vector<pin::PinInscription> GetPinListByOutPutList(const store::Database& db,
                                                        const std::vector<std::string>& points);

Status SaveTransferPendingIn(TokenWrites& w, const TransferPendingIn& record);
void DeleteTransferPendingIn(TokenWrites& w, const std::string& tx_point,
                             const std::string& to_address);

// 0 when missing, empty or not a decimal integer.
int64_t GetVyn20IndexHeight(const store::Database& db, const std::string& chain);
Status SaveVyn20IndexHeight(const store::Database& db, const std::string& chain, int64_t height);

}  // namespace kiv::vyn20
