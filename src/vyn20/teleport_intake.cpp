/*
 * Decodes a transfer PIN's content into items, hands each item typed "teleport" to
 * ProcessTeleportV2, and finds the token output such a transfer spends among the inputs of its
 * chain transaction. Content that fails to decode and items that fail for a non-retryable reason
 * are logged and then passed over. Only a retryable error reaches the caller, and it stops the
 * remaining items of this PIN. The source search takes the first input whose token output has the
 * wanted tick id and amount, then requires that output to belong to the PIN's address.
 */
#include "vyn20/teleport_intake.h"

#include "adapter/bitcoin/ownership.h"
#include "common/log.h"
#include "vyn20/deploy.h"
#include "vyn20/payload.h"
#include "vyn20/teleport.h"
#include "vyn20/utxo_ops.h"

namespace kiv::vyn20 {
namespace {

constexpr char kTeleportType[] = "teleport";

// True when at least one decoded item has type "teleport"; an empty list gives false.
bool AnyTeleport(const std::vector<Vyn20TeleportTransferData>& items) {
  for (const auto& item : items)
    if (item.Type == kTeleportType) return true;
  return false;
}

}  // namespace

bool isTeleportTransfer(const pin::PinInscription& pin) {
  // Content that fails to decode counts as not a teleport transfer, not as an error.
  auto items = DecodeTeleportItems(ContentText(pin));
  return items.ok() && AnyTeleport(*items);
}

Status processTeleportTransfer(const LedgerEnv& env, TokenWrites& w, const pin::PinInscription& pin,
                               bool mempool) {
  log::Printf("[Teleport] \xF0\x9F\x94\x84 processTeleportTransfer called: pinId=%s, txId=%s, "
              "isMempool=%s",
              pin.Id.c_str(), pin.GenesisTransaction.c_str(), mempool ? "true" : "false");
  auto items = DecodeTeleportItems(ContentText(pin));
  if (!items.ok()) {
    log::Printf("[Teleport] \xE2\x9D\x8C JSON parse failed: %s", items.status().message().c_str());
    // Undecodable content is logged and returned as OK, so processing goes on without this PIN.
    return Status::OK();
  }
  for (const Vyn20TeleportTransferData& item : *items) {
    if (item.Type != kTeleportType) continue;
    Status s = ProcessTeleportV2(env, w, pin, item, mempool);
    if (s.ok()) continue;
    // A retryable error returns at once, so later items of this PIN wait for the retry; any other
    // failure is logged and the next item runs.
    if (IsRetryable(s)) return s;
    log::Printf("[TeleportV2] \xE2\x9D\x8C Processing failed: %s", s.message().c_str());
  }
  return Status::OK();
}

Result<Vyn20Utxo> findTeleportSourceUtxo(const LedgerEnv& env, const TokenWrites& w,
                                         const pin::PinInscription& pin,
                                         const std::string& tick_id, const Decimal& amount) {
  log::Printf("[TeleportV2] \xF0\x9F\x94\x8D Finding source UTXO: txId=%s, tickId=%s, amount=%s, "
              "sender=%s",
              pin.GenesisTransaction.c_str(), tick_id.c_str(), amount.String().c_str(),
              pin.Address.c_str());
  auto tx = env.get_tx(pin.ChainName, pin.GenesisTransaction);
  if (!tx.ok()) {
    // A retryable fetch error is returned as it came; any other error is wrapped with context.
    if (IsRetryable(tx.status())) return tx.status();
    return tx.status().Wrap("get transaction error");
  }
  // Collects every token output met on the inputs, matching or not, only for the count in the
  // failure log.
  std::vector<Vyn20Utxo> seen;
  for (const auto& in : tx->inputs()) {
    const std::string point = adapter::OutPointText(in.prevout);
    auto r = GetPointTokenUtxo(w, point, tick_id);
    if (!r.ok()) {
      // Another token at the point is no match either; only its absence is "not found".
      auto other = GetVyn20UtxoByTxPoint(w, point, false);
      if (other.ok()) seen.push_back(*other);
      continue;
    }
    seen.push_back(*r);
    // A match needs the same tick id and an amount equal to the absolute AmtChange: an output with
    // AmtChange -5 matches amount 5.
    if (r->Vyn20Id != tick_id || r->AmtChange.Abs() != amount) continue;
    // A matching output owned by another address ends the search with an error; later inputs are
    // not tried.
    if (r->ToAddress != pin.Address) {
      log::Printf("[TeleportV2] \xE2\x9D\x8C Authorization failed: UTXO owner=%s, sender=%s",
                  r->ToAddress.c_str(), pin.Address.c_str());
      return Status::Error("not authorized to spend UTXO " + point + ": owner is " +
                           r->ToAddress + ", sender is " + pin.Address);
    }
    log::Printf("[TeleportV2] \xF0\x9F\x8E\xAF Selected source UTXO: %s (status=%d)",
                point.c_str(), r->Status);
    return r;
  }
  log::Printf("[TeleportV2] \xE2\x9D\x8C No matching UTXO found. Summary: found %zu VYN20 UTXOs, "
              "need tickId=%s amount=%s",
              seen.size(), tick_id.c_str(), amount.String().c_str());
  return Status::Error("no matching VYN20 UTXO found in transaction inputs for tickId " + tick_id +
                       ", amount " + amount.String());
}

}  // namespace kiv::vyn20
