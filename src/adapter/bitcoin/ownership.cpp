/*
 * Decides PIN ownership by first-in first-out value flow. GetPinOwner and GetOWnerAddress sum the
 * values of the inputs ahead of the PIN, asking an OutputValueSource once per input. They then
 * walk a running total over the outputs to the first one that passes that sum. NodeLookups wraps
 * the source so that callers can tell a transient node failure apart from an answer. FindPinMoves
 * applies GetOWnerAddress and IsMeltdownTransaction to every input that spends a known PIN
 * outpoint.
 */
#include "adapter/bitcoin/ownership.h"

#include <optional>

#include "chain/classify.h"

namespace kiv::adapter {
namespace {

constexpr int64_t kPinOutputValue = 546;
constexpr size_t kMeltdownInputs = 3;

std::string AddressOf(const chain::Transaction& tx, size_t out, const AddressRule& address) {
  if (out >= tx.outputs().size()) return "";
  return address(tx.outputs()[out].script);
}

// The receiver text of a moved PIN: the address, or for a data output the script's hex.
std::string ReceiverOf(const chain::TxOut& out, const AddressRule& rule) {
  // A data output has no address, so its script hex stands in as receiver.
  std::string address = rule(out.script);
  if (address.empty() && chain::ClassifyScript(out.script) == chain::ScriptClass::kNullData) {
    return HexEncode(out.script.data(), out.script.size());
  }
  return address;
}

Result<int64_t> SpentValue(const chain::TxIn& in, OutputValueSource& values) {
  return values.GetValueByTx(ReversedHex(in.prevout.hash), in.prevout.index);
}

pin::PinTransferInfo MovedTo(const chain::Transaction& tx, std::string_view txid, size_t k,
                             uint64_t offset, const AddressRule& address) {
  // k must index an output; both callers pass indexes below the output count.
  const chain::TxOut& out = tx.outputs()[k];
  pin::PinTransferInfo info;
  info.Address = ReceiverOf(out, address);
  info.Output = std::string(txid) + ":" + std::to_string(k);
  info.Location = info.Output + ":" + std::to_string(offset);
  // Offset holds the output index; the offset within the output goes into Location.
  info.Offset = k;
  info.OutputValue = out.value;
  return info;
}

}  // namespace

AddressRule NetworkAddressRule(const chain::NetworkParams& net) {
  // The rule keeps a reference to net, which must outlive it.
  return [&net](chain::ByteView script) { return chain::ScriptAddress(script, net); };
}

Result<int64_t> NodeLookups::GetValueByTx(std::string_view txid, uint32_t n) {
  Result<int64_t> v = values_.GetValueByTx(txid, n);
  if (!v.ok()) Note(v.status());
  return v;
}

void NodeLookups::Note(const Status& s) {
  // Only the first transient failure is kept; later ones and non-transient ones leave failure_
  // unchanged.
  if (failure_.ok() && IsTransientNodeFailure(s)) failure_ = s;
}

PinOwner GetPinOwner(const chain::Transaction& tx, size_t k, OutputValueSource& values,
                     const chain::NetworkParams& net, ValueFailure on_failure) {
  const AddressRule rule = NetworkAddressRule(net);
  const auto& ins = tx.inputs();
  const auto& outs = tx.outputs();
  // In these cases output 0 owns the PIN without any value lookups.
  if (ins.size() == 1 || outs.size() == 1 || k == 0) return {AddressOf(tx, 0, rule), 0, 0};

  int64_t before = 0;  // value of the inputs ahead of the carrier
  for (size_t i = 0; i < k && i < ins.size(); ++i) {
    Result<int64_t> v = SpentValue(ins[i], values);
    if (!v.ok()) {
      // A passing failure says nothing about the output: guessing an owner here would give
      // the PIN another id than the one a second reading of the block gives.
      if (on_failure == ValueFailure::kOutputZero && !IsTransientNodeFailure(v.status()))
        return {AddressOf(tx, 0, rule), 0, 0};
      return {};
    }
    before += *v;
  }
  int64_t total = 0;
  for (size_t j = 0; j < outs.size(); ++j) {
    total += outs[j].value;
    // Example: preceding inputs worth 1000, outputs 600 and 546. After output 0 the total is 600,
    // not past 1000; after output 1 it is 1146, so output 1 owns the PIN with offset 146.
    if (total > before) {
      const uint64_t offset = static_cast<uint64_t>(total - before);
      std::string address = AddressOf(tx, j, rule);
      // An owner output without an address keeps the offset but gives an empty owner.
      if (address.empty()) return {"", 0, offset};
      return {std::move(address), static_cast<uint32_t>(j), offset};
    }
  }
  // Outputs that never pass the preceding inputs' value mean the PIN went to the fee, so there is
  // no owner.
  return {};
}

PinOwner GetOpReturnPinOwner(const chain::Transaction& tx, const chain::NetworkParams& net) {
  const auto& outs = tx.outputs();
  // Searches from the last output back, skipping nonstandard scripts such as the envelope output.
  for (size_t j = outs.size(); j-- > 0;) {
    if (chain::ClassifyScript(outs[j].script) == chain::ScriptClass::kNonStandard) continue;
    std::string address = chain::ScriptAddress(outs[j].script, net);
    if (!address.empty()) return {std::move(address), static_cast<uint32_t>(j), 0};
  }
  return {};
}

Result<pin::PinTransferInfo> GetOWnerAddress(std::string_view outpoint,
                                             const chain::Transaction& tx, std::string_view txid,
                                             OutputValueSource& values,
                                             const chain::NetworkParams& net) {
  return GetOWnerAddress(outpoint, tx, txid, values, NetworkAddressRule(net));
}

Result<pin::PinTransferInfo> GetOWnerAddress(std::string_view outpoint,
                                             const chain::Transaction& tx, std::string_view txid,
                                             OutputValueSource& values, const AddressRule& rule) {
  const auto& ins = tx.inputs();
  const auto& outs = tx.outputs();
  if (outs.empty()) return pin::PinTransferInfo{};
  // With a single input, or the PIN on input 0, the PIN moves to the start of output 0.
  if (ins.size() == 1 || (!ins.empty() && OutPointText(ins[0].prevout) == outpoint)) {
    return MovedTo(tx, txid, 0, 0, rule);
  }

  int64_t all_outputs = 0;
  for (const auto& o : outs) all_outputs += o.value;
  int64_t before = 0;  // value of the inputs ahead of the one spending the PIN
  for (const auto& in : ins) {
    // Stops at the input spending outpoint; if no input spends it, before ends as the value of
    // every input.
    if (OutPointText(in.prevout) == outpoint) break;
    Result<int64_t> v = SpentValue(in, values);
    if (!v.ok()) return Status::Error("get value error");
    before += *v;
    // Once the preceding inputs outweigh all outputs, no output can receive the PIN.
    if (before > all_outputs) return pin::PinTransferInfo{};  // the PIN went to the fee
  }
  int64_t total = 0;
  for (size_t k = 0; k < outs.size(); ++k) {
    const int64_t start = total;
    total += outs[k].value;
    // The offset counts from the start of output k: before 1000 with outputs 600 and 546 gives
    // output 1, offset 400.
    if (total > before) return MovedTo(tx, txid, k, static_cast<uint64_t>(before - start), rule);
  }
  return pin::PinTransferInfo{};
}

bool IsMeltdownTransaction(const chain::Transaction& tx, const PinOwners& owners,
                           OutputValueSource& values, const chain::NetworkParams& net) {
  return IsMeltdownTransaction(tx, owners, values, NetworkAddressRule(net));
}

bool IsMeltdownTransaction(const chain::Transaction& tx, const PinOwners& owners,
                           OutputValueSource& values, const AddressRule& rule) {
  if (tx.outputs().size() != 1) return false;
  const std::string address = AddressOf(tx, 0, rule);
  if (address.empty()) return false;
  size_t merged = 0;
  for (const auto& in : tx.inputs()) {
    auto owner = owners.find(OutPointText(in.prevout));
    if (owner == owners.end()) continue;
    Result<int64_t> v = SpentValue(in, values);
    // PIN inputs whose value is not 546 or cannot be fetched are neither counted nor able to rule
    // the meltdown out.
    if (!v.ok() || *v != kPinOutputValue) continue;
    // A single qualifying input owned by another address rules out a meltdown.
    if (owner->second != address) return false;
    ++merged;
  }
  return merged >= kMeltdownInputs;
}

Result<PinMoves> FindPinMoves(const std::vector<chain::Transaction>& txs, const PinOwners& owners,
                              NodeLookups& lookups, const AddressRule& address,
                              const TxIdRule& txid_of) {
  PinMoves moves;
  if (owners.empty()) return moves;
  for (const chain::Transaction& tx : txs) {
    // The txid and meltdown flag are computed once per transaction, at its first input that spends
    // a PIN.
    std::optional<Result<std::string>> txid;
    std::optional<bool> meltdown;
    for (const auto& in : tx.inputs()) {
      const std::string spent = OutPointText(in.prevout);
      auto owner = owners.find(spent);
      if (owner == owners.end()) continue;
      if (!txid) txid = txid_of(tx);
      // A transaction without an id gives no moves.
      if (!txid->ok()) break;
      if (!meltdown) meltdown = IsMeltdownTransaction(tx, owners, lookups, address);
      Result<pin::PinTransferInfo> info = GetOWnerAddress(spent, tx, **txid, lookups, address);
      // A transient failure ends the whole search with that status, and the moves found so far are
      // not returned.
      if (!lookups.failure().ok()) return lookups.failure();
      if (!info.ok()) continue;
      info->FromAddress = owner->second;
      info->IsMeltdown = *meltdown;
      // moves is keyed by the spent outpoint's text.
      moves[spent] = std::move(info).value();
    }
  }
  return moves;
}

}  // namespace kiv::adapter
