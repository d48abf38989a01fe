/*
 * Builds each key of the token store, and the token sync-height key of the meta store, by joining
 * a fixed text prefix with the given parts, separated by underscores. Most keys have a matching
 * prefix function that ends in the separator, so scanning one address or token id does not also
 * match ids that only begin with it. The height and time parts of the history keys are zero-padded
 * to one width, so key order follows block order and unconfirmed entries come last.
 */
#include "vyn20/keys.h"

#include "common/log.h"

namespace kiv::vyn20::keys {
namespace {

// Sums the lengths of the parts first, so the result is allocated once before the appends.
std::string Cat(std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (auto p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (auto p : parts) out.append(p);
  return out;
}

// Zero-pads to twelve digits, so for values from 0 to 999999999999 text order equals numeric
// order: 840000 becomes 000000840000, which sorts before 000001000000.
std::string Padded(int64_t v) {
  return log::Format("%012lld", static_cast<long long>(v));
}

}  // namespace

std::string Utxo(std::string_view p) {
  return Cat({"vyn20_utxo_", p});
}
std::string Income(std::string_view a, std::string_view id, std::string_view p) {
  return Cat({"vyn20_in_", a, "_", id, "_", p});
}
std::string IncomePrefix(std::string_view a, std::string_view id) {
  return Cat({"vyn20_in_", a, "_", id, "_"});
}
std::string Available(std::string_view c, std::string_view a, std::string_view id,
                      std::string_view p) {
  return Cat({"available_utxo_", c, "_", a, "_", id, "_", p});
}
std::string AvailablePrefix(std::string_view c, std::string_view a, std::string_view id) {
  // With no id the prefix ends after the address and covers every token of that address. With an
  // id, the trailing separator keeps id ab from matching the keys of id abc.
  if (id.empty()) return Cat({"available_utxo_", c, "_", a, "_"});
  return Cat({"available_utxo_", c, "_", a, "_", id, "_"});
}
std::string Held(std::string_view c, std::string_view a, std::string_view id, std::string_view p) {
  return Cat({"vyn20_held_", c, "_", a, "_", id, "_", p});
}
std::string HeldPrefix(std::string_view c, std::string_view a, std::string_view id) {
  return Cat({"vyn20_held_", c, "_", a, "_", id, "_"});
}
std::string BlockCreated(std::string_view c, int64_t h, std::string_view p) {
  return Cat({"block_created_", c, "_", std::to_string(h), "_", p});
}
std::string BlockSpent(std::string_view c, int64_t h, std::string_view p) {
  return Cat({"block_spent_", c, "_", std::to_string(h), "_", p});
}
std::string PointToken(std::string_view p, std::string_view id) {
  return Cat({"vyn20_pt_", p, "_", id});
}
std::string PointTokenPrefix(std::string_view p) {
  return Cat({"vyn20_pt_", p, "_"});
}
std::string Tick(std::string_view id) {
  return Cat({"vyn20_tick_", id});
}
std::string TickName(std::string_view t) {
  return Cat({"vyn20_tick_name_", t});
}
std::string Shovel(std::string_view id, std::string_view pin) {
  return Cat({"vyn20_shovel_", id, "_", pin});
}
std::string Balance(std::string_view c, std::string_view a, std::string_view id) {
  return Cat({"balance_", c, "_", a, "_", id});
}
std::string History(std::string_view p) {
  return Cat({"tx_", p});
}
std::string HeightText(int64_t h) {
  // The -1 of unconfirmed entries becomes twelve nines, which sorts after every padded height, so
  // a scan in key order meets confirmed history before unconfirmed history.
  return h == -1 ? std::string("999999999999") : Padded(h);
}
std::string TimeText(int64_t t) {
  return Padded(t);
}
std::string HistoryByTick(std::string_view id, int64_t h, int64_t t, std::string_view p) {
  return Cat({"tx_tick_", id, "_", HeightText(h), "_", TimeText(t), "_", p});
}
std::string HistoryByTickPrefix(std::string_view id) {
  return Cat({"tx_tick_", id, "_"});
}
std::string HistoryByAddress(std::string_view a, std::string_view id, int64_t h, int64_t t,
                             std::string_view p) {
  return Cat({"tx_addr_", a, "_", id, "_", HeightText(h), "_", TimeText(t), "_", p});
}
std::string HistoryByAddressPrefix(std::string_view a, std::string_view id) {
  // An empty id widens the scan to the address's history across all its tokens.
  if (id.empty()) return Cat({"tx_addr_", a, "_"});
  return Cat({"tx_addr_", a, "_", id, "_"});
}
std::string HistoryByTxid(std::string_view txid, std::string_view p) {
  return Cat({"tx_txid_", txid, "_", p});
}
std::string HistoryByTxidPrefix(std::string_view txid) {
  return Cat({"tx_txid_", txid, "_"});
}
std::string PendingIn(std::string_view p) {
  return Cat({"transfer_pending_in_", p});
}
std::string PendingInByAddress(std::string_view a, std::string_view p) {
  return Cat({"transfer_pending_in_addr_", a, "_", p});
}
std::string PendingInByAddressPrefix(std::string_view a) {
  return Cat({"transfer_pending_in_addr_", a, "_"});
}
std::string Applied(std::string_view pin) {
  return Cat({"vyn20_done_", pin});
}
std::string Operation(std::string_view op, std::string_view p) {
  return Cat({"vyn20_op_", op, "_", p});
}
std::string OperationPrefix(std::string_view op) {
  return Cat({"vyn20_op_", op, "_"});
}
std::string Pending(std::string_view c, std::string_view op, std::string_view p) {
  return Cat({"vyn20_pend_", c, "_", op, "_", p});
}
std::string PendingPrefix(std::string_view c) {
  return Cat({"vyn20_pend_", c, "_"});
}
std::string SyncHeight(std::string_view c) {
  // Unlike the other keys, the chain comes first here, followed by a fixed suffix.
  return Cat({c, "_vyn20_sync_height"});
}

}  // namespace kiv::vyn20::keys
