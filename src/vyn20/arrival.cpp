/*
 * Handles the arrival PINs of cross-chain teleports and pairs them with queued transfers.
 * arrivalHandle decodes the PIN's JSON, checks its fields, resolves the receiving address from the
 * named output, and checks the declared asset outpoint against existing arrivals and the source
 * UTXO. A valid arrival is saved pending and then paired with a queued transfer under its PIN id.
 * A retryable failure is returned with nothing saved so the block runs again, while any other
 * failure is saved as an invalid arrival. RetryPendingTeleports revisits queued transfers,
 * expiring stale ones and running those whose arrival now exists.
 */
#include "vyn20/arrival.h"

#include <rapidjson/document.h>

#include "adapter/chain_objects.h"
#include "chain/classify.h"
#include "chain/oxala_tx.h"
#include "common/hash.h"
#include "common/log.h"
#include "vyn20/deploy.h"
#include "vyn20/movement.h"
#include "vyn20/teleport.h"
#include "vyn20/teleport_store.h"
#include "vyn20/tick_ops.h"
#include "vyn20/utxo_ops.h"

namespace kiv::vyn20 {
namespace {

// The minimum gap, in env.now() units, after an entry's LastCheckAt before RetryPendingTeleports
// tries it again; entries with LastCheckAt 0 are tried at once.
constexpr int64_t kRetryInterval = 60;
constexpr int64_t kMaxLocationIndex = 100;

// A missing or null member leaves `out` as it was, so the field keeps its default; any other
// non-string is an error.
Status ReadText(const json::Value& obj, const char* key, std::string& out) {
  auto m = obj.FindMember(key);
  if (m == obj.MemberEnd() || m->value.IsNull()) return Status::OK();
  if (!m->value.IsString())
    return Status::InvalidArgument(std::string("json: ") + key + " is not a string");
  out.assign(m->value.GetString(), m->value.GetStringLength());
  return Status::OK();
}

// The amount may be a string or a number; a number keeps its literal text ("5", "10.00").
Status ReadFlexible(const json::Value& literal, const char* key, std::string& out) {
  // Called on the document parsed with numbers as strings, a number arrives here as a string;
  // anything else, such as a bool or an array, is written back into the error message.
  auto m = literal.FindMember(key);
  if (m == literal.MemberEnd() || m->value.IsNull()) return Status::OK();
  if (!m->value.IsString()) {
    rapidjson::StringBuffer buf;
    json::Writer w(buf);
    m->value.Accept(w);
    return Status::InvalidArgument("cannot unmarshal " + std::string(buf.GetString()) +
                                   " into FlexibleString");
  }
  out.assign(m->value.GetString(), m->value.GetStringLength());
  return Status::OK();
}

Result<Vyn20ArrivalData> DecodeArrival(const std::string& content) {
  rapidjson::Document doc, literal;
  KIV_RETURN_IF_ERROR(json::ParseDocument(content, doc));
  // Numbers as their text, for the amount.
  literal.Parse<rapidjson::kParseNumbersAsStringsFlag>(content.data(), content.size());
  if (!doc.IsObject() || !literal.IsObject())
    return Status::InvalidArgument("json: the content is not an object");
  Vyn20ArrivalData d;
  KIV_RETURN_IF_ERROR(ReadText(doc, "assetOutpoint", d.AssetOutpoint));
  KIV_RETURN_IF_ERROR(ReadText(doc, "tickId", d.TickId));
  KIV_RETURN_IF_ERROR(ReadText(doc, "metadata", d.Metadata));
  // A number takes its text from `literal`, so 10.00 stays "10.00"; a bool, array or object goes
  // to ReadFlexible on `doc` and fails there; a string, null or missing amount is read as text.
  if (auto m = doc.FindMember("amount"); m != doc.MemberEnd() && m->value.IsNumber()) {
    KIV_RETURN_IF_ERROR(ReadFlexible(literal, "amount", d.Amount));
  } else if (m != doc.MemberEnd() && !m->value.IsString() && !m->value.IsNull()) {
    KIV_RETURN_IF_ERROR(ReadFlexible(doc, "amount", d.Amount));
  } else {
    KIV_RETURN_IF_ERROR(ReadText(doc, "amount", d.Amount));
  }
  if (auto m = doc.FindMember("locationIndex"); m != doc.MemberEnd() && !m->value.IsNull()) {
    // A fraction such as 1.5, a quoted "3" or a value beyond int64 is rejected.
    if (!m->value.IsInt64()) return Status::InvalidArgument("json: locationIndex is not an integer");
    d.LocationIndex = m->value.GetInt64();
  }
  return d;
}

// Stores the PIN's ids, chain, height and time with the message and the invalid status, and
// commits, so the PIN counts as handled and is not run again.
Status SaveInvalid(TokenWrites& w, const pin::PinInscription& pin, const std::string& msg) {
  log::Printf("[Arrival] \xE2\x9D\x8C Saving invalid arrival: pinId=%s, msg=%s", pin.Id.c_str(),
              msg.c_str());
  Vyn20Arrival a;
  a.PinId = pin.Id;
  a.TxId = pin.GenesisTransaction;
  a.Chain = pin.ChainName;
  a.Status = kArrivalInvalid;
  a.Msg = msg;
  a.BlockHeight = pin.GenesisHeight;
  a.Timestamp = pin.Timestamp;
  SaveVyn20Arrival(w, a);
  return w.Commit();
}

std::string Tf(const char* fmt, const std::string& a, const std::string& b) {
  return log::Format(fmt, a.c_str(), b.c_str());
}

// The same arrival PIN seen again (at start-up, or in its block after the mempool): only its
// height and time move, and a pending one confirmed in a block pairs.
Status SeenAgain(const LedgerEnv& env, TokenWrites& w, const pin::PinInscription& pin,
                 Vyn20Arrival existing, const std::string& address) {
  // A mempool copy has no positive height; once the PIN is seen in a block at another height the
  // stored record moves there, keeping any address it already had.
  if (pin.GenesisHeight > 0 && existing.BlockHeight != pin.GenesisHeight) {
    log::Printf("[Arrival] Existing arrival %s transitioning from mempool to block %lld "
                "(status=%d)",
                existing.PinId.c_str(), static_cast<long long>(pin.GenesisHeight),
                existing.Status);
    existing.BlockHeight = pin.GenesisHeight;
    existing.Timestamp = pin.Timestamp;
    if (existing.ToAddress.empty()) existing.ToAddress = address;
    SaveVyn20Arrival(w, existing);
    KIV_RETURN_IF_ERROR(w.Commit());
  }
  // Run again even when nothing moved: a block run again after a crash finds the record saved
  // but its pairing perhaps not done.
  if (existing.Status != kArrivalPending) return Status::OK();
  KIV_RETURN_IF_ERROR(processPendingTeleportForArrival(env, w, existing));
  // A teleport that got as far as it could before the arrival's block goes on now.
  return ResumeTeleportsOfCoord(env, w, existing.PinId);
}

// The record of what the PIN declares, pending.
Vyn20Arrival Declared(const pin::PinInscription& pin, const Vyn20ArrivalData& data,
                      const Decimal& amount, const std::string& tick, const std::string& address,
                      const std::string& source_chain) {
  // The int cast keeps the value, since arrivalHandle only gets here with a locationIndex from 0
  // to 100.
  Vyn20Arrival a;
  a.PinId = pin.Id;
  a.TxId = pin.GenesisTransaction;
  a.AssetOutpoint = data.AssetOutpoint;
  a.Amount = amount;
  a.TickId = data.TickId;
  a.Tick = tick;
  a.LocationIndex = static_cast<int>(data.LocationIndex);
  a.ToAddress = address;
  a.Chain = pin.ChainName;
  a.SourceChain = source_chain;
  a.Status = kArrivalPending;
  a.BlockHeight = pin.GenesisHeight;
  a.Timestamp = pin.Timestamp;
  return a;
}

// The transaction of the block at the height whose txid this is. A node that lost the
// transaction from its index (no transaction index, a pruned mempool copy) still serves its
// block. Oxala names a transaction by its own id, which from version 10 on is not the hash of
// the serialization: PINs there carry that id, so an Oxala block is searched by it.
Result<chain::Transaction> TxOfBlock(const LedgerEnv& env, const std::string& chain,
                                     const std::string& txid, int64_t height) {
  auto block = env.get_block(chain, height);
  if (!block.ok()) return block.status().Wrap("get block " + std::to_string(height) + " failed");
  const chain::Block* bitcoin = adapter::BitcoinBlock(*block);
  const auto* oxala = std::get_if<chain::OxalaBlock>(&*block);
  if (bitcoin == nullptr && oxala == nullptr) {
    return Status::InvalidArgument("unsupported block type: " +
                                   std::string(adapter::HeldTypeName(*block)));
  }
  // A txid that is not valid hex skips the search and ends in the not-found error.
  const Result<Hash256> wanted = ParseReversedHex(txid);
  auto named = [&](const chain::Transaction& t) {
    if (bitcoin != nullptr) return t.Txid() == *wanted;
    // An Oxala transaction is matched by its computed id; a transaction whose id cannot be
    // computed never matches.
    const Result<std::string> id = chain::GetNewHash(t);
    if (!id.ok()) return false;
    const Result<Hash256> h = ParseReversedHex(*id);
    return h.ok() && *h == *wanted;
  };
  if (wanted.ok()) {
    for (const chain::Transaction& t : bitcoin ? bitcoin->transactions : oxala->block.transactions)
      if (named(t)) return t;
  }
  return Status::Error("transaction " + txid + " not found in block " + std::to_string(height));
}

}  // namespace

Result<std::string> getAddressFromOutputWithHeight(const LedgerEnv& env, const std::string& chain,
                                                   const std::string& txid, int64_t index,
                                                   int64_t height) {
  auto tx = env.get_tx(chain, txid);
  if (!tx.ok()) {
    // A node that did not answer says nothing about the output: the block is run again.
    if (IsRetryable(tx.status())) return tx.status();
    // Without a positive height there is no block to search, so only the failed lookup is
    // reported.
    if (height <= 0)
      return tx.status().Wrap("get transaction failed and no block height provided");
    tx = TxOfBlock(env, chain, txid, height);
    if (!tx.ok()) return tx.status();
  }
  // With two outputs, index 2 is out of range; a negative index is rejected too.
  if (index < 0 || index >= static_cast<int64_t>(tx->outputs().size()))
    return Status::Error("output index out of range: " + std::to_string(index));
  const chain::ScriptClass c = chain::ClassifyScript(tx->outputs()[static_cast<size_t>(index)].script);
  const std::string address = outputAddress(env, chain, *tx, static_cast<size_t>(index));
  // An OP_RETURN, a nonstandard script, or an output with no address cannot receive the asset.
  if (c == chain::ScriptClass::kNullData || c == chain::ScriptClass::kNonStandard ||
      address.empty())
    return Status::Error("invalid output type: " + std::string(chain::ScriptClassName(c)));
  return address;
}

Status arrivalHandle(const LedgerEnv& env, TokenWrites& w, const pin::PinInscription& pin) {
  log::Printf("[Arrival] \xF0\x9F\x93\xA5 Processing arrival: pinId=%s, txId=%s, chain=%s, "
              "height=%lld",
              pin.Id.c_str(), pin.GenesisTransaction.c_str(), pin.ChainName.c_str(),
              static_cast<long long>(pin.GenesisHeight));
  // Each check below saves the first failing reason and stops, so an amount of "0" or "-5" is
  // saved with "amount must be greater than 0".
  auto data = DecodeArrival(ContentText(pin));
  if (!data.ok()) {
    log::Printf("arrivalHandle: JSON parse error: %s", data.status().message().c_str());
    return SaveInvalid(w, pin, "JSON parse error: " + data.status().message());
  }
  if (data->AssetOutpoint.empty()) return SaveInvalid(w, pin, "assetOutpoint is required");
  if (data->Amount.empty()) return SaveInvalid(w, pin, "amount is required");
  if (data->TickId.empty()) return SaveInvalid(w, pin, "tickId is required");
  if (data->LocationIndex < 0) return SaveInvalid(w, pin, "locationIndex must be non-negative");
  if (data->LocationIndex > kMaxLocationIndex)
    return SaveInvalid(w, pin, "locationIndex too large (max 100)");
  auto amount = Decimal::Parse(data->Amount);
  if (!amount.ok()) return SaveInvalid(w, pin, "invalid amount format: " + amount.status().message());
  if (amount->Sign() <= 0) return SaveInvalid(w, pin, "amount must be greater than 0");

  std::string tick;
  // An empty deploy record counts as not found; the tick then stays empty, and the source UTXO may
  // fill it in below.
  if (auto def = GetVyn20TickInfo(w, data->TickId, ""); def.ok() && !(*def == Vyn20DeployInfo{})) {
    tick = def->Tick;
  } else {
    log::Printf("[Arrival] tickId %s not found locally, may be cross-chain arrival",
                data->TickId.c_str());
  }
  auto address = getAddressFromOutputWithHeight(env, pin.ChainName, pin.GenesisTransaction,
                                                data->LocationIndex, pin.GenesisHeight);
  if (!address.ok()) {
    // A node that did not answer leaves the PIN unsaved so the block runs again; any other address
    // failure is the PIN's own fault.
    if (IsRetryable(address.status())) return address.status();
    return SaveInvalid(w, pin, "invalid locationIndex: " + address.status().message());
  }

  // Only one arrival is kept per asset outpoint; the same PIN seen again updates its record and
  // pairs rather than being saved twice.
  if (auto existing = GetVyn20ArrivalByAssetOutpoint(w, data->AssetOutpoint); existing.ok()) {
    if (existing->PinId == pin.Id) return SeenAgain(env, w, pin, *existing, *address);
    // Another PIN for an output already announced: the first one keeps it.
    return SaveInvalid(w, pin, "arrival already exists for this assetOutpoint");
  }

  std::string source_chain;
  if (auto source = GetPointTokenUtxo(w, data->AssetOutpoint, data->TickId); source.ok()) {
    source_chain = source->Chain;
    // The arrival must carry the whole UTXO: with a source AmtChange of -100, "100" passes and
    // "50" fails.
    if (source->AmtChange.Abs() != *amount)
      return SaveInvalid(w, pin, Tf("amount must be the full UTXO amount: expected %s, got %s",
                                    source->AmtChange.Abs().String(), amount->String()));
    if (tick.empty()) tick = source->Tick;
    // A spent source completes the arrival only when a teleport already spent it; any other spend
    // makes the arrival invalid.
    if (source->Status == kSpent) {
      if (CheckTeleportExistsByAssetOutpoint(w, data->AssetOutpoint)) {
        log::Printf("[Arrival] UTXO %s already teleported, marking arrival as completed",
                    data->AssetOutpoint.c_str());
        Vyn20Arrival done = Declared(pin, *data, *amount, tick, *address, source_chain);
        done.Status = kArrivalCompleted;
        done.Msg = "UTXO already teleported";
        SaveVyn20Arrival(w, done);
        return w.Commit();
      }
      return SaveInvalid(w, pin, "UTXO " + data->AssetOutpoint +
                                     " already spent by other operation, teleport failed");
    }
  } else if (auto other = GetVyn20UtxoByTxPoint(w, data->AssetOutpoint, false); other.ok()) {
    return SaveInvalid(w, pin, Tf("tickId mismatch: expected %s, got %s", other->Vyn20Id,
                                  data->TickId));
  }

  // With no source UTXO found, the arrival is still saved pending, with an empty source chain.
  const Vyn20Arrival a = Declared(pin, *data, *amount, tick, *address, source_chain);
  SaveVyn20Arrival(w, a);
  KIV_RETURN_IF_ERROR(w.Commit());
  log::Printf("[Arrival] \xE2\x9C\x85 Saved arrival successfully: pinId=%s, status=pending, "
              "waiting for teleport or block confirmation",
              pin.Id.c_str());
  // Pairing runs only after the pending record is committed; no queued transfer under this PIN id
  // just leaves the arrival waiting.
  return processPendingTeleportForArrival(env, w, a);
}

namespace {

// Runs the queued transfer on its PIN as the store now holds it. The entry leaves once the
// teleport has its own transaction record; a failure counts and waits for the next pass.
Status RunQueued(const LedgerEnv& env, TokenWrites& w, PendingTeleport p, const char* tag) {
  // The queued PIN copy cannot be decoded and can never run, so the entry is dropped.
  auto copy = json::Decode<pin::PinInscription>(p.PinNodeJson);
  if (!copy.ok()) {
    log::Printf("[%s] \xE2\x9D\x8C Failed to unmarshal pinNode: %s", tag,
                copy.status().message().c_str());
    DeletePendingTeleport(w, p.Coord);
    return w.Commit();
  }
  const pin::PinInscription pin = ReloadPin(env, *copy);
  // The last argument is true when the reloaded PIN is still unconfirmed (height below 1).
  Status s = ProcessTeleportV2(env, w, pin, p.Data, pin.GenesisHeight < 1);
  if (s.ok()) {
    DeletePendingTeleport(w, p.Coord);
    log::Printf("[%s] \xE2\x9C\x85 Successfully paired and processed: coord=%s", tag,
                p.Coord.c_str());
    return w.Commit();
  }
  // A retryable failure leaves the entry untouched and is passed up, so its caller's run repeats
  // it.
  if (IsRetryable(s)) return s;
  log::Printf("[%s] \xE2\x9A\xA0\xEF\xB8\x8F  Retry failed: %s, will retry later", tag,
              s.message().c_str());
  // The state machine may have rewritten the entry (a confirmed copy): count on that one.
  if (auto now_queued = GetPendingTeleport(w, p.Coord); now_queued.ok()) p = *now_queued;
  // The raised count and the new LastCheckAt keep RetryPendingTeleports from trying this entry
  // again for kRetryInterval.
  p.RetryCount++;
  p.LastCheckAt = env.now();
  SavePendingTeleport(w, p);
  return w.Commit();
}

// An unconfirmed transfer that waited its day without an arrival lets go of its source.
Status ExpireQueued(TokenWrites& w, const PendingTeleport& p) {
  // The entry is deleted first; then each record of the source transaction still teleport-pending
  // under that transaction goes back to available, and its account's balance is rebuilt.
  log::Printf("[RetryPending] \xE2\x8F\xB0 Expired: coord=%s, deleting...", p.Coord.c_str());
  DeletePendingTeleport(w, p.Coord);
  auto held = OperationRecords(w, p.SourceTxId);
  if (!held.ok()) return held.status();
  for (Vyn20Utxo r : *held) {
    // Records of the transaction in any other status, or tied to another operation, are left as
    // they are.
    if (r.Status != kTeleportPending || r.OperationTx != p.SourceTxId) continue;
    r.Status = kAvailable;
    r.Msg.clear();
    UpdateVyn20Utxo(w, {r}, false);
    std::set<AccountKey> accounts{{r.Chain, r.ToAddress, r.Vyn20Id}};
    KIV_RETURN_IF_ERROR(RebuildBalances(w, accounts, r.OperationTx, r.BlockHeight, r.Timestamp));
  }
  return w.Commit();
}

}  // namespace

Status processPendingTeleportForArrival(const LedgerEnv& env, TokenWrites& w,
                                        const Vyn20Arrival& arrival) {
  // Queued transfers are keyed by the arrival's PIN id.
  auto p = GetPendingTeleport(w, arrival.PinId);
  if (!p.ok()) {
    log::Printf("[PendingPair] \xE2\x84\xB9\xEF\xB8\x8F  No pending transfer found, arrival is "
                "waiting for transfer to arrive");
    return Status::OK();
  }
  // Only a transfer can be paired; an entry of any other type is left in the queue.
  if (p->Type != "transfer") {
    log::Printf("[PendingPair] \xE2\x9A\xA0\xEF\xB8\x8F  Unexpected pending type: %s, skipping",
                p->Type.c_str());
    return Status::OK();
  }
  return RunQueued(env, w, *p, "PendingPair");
}

Status RetryPendingTeleports(const LedgerEnv& env, TokenWrites& w) {
  auto all = ListAllPendingTeleports(w);
  if (!all.ok()) return all.status();
  const int64_t now = env.now();
  for (const PendingTeleport& p : *all) {
    // With LastCheckAt 1000, now 1030 is skipped and now 1060 is processed, since 60 is not below
    // 60.
    if (p.LastCheckAt != 0 && now - p.LastCheckAt < kRetryInterval) continue;
    // The expiry check comes after the interval check, so an expired entry checked recently waits
    // out its interval; ExpireAt 0 never expires.
    if (p.ExpireAt > 0 && p.ExpireAt < now) {
      KIV_RETURN_IF_ERROR(ExpireQueued(w, p));
      continue;
    }
    // A transfer whose arrival record does not exist yet stays queued, without touching its count
    // or check time.
    if (p.Type != "transfer" || !GetVyn20ArrivalByPinId(w, p.Coord).ok()) continue;
    log::Printf("[RetryPending] \xE2\x9C\x85 Found arrival for pending transfer: coord=%s, "
                "retrying...",
                p.Coord.c_str());
    KIV_RETURN_IF_ERROR(RunQueued(env, w, p, "RetryPending"));
  }
  return Status::OK();
}

}  // namespace kiv::vyn20
