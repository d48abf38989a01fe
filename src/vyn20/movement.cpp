/*
 * Writes the history of a movement of token outputs and rebuilds the balances it touched.
 * SaveMovementHistory takes the sender from the first spend and builds one recipient summary and
 * two JSON point arrays shared by all entries. It then writes one outgoing entry per spend and one
 * incoming entry per created record. Keys are chosen so that several tokens, or another operation,
 * at one point do not overwrite each other. MovementHistorySaved with OwnEntry lets a confirming
 * stage skip entries its unconfirmed stage wrote. CollectAccounts and RebuildBalances gather
 * (chain, address, token) keys and recompute each account.
 */
#include "vyn20/movement.h"

#include <map>

#include "common/log.h"
#include "vyn20/history.h"
#include "vyn20/keys.h"

namespace kiv::vyn20 {
namespace {

// Points appear in record order, duplicates included.
std::string PointArray(const std::vector<Vyn20Utxo>& records) {
  rapidjson::StringBuffer buf;
  json::Writer out(buf);
  out.StartArray();
  for (const Vyn20Utxo& r : records) out.String(r.TxPoint);
  out.EndArray();
  return std::string(buf.GetString(), buf.GetSize());
}

// Lists recipients other than the sender; e.g. outputs to B, C, B with sender A give "B (+2)".
// Returns an empty string when every output goes back to the sender.
std::string RecipientSummary(const std::vector<Vyn20Utxo>& created, const std::string& sender) {
  std::vector<std::string> others;
  for (const Vyn20Utxo& r : created) {
    if (r.ToAddress != sender) others.push_back(r.ToAddress);
  }
  if (others.empty()) return "";
  if (others.size() == 1) return others[0];
  return others[0] + " (+" + std::to_string(others.size() - 1) + ")";
}

// The entry's point: the record's own for the first token seen there, else with the token id.
std::string EntryPoint(std::map<std::string, std::string>& first_token, const std::string& point,
                       const std::string& token) {
  // emplace keeps the first token per point; e.g. point P with tokens t1, t1, t2 yields P, P,
  // P_t2.
  auto [it, fresh] = first_token.emplace(point, token);
  if (fresh || it->second == token) return point;
  return point + "_" + token;
}

}  // namespace

// Txid and pin id must match, and the type must fit the direction; with an empty in_type, any
// incoming type is accepted.
bool OwnEntry(const Movement& m, const Vyn20Transaction& e) {
  if (e.TxId != m.txid || e.PinId != m.pin_id) return false;
  if (e.Direction == "out") return e.TxType == m.out_type;
  return m.in_type.empty() || e.TxType == m.in_type;
}

bool MovementHistorySaved(const TokenWrites& w, const Movement& m) {
  bool seen = false;
  (void)w.ScanPrefix(keys::HistoryByTxidPrefix(m.txid), [&](std::string_view, std::string_view v) {
    auto e = w.GetRecord<Vyn20Transaction>(std::string(v));
    seen = e.ok() && OwnEntry(m, *e);
    return !seen;
  });
  return seen;
}

void SaveMovementHistory(TokenWrites& w, const Movement& m) {
  // The first spend's owner stands as sender for every created entry. With no spends it is empty,
  // so every recipient is listed.
  const std::string sender = m.spends.empty() ? std::string() : m.spends[0].ToAddress;
  const std::string summary = RecipientSummary(m.created, sender);
  const std::string spent = PointArray(m.spends);
  const std::string created = PointArray(m.created);
  auto base = [&](const Vyn20Utxo& r) {
    Vyn20Transaction e;
    e.TxId = m.txid;
    e.PinId = m.pin_id;
    e.TickId = r.Vyn20Id;
    e.Tick = r.Tick;
    e.Chain = m.chain;
    e.BlockHeight = m.height;
    e.Timestamp = m.time;
    e.SpentUtxos = spent;
    e.CreatedUtxos = created;
    e.Msg = r.Msg;
    e.Status = 1;
    return e;
  };
  std::map<std::string, std::string> first_out, first_in;
  // Another operation's entry at the point (a mint to the output a transfer's change goes to)
  // keeps its key; this one takes the point with its type after it.
  auto save = [&](Vyn20Transaction& e) {
    e.TxPoint = HistoryPointFor(w, e.TxPoint, e.TxType,
                                [&m](const Vyn20Transaction& there) { return OwnEntry(m, there); });
    SaveVyn20Transaction(w, e);
  };
  for (const Vyn20Utxo& r : m.spends) {
    Vyn20Transaction e = base(r);
    // The "_out" suffix keeps an outgoing entry from colliding with an incoming entry at the same
    // point.
    e.TxPoint = EntryPoint(first_out, r.TxPoint + "_out", r.Vyn20Id);
    e.TxType = m.out_type;
    e.Direction = "out";
    e.Address = e.FromAddress = r.ToAddress;
    e.ToAddress = summary;
    // Spends may carry either sign, so the outgoing amount is made positive.
    e.Amount = r.AmtChange.Abs();
    save(e);
  }
  for (const Vyn20Utxo& r : m.created) {
    Vyn20Transaction e = base(r);
    e.TxPoint = EntryPoint(first_in, r.TxPoint, r.Vyn20Id);
    e.TxType = m.in_type.empty() ? r.VynOption : m.in_type;
    e.Direction = "in";
    e.Address = e.ToAddress = r.ToAddress;
    e.FromAddress = sender;
    e.Amount = r.AmtChange;
    // A created record going back to the sender is marked as change.
    e.IsChange = r.ToAddress == sender;
    save(e);
  }
}

void CollectAccounts(const std::vector<Vyn20Utxo>& records, std::set<AccountKey>& out) {
  for (const Vyn20Utxo& r : records) {
    if (!r.ToAddress.empty()) out.emplace(r.Chain, r.ToAddress, r.Vyn20Id);
  }
}

Status RebuildBalances(TokenWrites& w, const std::set<AccountKey>& accounts,
                       const std::string& txid, int64_t height, int64_t time) {
  // Each account is recomputed, then read back to stamp its last update. The first failure stops
  // the loop, leaving earlier accounts staged.
  for (const auto& [chain, address, token] : accounts) {
    KIV_RETURN_IF_ERROR(RecalculateBalance(w, chain, address, token));
    auto b = GetVyn20AccountBalance(w, chain, address, token);
    if (!b.ok()) return b.status();
    b->LastUpdateTx = txid;
    b->LastUpdateHeight = height;
    b->LastUpdateTime = time;
    SaveVyn20AccountBalance(w, *b);
  }
  return Status::OK();
}

std::vector<Vyn20Utxo> SumByPointAndToken(std::vector<Vyn20Utxo> records) {
  std::vector<Vyn20Utxo> out;
  std::map<std::pair<std::string, std::string>, size_t> at;
  for (Vyn20Utxo& r : records) {
    // Maps (point, token) to the record's index in out; e.g. two records at P for t1 with 5 and 3
    // become one of 8, keeping the first record's other fields and position.
    auto [it, fresh] = at.emplace(std::make_pair(r.TxPoint, r.Vyn20Id), out.size());
    if (fresh) {
      out.push_back(std::move(r));
    } else {
      out[it->second].AmtChange += r.AmtChange;
    }
  }
  return out;
}

}  // namespace kiv::vyn20
