// Key layouts of the token store, and the meta-store key of the token sync height.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::vyn20::keys {

std::string Utxo(std::string_view tx_point);  // "vyn20_utxo_<txPoint>"
std::string Income(std::string_view address, std::string_view token_id,
                   std::string_view tx_point);  // "vyn20_in_<address>_<id>_<txPoint>"
std::string IncomePrefix(std::string_view address, std::string_view token_id);
std::string Available(std::string_view chain, std::string_view address, std::string_view token_id,
                      std::string_view tx_point);
std::string AvailablePrefix(std::string_view chain, std::string_view address,
                            std::string_view token_id = {});
// The account's outputs an unconfirmed operation holds as its inputs:
// "vyn20_held_<chain>_<address>_<id>_<txPoint>" (the record's JSON), there while the output,
// itself confirmed, is `MempoolPending`. They are still the owner's until that operation's block.
std::string Held(std::string_view chain, std::string_view address, std::string_view token_id,
                 std::string_view tx_point);
std::string HeldPrefix(std::string_view chain, std::string_view address,
                       std::string_view token_id);
std::string BlockCreated(std::string_view chain, int64_t height, std::string_view tx_point);
std::string BlockSpent(std::string_view chain, int64_t height, std::string_view tx_point);
// Every token's record at one output point: "vyn20_pt_<txPoint>_<id>". The main record keeps
// only the last one written; spending a point must find them all.
std::string PointToken(std::string_view tx_point, std::string_view token_id);
std::string PointTokenPrefix(std::string_view tx_point);
std::string Tick(std::string_view token_id);  // "vyn20_tick_<id>"
std::string TickName(std::string_view tick);  // "vyn20_tick_name_<TICK>"
std::string Shovel(std::string_view token_id, std::string_view pin_id);
std::string Balance(std::string_view chain, std::string_view address, std::string_view token_id);
std::string History(std::string_view tx_point);  // "tx_<txPoint>"
// H of the history indexes: twelve nines unconfirmed, else the height zero-padded to 12.
std::string HeightText(int64_t height);
std::string TimeText(int64_t timestamp);
std::string HistoryByTick(std::string_view token_id, int64_t height, int64_t timestamp,
                          std::string_view tx_point);
std::string HistoryByTickPrefix(std::string_view token_id);
std::string HistoryByAddress(std::string_view address, std::string_view token_id, int64_t height,
                             int64_t timestamp, std::string_view tx_point);
std::string HistoryByAddressPrefix(std::string_view address, std::string_view token_id = {});
std::string HistoryByTxid(std::string_view txid, std::string_view tx_point);
std::string HistoryByTxidPrefix(std::string_view txid);
std::string PendingIn(std::string_view tx_point);
std::string PendingInByAddress(std::string_view to_address, std::string_view tx_point);
std::string PendingInByAddressPrefix(std::string_view to_address);
// What a block operation has applied: "vyn20_done_<pinId>" holds the height it was applied at
// ("-1" for the mempool stage). Written in the operation's own batch, so a block run again after
// a crash recognises its earlier effect.
std::string Applied(std::string_view pin_id);
// The output points an operation made or consumed: "vyn20_op_<opTx>_<txPoint>" ("1"). The
// records at a point say which operation touched them last, so readers check `OperationTx`.
std::string Operation(std::string_view op_tx, std::string_view tx_point);
std::string OperationPrefix(std::string_view op_tx);
// The points whose records an unconfirmed operation holds pending:
// "vyn20_pend_<chain>_<opTx>_<txPoint>" ("1"), there while the record is `MempoolPending`.
std::string Pending(std::string_view chain, std::string_view op_tx, std::string_view tx_point);
std::string PendingPrefix(std::string_view chain);

// Meta store.
std::string SyncHeight(std::string_view chain);  // "<chain>_vyn20_sync_height"

}  // namespace kiv::vyn20::keys
