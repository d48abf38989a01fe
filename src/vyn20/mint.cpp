/*
 * Turns a mint PIN into a token output record, then into its history entry and balance change.
 * CreateVyn20MintPin decodes the content and fills the record from the PIN. It then calls
 * ValidateMint, which checks the token definition, the height bounds, an optional receiving vout,
 * the pay check and the shovel rules. A rejected mint still yields a record, marked unverified. In
 * a block, a valid mint stages its shovels and the raised TotalMinted into the same TokenWrites;
 * in the mempool it only becomes pending. ProcessMintMempool, ProcessMintSuccess and
 * ProcessMintFailure then write or update one history entry per output and, on success, the
 * receiver's balance.
 */
#include "vyn20/mint.h"

#include "common/log.h"
#include "common/strings.h"
#include "vyn20/deploy.h"
#include "vyn20/history.h"
#include "vyn20/keys.h"
#include "vyn20/payload.h"
#include "vyn20/shovel_rules.h"
#include "vyn20/tick_ops.h"

namespace kiv::vyn20 {
namespace {

// Text that does not parse counts as 0, so a missing or malformed count, level or pay amount reads
// as zero instead of failing.
int64_t IntOrZero(const std::string& text) {
  return ParseInt64(text).value_or(0);
}

// Prefers the record's OperationTx. Otherwise it takes the text before the first colon of the
// point, e.g. "abc:1" gives "abc"; a point with no colon gives an empty id.
std::string TxidOf(const Vyn20Utxo& r) {
  if (!r.OperationTx.empty()) return r.OperationTx;
  const size_t colon = r.TxPoint.find(':');
  return colon == std::string::npos ? std::string() : r.TxPoint.substr(0, colon);
}

// The JSON array text of one output point.
std::string PointList(const std::string& point) {
  rapidjson::StringBuffer buf;
  json::Writer out(buf);
  out.StartArray();
  out.String(point);
  out.EndArray();
  return std::string(buf.GetString(), buf.GetSize());
}

// Fills only the fields taken from the record plus the mint type and "in" direction; callers set
// TxPoint, BlockHeight, Status and Msg afterwards.
Vyn20Transaction MintEntry(const Vyn20Utxo& r) {
  Vyn20Transaction e;
  e.TxId = TxidOf(r);
  e.TxPoint = r.TxPoint;
  e.PinId = r.PinId;
  e.TickId = r.Vyn20Id;
  e.Tick = r.Tick;
  e.TxType = "mint";
  e.Direction = "in";
  e.Address = e.ToAddress = r.ToAddress;
  e.Amount = r.AmtChange;
  e.Chain = r.Chain;
  e.Timestamp = r.Timestamp;
  return e;
}

}  // namespace

// A rule violation returns a MintCheck whose error holds the reason. Definition, address and vout
// stay filled as far as the checks got before it.
Result<MintCheck> ValidateMint(const LedgerEnv& env, const TokenWrites& w,
                               const std::string& token_id, const std::string& vout,
                               const pin::PinInscription& pin) {
  MintCheck out;
  // Moves the partly filled out into the result, so a definition or address set before the failing
  // check travels with the error.
  auto fail = [&out](std::string msg) -> Result<MintCheck> {
    out.error = Status::InvalidArgument(std::move(msg));
    return std::move(out);
  };
  if (token_id.empty()) return fail("tickId is null");
  auto def = GetVyn20TickInfo(w, token_id, "");
  if (!def.ok()) {
    log::Printf("GetVyn20TickInfo: %s", def.status().message().c_str());
    // Not-found and invalid-argument describe the token itself and become the mint's validation
    // error; any other status is propagated.
    if (!def.status().IsNotFound() && def.status().code() != StatusCode::kInvalidArgument)
      return def.status();  // the store could not answer: try the block again
    out.error = def.status();
    return out;
  }
  // A default-valued definition counts as an absent token even though the lookup succeeded.
  if (*def == Vyn20DeployInfo{}) return fail("tick not exists");
  out.definition = *def;
  const Vyn20DeployInfo& d = out.definition;
  if (d.Chain != pin.ChainName) return fail("cross-chain operations are currently not allowed");
  if (d.TotalMinted == d.MintCount) return fail("minting limit reached");
  // BeginHeight is inclusive: 100 accepts genesis height 100 and refuses 99. A bound that does not
  // parse also refuses.
  if (!d.BeginHeight.empty()) {
    auto begin = ParseInt64(d.BeginHeight);
    if (!begin.ok() || pin.GenesisHeight < *begin) return fail("current block height is too low");
  }
  // EndHeight is inclusive as well: 200 accepts 200 and refuses 201, with the same message as the
  // lower bound.
  if (!d.EndHeight.empty()) {
    auto end = ParseInt64(d.EndHeight);
    if (!end.ok() || *end < pin.GenesisHeight) return fail("current block height is too low");
  }
  // Retryable fetch errors propagate; other fetch errors become the mint's validation error.
  auto tx = env.get_tx(pin.ChainName, pin.GenesisTransaction);
  if (!tx.ok()) {
    log::Printf("Mint Validator GetTransactionWithCache: %s", tx.status().message().c_str());
    if (IsRetryable(tx.status())) return tx.status();
    out.error = tx.status();
    return out;
  }
  const auto& outputs = tx->outputs();
  // A vout sends the mint to that output's address instead of the PIN owner's. It must index an
  // existing output (0 ≤ n < output count) and resolve to a non-empty address; e.g. on a
  // three-output transaction, "2" is the last valid value.
  if (!vout.empty()) {
    auto n = ParseInt64(vout);
    if (!n.ok() || *n < 0 || *n >= static_cast<int64_t>(outputs.size()))
      return fail("vout value error");
    out.address = outputAddress(env, pin.ChainName, *tx, static_cast<size_t>(*n));
    if (out.address.empty()) return fail("vout value error");
    out.vout = *n;
  }
  // Without a shovel count (empty or "0"), no pay or shovel check applies and the mint passes
  // here.
  if (d.PinCheck.Count.empty() || d.PinCheck.Count == "0") return out;

  // The pay check is active only when both amount and recipient are set. A negative or unparsable
  // amount becomes 0, so any output to PayTo then satisfies it.
  const bool pay_active = !d.PayCheck.PayAmount.empty() && !d.PayCheck.PayTo.empty();
  const int64_t pay_amount = std::max<int64_t>(IntOrZero(d.PayCheck.PayAmount), 0);
  bool paid = false;
  std::vector<std::string> points;
  // One pass both looks for a paying output and collects the other outputs as shovel points. The
  // output whose inscription id (txid + "i" + index) is the mint PIN itself is left out.
  for (size_t n = 0; n < outputs.size(); ++n) {
    if (pay_active && outputs[n].value >= pay_amount &&
        outputAddress(env, pin.ChainName, *tx, n) == d.PayCheck.PayTo)
      paid = true;
    const std::string id = pin.GenesisTransaction + "i" + std::to_string(n);
    if (id != pin.Id) points.push_back(pin.GenesisTransaction + ":" + std::to_string(n));
  }
  if (pay_active && !paid) return fail("payCheck validation failed");
  if (points.empty()) return fail("shovel is none");
  // The PINs sitting on those outputs are the shovel candidates; hidden ones are dropped below.
  Candidates found = GetPinListByOutPutList(*env.db, points);
  if (found.empty()) return fail("shovel is none");
  Candidates candidates;
  std::vector<std::string> ids;
  for (auto& p : found) {
    if (p.Operation == "hide") continue;
    ids.push_back(p.Id);
    candidates.push_back(std::move(p));
  }
  if (candidates.empty()) return fail("shovel is none");

  // Which candidate ids already served as shovels for this token; every rule check receives it.
  auto used = GetVyn20Shovel(w, ids, token_id);
  if (!used.ok()) return used.status();  // the store could not answer: try the block again
  const int64_t count = IntOrZero(d.PinCheck.Count);
  // Each configured rule must be satisfied and adds its ids. The plain count check runs only when
  // no level, creator or path rule is set.
  const bool any_rule =
      !d.PinCheck.Lv.empty() || !d.PinCheck.Creator.empty() || !d.PinCheck.Path.empty();
  auto take = [&out](const RuleMatch& m) {
    out.shovels.insert(out.shovels.end(), m.ids.begin(), m.ids.end());
  };
  if (!d.PinCheck.Lv.empty()) {
    RuleMatch m = levelCheck(*used, candidates, count, IntOrZero(d.PinCheck.Lv));
    if (!m.satisfied) return fail("pop level check failed");
    take(m);
  }
  if (!d.PinCheck.Creator.empty()) {
    RuleMatch m = creatorCheck(*used, candidates, count, d.PinCheck.Creator);
    if (!m.satisfied) return fail("creator check failed");
    take(m);
  }
  if (!d.PinCheck.Path.empty()) {
    RuleMatch m = pathCheck(*used, candidates, count, d.PinCheck.Path);
    if (!m.satisfied) return fail("shovel path check failed");
    take(m);
  }
  if (!any_rule) {
    RuleMatch m = countCheck(*used, candidates, count);
    if (!m.satisfied) return fail("shovel count check failed");
    take(m);
  }
  return out;
}

// Undecodable content returns with decoded false and the decode error. Otherwise the record starts
// verified, addressed to the PIN's owner and output, and the validation result adjusts it.
Result<MintOutcome> CreateVyn20MintPin(const LedgerEnv& env, TokenWrites& w,
                                       const pin::PinInscription& pin, bool mempool) {
  MintOutcome out;
  const std::string content = ContentText(pin);
  auto data = DecodeMint(content);
  if (!data.ok()) {
    out.error = data.status();
    return out;
  }
  out.decoded = true;
  Vyn20Utxo& r = out.record;
  r.Verify = true;
  r.PinId = pin.Id;
  r.BlockHeight = pin.GenesisHeight;
  r.VynOption = "mint";
  r.FromAddress = r.ToAddress = pin.Address;
  r.TxPoint = pin.Output;
  r.PinContent = content;
  r.Timestamp = pin.Timestamp;
  r.PointValue = static_cast<uint64_t>(pin.OutputValue);

  auto check = ValidateMint(env, w, data->Id, data->Vout, pin);
  // Only a store or fetch failure aborts; a validation error continues below and marks the record.
  if (!check.ok()) return check.status();
  // A vout moves both the receiver and the point to that output of the genesis transaction, e.g.
  // vout 1 gives "<txid>:1".
  if (!check->address.empty()) {
    r.ToAddress = check->address;
    r.TxPoint = pin.GenesisTransaction + ":" + std::to_string(check->vout);
  }
  const Vyn20DeployInfo& d = check->definition;
  // Token id and tick are copied whenever a definition was found, so failed mints carry them too.
  if (!(d == Vyn20DeployInfo{})) {
    r.Vyn20Id = d.Vyn20Id;
    r.Tick = d.Tick;
  }
  out.error = check->error;
  r.OperationTx = pin.GenesisTransaction;
  // A rejected mint keeps its record, unverified, with the reason in Msg and status kSpent so it
  // does not count as available.
  if (!out.error.ok()) {
    r.Verify = false;
    r.Msg = out.error.message();
    r.Status = kSpent;
    return out;
  }
  // An AmtPerMint that does not parse yields a zero amount, not an error.
  auto amount = Decimal::Parse(d.AmtPerMint);
  r.AmtChange = amount.ok() ? *amount : Decimal();
  // Mempool mints stop at pending; shovels and the TotalMinted increase are staged only for a
  // block.
  if (mempool) {
    r.Status = kMintPending;
    return out;
  }
  if (!check->shovels.empty()) AddVyn20Shovel(w, check->shovels, pin.Id, d.Vyn20Id);
  // Raised in the same batch as the record, so a later mint of the block sees it.
  KIV_RETURN_IF_ERROR(UpdateVyn20TickInfo(w, d.Vyn20Id, d.TotalMinted + 1));
  r.Status = kAvailable;
  return out;
}

namespace {

// Mints to one output share its entry; another operation's entry there keeps its own.
std::string MintEntryPoint(const TokenWrites& w, const Vyn20Utxo& record) {
  // The predicate treats any existing mint entry at the point as this mint's own.
  return HistoryPointFor(w, record.TxPoint, "mint",
                         [](const Vyn20Transaction& e) { return e.TxType == "mint"; });
}

}  // namespace

void ProcessMintMempool(TokenWrites& w, const Vyn20Utxo& record) {
  const std::string point = MintEntryPoint(w, record);
  // An entry already at the point means this mint, or an earlier mint to the same output, is
  // recorded, so nothing is written twice.
  if (w.Has(keys::History(point))) return;
  Vyn20Transaction e = MintEntry(record);
  e.TxPoint = point;
  // Height -1 with status 0 marks an unconfirmed entry. A mint that failed validation gets status
  // -1 and its reason.
  e.BlockHeight = -1;
  e.Msg = record.Verify ? "Pending confirmation" : record.Msg;
  e.Status = record.Verify ? 0 : -1;
  SaveVyn20Transaction(w, e);
}

namespace {

// Moves an existing entry of the point to the block, or writes a new one. A second mint to the
// same point adds its amount to the confirmed entry; a failed one leaves a confirmed entry be.
void ConfirmEntry(TokenWrites& w, const Vyn20Utxo& record, bool ok) {
  const std::string point = MintEntryPoint(w, record);
  auto raw = w.Get(keys::History(point));
  // An existing entry is updated in place. E.g. a confirmed entry of 100 plus a second successful
  // mint of 100 becomes 200, while a pending entry takes this mint's amount. An entry that does
  // not decode is left alone.
  if (raw.ok()) {
    auto e = json::Decode<Vyn20Transaction>(*raw);
    if (!e.ok()) return;
    // Status 1 with a positive height marks an already confirmed entry.
    if (e->Status == 1 && e->BlockHeight > 0) {
      if (!ok) return;
      e->Amount += record.AmtChange;
    } else if (ok) {
      e->Amount = record.AmtChange;
    }
    e->Status = ok ? 1 : -1;
    e->BlockHeight = record.BlockHeight;
    e->Msg = ok ? "Mint successful" : record.Msg;
    updateTransactionFromMempoolToBlock(w, *e);
    return;
  }
  // No entry yet. A successful mint has no sender and lists its point as the single created
  // output; a failed one gets TxIndex 0.
  Vyn20Transaction e = MintEntry(record);
  e.TxPoint = point;
  e.BlockHeight = record.BlockHeight;
  e.Status = ok ? 1 : -1;
  if (ok) {
    e.FromAddress.clear();
    e.CreatedUtxos = PointList(record.TxPoint);
    e.Msg = "Mint successful";
  } else {
    e.TxIndex = 0;
    e.Msg = record.Msg;
  }
  SaveVyn20Transaction(w, e);
}

}  // namespace

// The history entry is written before the balance. The balance change adds the amount and counts
// one more output only for a new output. A balance error is logged and returned, while the staged
// history write stays.
Status ProcessMintSuccess(TokenWrites& w, const Vyn20Utxo& record, bool new_output) {
  ConfirmEntry(w, record, true);
  BalanceChange c;
  c.balance = record.AmtChange;
  c.utxo_count = new_output ? 1 : 0;
  c.last_tx = TxidOf(record);
  c.last_height = record.BlockHeight;
  c.last_time = record.Timestamp;
  Status s =
      UpdateVyn20AccountBalance(w, record.Chain, record.ToAddress, record.Vyn20Id, record.Tick, c);
  if (!s.ok()) log::Printf("UpdateVyn20AccountBalance error: %s", s.message().c_str());
  return s;
}

void ProcessMintFailure(TokenWrites& w, const Vyn20Utxo& record) {
  ConfirmEntry(w, record, false);
}

}  // namespace kiv::vyn20
