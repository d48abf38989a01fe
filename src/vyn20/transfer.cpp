/*
 * Decides how a token transfer inscription moves token amounts and stages the result.
 * CreateVyn20TransferUtxo reads the transaction, gathers the token outputs its inputs spend and
 * validates the transfer items. It then builds a TransferPlan with one record per item plus change
 * per token; when validation fails it builds, where possible, a refund of all input amounts to the
 * first output with an address. ApplyMempoolTransfer stages the plan as unconfirmed, marking
 * inputs pending and adding pending incoming entries. ApplyBlockTransfer later replaces those
 * unconfirmed records with confirmed ones, spends the inputs and rebuilds the affected balances.
 */
#include "vyn20/transfer.h"

#include <map>
#include <set>

#include "adapter/bitcoin/ownership.h"
#include "chain/classify.h"
#include "common/log.h"
#include "common/strings.h"
#include "vyn20/deploy.h"
#include "vyn20/history.h"
#include "vyn20/keys.h"
#include "vyn20/movement.h"
#include "vyn20/payload.h"
#include "vyn20/tick_ops.h"
#include "vyn20/utxo_ops.h"

namespace kiv::vyn20 {
namespace {

// Recorded as the receiver of an item whose output has no address.
constexpr char kNoAddress[] = "nonexistent";

struct TxView {
  std::vector<std::string> addresses;  // per output; "" without one
  std::vector<uint64_t> values;
  // Index of the first output with an address, or -1 when none has one; refunds and change go to
  // that output.
  int64_t first_address = -1;
  std::vector<std::string> input_points;
};

TxView View(const LedgerEnv& env, const std::string& chain, const chain::Transaction& tx) {
  TxView v;
  for (size_t n = 0; n < tx.outputs().size(); ++n) {
    v.addresses.push_back(outputAddress(env, chain, tx, n));
    v.values.push_back(static_cast<uint64_t>(tx.outputs()[n].value));
    if (v.first_address < 0 && !v.addresses.back().empty())
      v.first_address = static_cast<int64_t>(n);
  }
  for (const auto& in : tx.inputs()) v.input_points.push_back(adapter::OutPointText(in.prevout));
  return v;
}

// The characters written after the point, or the value's own decimal places when an exponent
// moves the point further ("1e-5" has five): an exponent must not slip past the token's decimals.
size_t FractionDigits(const std::string& amount, const Decimal& value) {
  const size_t dot = amount.find('.');
  // For "1.500" three characters follow the point, so a token with two decimals rejects it even
  // though the value fits.
  const size_t written = dot == std::string::npos ? 0 : amount.size() - dot - 1;
  const size_t places = value.Exponent() < 0 ? static_cast<size_t>(-value.Exponent()) : 0;
  return std::max(written, places);
}

// The validation message of the first check the items fail; empty when they pass.
std::string CheckItems(const TokenWrites& w, const std::vector<Vyn20TranferData>& items,
                       const chain::Transaction& tx, std::map<std::string, Decimal>& totals) {
  // Failures come back as a message, not an error status; the caller turns a non-empty message
  // into a refund.
  if (items.empty()) return "transfer data error";
  int64_t largest = 0;
  for (const Vyn20TranferData& item : items) {
    if (item.Id.empty() || item.Amount.empty()) return "transfer data error";
    auto amount = Decimal::Parse(item.Amount);
    // An amount that does not parse is not rejected on that ground; it becomes the default Decimal
    // and goes through the sign check.
    const Decimal a = amount.ok() ? *amount : Decimal();
    if (a.Sign() <= 0) return "the amount should be greater than 0";
    // Totals are summed before the definition check, so the map can hold partial sums when a
    // message is returned; the caller uses it only when the message is empty.
    totals[item.Id] += a;
    auto def = GetVyn20TickInfo(w, item.Id, "");
    // A definition equal to a default-constructed one also counts as missing.
    if (!def.ok() || *def == Vyn20DeployInfo{}) return "tickId is null";
    // Decimals that do not parse count as 0, which allows only whole amounts.
    const int64_t decimals = ParseInt64(def->Decimals).value_or(0);
    if (decimals < static_cast<int64_t>(FractionDigits(item.Amount, a))) return "decimals error";
    largest = std::max(largest, item.Vout);
  }
  const int64_t outputs = static_cast<int64_t>(tx.outputs().size());
  if (outputs < largest) return "Incorrect number of outputs in the transfer transaction";
  for (const Vyn20TranferData& item : items) {
    // Besides the count check above, each vout must be non-negative and below the output count.
    if (item.Vout < 0 || item.Vout >= outputs) return "Incorrect vout target for the transfer";
    const chain::ScriptClass c =
        chain::ClassifyScript(tx.outputs()[static_cast<size_t>(item.Vout)].script);
    // Items may not target null-data or non-standard outputs.
    if (c == chain::ScriptClass::kNullData || c == chain::ScriptClass::kNonStandard)
      return "Incorrect vout target for the transfer";
  }
  return "";
}

Vyn20Utxo NewRecord(const pin::PinInscription& pin, const std::string& content, bool mempool) {
  Vyn20Utxo r;
  r.Verify = true;
  r.PinId = pin.Id;
  r.BlockHeight = pin.GenesisHeight;
  r.VynOption = "data-transfer";
  // Records of an unconfirmed transaction start as mempool-pending; confirmed ones start as
  // available.
  r.Status = mempool ? kMempoolPending : kAvailable;
  r.Chain = pin.ChainName;
  r.PinContent = content;
  r.OperationTx = pin.GenesisTransaction;
  r.Timestamp = pin.Timestamp;
  return r;
}

std::string PointOf(const std::string& txid, int64_t n) {
  return txid + ":" + std::to_string(n);
}

// Everything the inputs carry, per token, to the first output with an address.
std::optional<TransferPlan> Refund(const pin::PinInscription& pin, const std::string& content,
                                   const TxView& view, std::vector<Vyn20Utxo> inputs,
                                   const std::string& message, bool mempool) {
  // No refund is made when no output has an address or no token input was found; the caller then
  // gets an empty optional.
  if (view.first_address < 0 || inputs.empty()) return std::nullopt;
  TransferPlan plan;
  plan.message = message;
  std::map<std::string, size_t> at;
  for (const Vyn20Utxo& in : inputs) {
    // One refund record per token. Later inputs of a token add their magnitude to the first record
    // made for it, so inputs of 5 and 3 give one record of 8.
    auto [it, fresh] = at.emplace(in.Vyn20Id, plan.created.size());
    if (!fresh) {
      plan.created[it->second].AmtChange += in.AmtChange.Abs();
      continue;
    }
    Vyn20Utxo r = NewRecord(pin, content, mempool);
    r.Vyn20Id = in.Vyn20Id;
    r.Tick = in.Tick;
    r.FromAddress = pin.Address;
    r.ToAddress = view.addresses[static_cast<size_t>(view.first_address)];
    r.TxPoint = PointOf(pin.GenesisTransaction, view.first_address);
    r.PointValue = view.values[static_cast<size_t>(view.first_address)];
    r.AmtChange = in.AmtChange.Abs();
    r.Msg = message;
    plan.created.push_back(std::move(r));
  }
  plan.inputs = std::move(inputs);
  return plan;
}

}  // namespace

Result<std::optional<TransferPlan>> CreateVyn20TransferUtxo(const LedgerEnv& env,
                                                            const TokenWrites& w,
                                                            const pin::PinInscription& pin,
                                                            bool mempool) {
  auto tx = env.get_tx(pin.ChainName, pin.GenesisTransaction);
  if (!tx.ok()) {
    log::Printf("GetTransactionWithCache: %s", tx.status().message().c_str());
    // Only retryable fetch errors propagate; any other error makes the transfer produce no plan.
    if (IsRetryable(tx.status())) return tx.status();
    return std::optional<TransferPlan>();
  }
  const TxView view = View(env, pin.ChainName, *tx);
  auto inputs = GetVyn20UtxoByOutPutList(w, view.input_points, mempool);
  if (!inputs.ok()) {
    log::Printf("GetVyn20UtxoByOutPutList: %s %d", inputs.status().message().c_str(),
                mempool ? 1 : 0);
    return inputs.status();
  }
  // An output another unconfirmed operation already consumed is not this one's to spend.
  std::erase_if(*inputs, [&](const Vyn20Utxo& in) {
    return in.Status == kMempoolPending && in.AmtChange.Sign() < 0 &&
           in.OperationTx != pin.GenesisTransaction;
  });
  const std::string content = ContentText(pin);
  auto items = DecodeTransfer(content);
  // Content that does not decode is refunded, not dropped.
  if (!items.ok())
    return Refund(pin, content, view, std::move(*inputs), "Transfer JSON format error", mempool);
  std::map<std::string, Decimal> item_totals;
  std::string message = CheckItems(w, *items, *tx, item_totals);
  std::map<std::string, Decimal> input_totals;
  std::map<std::string, const Vyn20Utxo*> last_input;  // owner and tick per token
  for (const Vyn20Utxo& in : *inputs) {
    // A pending spend holds its amount negated: what the output carries is the magnitude.
    input_totals[in.Vyn20Id] += in.AmtChange.Abs();
    last_input[in.Vyn20Id] = &in;
  }
  // Each token named by an item must appear among the inputs with at least the items' total; input
  // tokens that no item names become change in full.
  for (const auto& [token, total] : item_totals) {
    if (!message.empty()) break;
    auto have = input_totals.find(token);
    if (have == input_totals.end()) {
      message = "No available tick in the input";
    } else if (have->second < total) {
      message = "The total input amount is less than the output";
    }
  }
  if (!message.empty()) return Refund(pin, content, view, std::move(*inputs), message, mempool);

  TransferPlan plan;
  int index = 0;
  for (const Vyn20TranferData& item : *items) {
    // at() finds the token here: every item token passed the input-presence check above.
    const Vyn20Utxo& from = *last_input.at(item.Id);
    Vyn20Utxo r = NewRecord(pin, content, mempool);
    r.Vyn20Id = item.Id;
    r.Tick = from.Tick;
    // Sender and tick come from the last input of that token, so when inputs of one token have
    // different owners, only the last owner is reported.
    r.FromAddress = from.ToAddress;
    const std::string& address = view.addresses[static_cast<size_t>(item.Vout)];
    r.ToAddress = address.empty() ? kNoAddress : address;
    r.TxPoint = PointOf(pin.GenesisTransaction, item.Vout);
    r.PointValue = view.values[static_cast<size_t>(item.Vout)];
    // Index numbers the items in order and continues into the change records.
    r.Index = index++;
    r.AmtChange = *Decimal::Parse(item.Amount);
    plan.created.push_back(std::move(r));
  }
  std::vector<Vyn20Utxo> change;
  for (const auto& [token, total] : input_totals) {
    auto sent = item_totals.find(token);
    // Change is the input total minus the items' total for that token: inputs of 10 with items of
    // 4 and 3 leave 3.
    const Decimal left = total - (sent == item_totals.end() ? Decimal() : sent->second);
    if (left.Sign() <= 0) continue;
    const Vyn20Utxo& from = *last_input.at(token);
    Vyn20Utxo r = NewRecord(pin, content, mempool);
    r.Vyn20Id = token;
    r.Tick = from.Tick;
    r.FromAddress = from.ToAddress;
    if (view.first_address >= 0) {
      r.ToAddress = view.addresses[static_cast<size_t>(view.first_address)];
      r.TxPoint = PointOf(pin.GenesisTransaction, view.first_address);
      r.PointValue = view.values[static_cast<size_t>(view.first_address)];
    } else {
      // No output has an address: the change stays with the first item's output.
      r.ToAddress = plan.created.front().ToAddress;
      r.TxPoint = plan.created.front().TxPoint;
      r.PointValue = plan.created.front().PointValue;
    }
    r.Index = index++;
    r.AmtChange = left;
    r.Msg = "Native change from partial transfer";
    change.push_back(std::move(r));
  }
  // Change records are placed ahead of the item records before merging.
  change.insert(change.end(), plan.created.begin(), plan.created.end());
  // Change and items at one output, or two items to one output, are one record there.
  plan.created = SumByPointAndToken(std::move(change));
  plan.inputs = std::move(*inputs);
  return std::optional<TransferPlan>(std::move(plan));
}

namespace {

Movement TransferMovement(const pin::PinInscription& pin, const TransferPlan& plan) {
  Movement m;
  m.txid = pin.GenesisTransaction;
  m.pin_id = pin.Id;
  m.chain = pin.ChainName;
  m.out_type = "transfer";
  m.height = pin.GenesisHeight;
  m.time = pin.Timestamp;
  m.spends = plan.inputs;
  // Each spent input carries the plan message, which is the refund reason or empty.
  for (Vyn20Utxo& s : m.spends) s.Msg = plan.message;
  m.created = plan.created;
  return m;
}

void CountRecords(TokenWrites& w, const TransferPlan& plan) {
  std::map<std::string, uint64_t> per_token;
  // The count per token is its input records plus its created records.
  for (const Vyn20Utxo& r : plan.inputs) ++per_token[r.Vyn20Id];
  for (const Vyn20Utxo& r : plan.created) ++per_token[r.Vyn20Id];
  for (const auto& [token, n] : per_token) {
    // NotFound from the holder update is ignored and other errors are only logged, so counting
    // never fails the transfer.
    if (Status s = UpdateVyn20TickHolder(w, token, n); !s.ok() && !s.IsNotFound())
      log::Printf("[WARN] UpdateVyn20TickHolder %s: %s", token.c_str(), s.message().c_str());
  }
}

}  // namespace

Status ApplyMempoolTransfer(TokenWrites& w, const pin::PinInscription& pin,
                            const TransferPlan& plan) {
  const std::string& txid = pin.GenesisTransaction;
  // The inputs stay their owners' (and in their balances) until the block: only the block
  // spends them.
  for (const Vyn20Utxo& in : plan.inputs) {
    Vyn20Utxo spend = in;
    spend.Status = kMempoolPending;
    // The pending spend stores the amount negated, the form the input filter in
    // CreateVyn20TransferUtxo recognises.
    spend.AmtChange = -in.AmtChange.Abs();
    spend.OperationTx = txid;
    WritePointRecord(w, spend);
  }
  SaveVyn20Pin(w, plan.created);
  const Movement m = TransferMovement(pin, plan);
  SaveMovementHistory(w, m);
  // The first input's owner is the sender on every pending incoming entry.
  const std::string sender = plan.inputs.empty() ? std::string() : plan.inputs[0].ToAddress;
  for (const Vyn20Utxo& r : plan.created) {
    TransferPendingIn p;
    p.TxPoint = r.TxPoint;
    p.TxId = txid;
    p.ToAddress = r.ToAddress;
    p.TickId = r.Vyn20Id;
    p.Tick = r.Tick;
    p.Amount = r.AmtChange;
    p.Chain = pin.ChainName;
    p.FromAddress = sender;
    p.TxType = "transfer";
    p.BlockHeight = -1;
    p.Timestamp = pin.Timestamp;
    // A failed save is only logged; SaveTransferPendingIn as shown always returns OK.
    if (Status s = SaveTransferPendingIn(w, p); !s.ok())
      log::Printf("SaveMempoolTransferTransaction SaveTransferPendingIn error: %s",
                  s.message().c_str());
  }
  return Status::OK();
}

Status ApplyBlockTransfer(TokenWrites& w, const pin::PinInscription& pin,
                          const TransferPlan& plan) {
  const std::string& txid = pin.GenesisTransaction;
  const int64_t height = pin.GenesisHeight;
  // What the unconfirmed stage made gives way to what the block makes.
  auto own = OperationRecords(w, txid);
  if (!own.ok()) return own.status();
  // Outputs of this transfer that a later unconfirmed transfer already consumes: by point and
  // token, that consumer.
  std::map<std::pair<std::string, std::string>, std::string> consumed;
  for (const Vyn20Utxo& r : *own) {
    // Only unconfirmed records at this transaction's own outputs are replaced; other records under
    // the txid are left alone.
    if (r.BlockHeight != -1 || r.TxPoint.rfind(txid + ":", 0) != 0) continue;
    // A pending spend by another transaction means a later unconfirmed transfer already uses this
    // output; that consumer is remembered before the record is deleted.
    if (r.Status == kMempoolPending && !r.OperationTx.empty() && r.OperationTx != txid)
      consumed[{r.TxPoint, r.Vyn20Id}] = r.OperationTx;
    DeletePointRecord(w, r);
    DeleteTransferPendingIn(w, r.TxPoint, r.ToAddress);
  }
  std::set<AccountKey> accounts;
  for (const Vyn20Utxo& in : plan.inputs) {
    // Any failure to spend an input ends the block step with that error.
    KIV_RETURN_IF_ERROR(
        MarkUtxoAsSpent(w, in.TxPoint, in.ToAddress, in.Vyn20Id, in.Chain, height, txid));
  }
  CollectAccounts(plan.inputs, accounts);
  SaveVyn20Pin(w, plan.created);
  // Such an output is confirmed now, and still consumed by that transfer until its own block:
  // held, so that a block spending it some other way finds and takes back that transfer.
  for (const auto& [at, consumer] : consumed) {
    auto saved = GetPointTokenUtxo(w, at.first, at.second);
    // Only an output that now exists and is available is held again; others are left as saved.
    if (!saved.ok() || saved->Status != kAvailable) continue;
    Vyn20Utxo hold = *saved;
    hold.Status = kMempoolPending;
    hold.AmtChange = -saved->AmtChange.Abs();
    hold.OperationTx = consumer;
    WritePointRecord(w, hold);
  }
  CollectAccounts(plan.created, accounts);
  const Movement m = TransferMovement(pin, plan);
  // Only the transfer's own entries mean its unconfirmed stage wrote them: a mint of the same
  // transaction has entries under the txid too.
  if (MovementHistorySaved(w, m)) {
    KIV_RETURN_IF_ERROR(UpdateVyn20TransactionBlockHeight(w, txid, height));
  } else {
    SaveMovementHistory(w, m);
  }
  // Pending incoming entries of the confirmed outputs are removed, including any the unconfirmed
  // stage never wrote.
  for (const Vyn20Utxo& r : plan.created) DeleteTransferPendingIn(w, r.TxPoint, r.ToAddress);
  CountRecords(w, plan);
  // Balances are rebuilt only for the owners of inputs and created records, at this height and
  // timestamp.
  return RebuildBalances(w, accounts, txid, height, pin.Timestamp);
}

std::vector<Vyn20Utxo> UnverifiedRecords(const pin::PinInscription& pin, const TransferPlan& plan,
                                         bool mempool) {
  std::vector<Vyn20Utxo> out;
  for (const Vyn20Utxo& in : plan.inputs) {
    // Verified inputs are skipped; an unverified one becomes a spend with its amount negated,
    // pending or spent depending on mempool.
    if (in.Verify) continue;
    Vyn20Utxo spend = in;
    spend.AmtChange = -in.AmtChange.Abs();
    spend.Status = mempool ? kMempoolPending : kSpent;
    spend.OperationTx = pin.GenesisTransaction;
    out.push_back(std::move(spend));
  }
  for (const Vyn20Utxo& r : plan.created) {
    // Only created records that are not verified are included.
    if (!r.Verify) out.push_back(r);
  }
  return out;
}

Status ProcessTransferFailure(TokenWrites& w, const std::vector<Vyn20Utxo>& records) {
  for (const Vyn20Utxo& r : records) {
    Vyn20Transaction e;
    e.TxId = r.OperationTx;
    // Without an operation tx, the txid comes from the point text before the colon: "abc:1" gives
    // "abc".
    if (e.TxId.empty() && r.TxPoint.find(':') != std::string::npos)
      e.TxId = r.TxPoint.substr(0, r.TxPoint.find(':'));
    e.TxIndex = 0;
    e.PinId = r.PinId;
    e.TickId = r.Vyn20Id;
    e.Tick = r.Tick;
    e.TxType = "transfer";
    e.Direction = "in";
    e.Address = e.ToAddress = r.ToAddress;
    e.FromAddress = r.FromAddress;
    e.Amount = r.AmtChange;
    e.IsChange = false;
    e.Chain = r.Chain;
    e.BlockHeight = r.BlockHeight;
    e.Timestamp = r.Timestamp;
    e.Msg = r.Msg;
    e.Status = -1;
    // The record is often an input's, whose point holds that input's own entry: keep it.
    e.TxPoint = HistoryPointFor(w, r.TxPoint, e.TxType, [&](const Vyn20Transaction& there) {
      return there.TxId == e.TxId && there.TxType == e.TxType && there.Direction == "in" &&
             there.Status == -1;
    });
    SaveVyn20Transaction(w, e);
  }
  return Status::OK();
}

}  // namespace kiv::vyn20
