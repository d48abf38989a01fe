/*
 * Finds PINs in Bitcoin transactions and tracks where earlier PINs move. ScanTx first looks for an
 * OP_RETURN envelope whose host is accepted. Failing that, it walks the inputs for tapscript
 * envelopes, and Record turns each hit into a record with owner output, value, creator and block
 * place. ReadBlockPins fetches a block, collects every spent outpoint and scans the
 * witness-bearing transactions through one shared NodeLookups, stopping at the first transient
 * node failure. UseBlock then keeps that block so CatchTransfer and CatchNativeVyn20Transfer work
 * on it without fetching again.
 */
#include "adapter/bitcoin/bitcoin_indexer.h"

#include <chrono>

#include "adapter/bitcoin/native_spends.h"
#include "adapter/host_filter.h"
#include "chain/classify.h"
#include "common/config.h"
#include "idaddress/idaddress.h"
#include "pin/validator.h"

namespace kiv::adapter {
namespace {

// First byte of a last witness element that is an annex; TapscriptOf then skips that element.
constexpr uint8_t kAnnexTag = 0x50;

// Only transactions with witness data can carry a tapscript envelope, so the block and mempool
// scans skip the rest through Examines.
bool HasWitnessInput(const chain::Transaction& tx) {
  for (const auto& in : tx.inputs()) {
    if (!in.witness.empty()) return true;
  }
  return false;
}

// The tapscript of a script-path spend: the second element from the end, or the third when
// the last is an annex. Nothing for stacks that cannot be one.
std::optional<chain::ByteView> TapscriptOf(std::span<const chain::ByteView> w) {
  if (w.size() < 2) return std::nullopt;
  const chain::ByteView last = w.back();
  // A last element of zero or one byte rules out a script-path spend, and the size check also
  // keeps last[0] in range.
  if (last.size() <= 1) return std::nullopt;
  const bool annex = last[0] == kAnnexTag;
  // An annex with only one other element leaves no room for both a script and a control block.
  if (annex && w.size() == 2) return std::nullopt;
  // With [sig, script, control] the script is w[1] (3 - 2); with [sig, script, control, annex] it
  // is still w[1] (4 - 3).
  return w[w.size() - (annex ? 3 : 2)];
}

// The global identity of a key-hash or script-hash output's address from the hash itself,
// the address written out under the network's version byte and read back being the same
// version and hash. Nothing for other forms and versions: they take the text's path.
std::optional<std::string> OutputGlobalZorbit(chain::ByteView script,
                                              const chain::NetworkParams& net) {
  uint8_t version = 0;
  chain::ByteView hash;
  // A key-hash script holds its 20-byte hash after three opcode bytes and a script-hash script
  // after two, which gives the subspan offsets below.
  switch (chain::ClassifyScript(script)) {
    case chain::ScriptClass::kPubKeyHash:
      version = net.pubkey_hash_version;
      hash = script.subspan(3, 20);
      break;
    case chain::ScriptClass::kScriptHash:
      version = net.script_hash_version;
      hash = script.subspan(2, 20);
      break;
    default:
      return std::nullopt;
  }
  Result<std::string> id = idaddress::ConvertFromLegacy(version, chain::ToBytes(hash));
  // A failed conversion gives no global id, so Record leaves creator_global_zorbit unset.
  if (!id.ok()) return std::nullopt;
  return std::move(id).value();
}

// Called before the Examines filter, so transactions that are not scanned still report what they
// spend.
void AppendSpentOutpoints(const chain::Transaction& tx, std::vector<std::string>* out) {
  for (const auto& in : tx.inputs()) out->push_back(OutPointText(in.prevout));
}

}  // namespace

// Mempool PINs and spends are stamped with this, since they have no block time.
int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Starts on mainnet parameters; InitIndexer may switch them according to settings_.chain_params.
BitcoinIndexer::BitcoinIndexer(std::shared_ptr<BitcoinChain> chain, IndexerSettings settings)
    : chain_(std::move(chain)), settings_(std::move(settings)), net_(&chain::BitcoinMainnet()) {}

void BitcoinIndexer::InitIndexer() {
  // An unknown name leaves net_ where it was, mainnet unless UseNetwork changed it.
  if (const chain::NetworkParams* net = chain::BitcoinParamsByName(settings_.chain_params)) {
    net_ = net;
  }
}

std::string BitcoinIndexer::GetAddress(chain::ByteView script) {
  return chain::ScriptAddress(script, *net_);
}

PinOwner BitcoinIndexer::GetPinOwner(const chain::Transaction& tx, size_t k) {
  // Asks chain_ directly, so a transient failure here is not kept by any NodeLookups, unlike the
  // owner lookups in ScanInputs.
  return adapter::GetPinOwner(tx, k, *chain_, *net_, OwnerOnMissingValue());
}

PinOwner BitcoinIndexer::GetOpReturnPinOwner(const chain::Transaction& tx) {
  return adapter::GetOpReturnPinOwner(tx, *net_);
}

Result<pin::PinTransferInfo> BitcoinIndexer::GetOWnerAddress(std::string_view outpoint,
                                                             const chain::Transaction& tx) {
  return adapter::GetOWnerAddress(outpoint, tx, tx.TxidHex(), *chain_, *net_);
}

bool BitcoinIndexer::IsMeltdownTransaction(const chain::Transaction& tx, const PinOwners& owners) {
  return adapter::IsMeltdownTransaction(tx, owners, *chain_, *net_);
}

bool BitcoinIndexer::Examines(const chain::Transaction& tx) const {
  return HasWitnessInput(tx);
}

// On a full node the creator is traced from the funding of input carrier's spent outpoint. A
// failed trace gives kErrorAddr, and a transient failure is also noted on the scan's lookups.
// Otherwise the creator is just the owner's address.
pin::PinInscription BitcoinIndexer::Record(TxScan& scan, const pin::PersonalInformationNode& node,
                                           const PinOwner& owner, size_t carrier,
                                           uint32_t tx_in_index) {
  const chain::Transaction& tx = scan.tx();
  std::string creator;
  if (Config().Sync.IsFullNode) {
    // A carrier past the inputs, possible only for a transaction without inputs since OP_RETURN
    // records pass 0, gives kErrorAddr without asking the node.
    if (carrier < tx.inputs().size()) {
      const chain::OutPoint& spent = tx.inputs()[carrier].prevout;
      Result<std::string> traced = chain_->TraceCreatorAddress(ReversedHex(spent.hash), *net_);
      if (!traced.ok()) scan.lookups().Note(traced.status());
      creator = traced.ok() ? std::move(traced).value() : std::string(kErrorAddr);
    } else {
      creator = std::string(kErrorAddr);
    }
  } else {
    creator = owner.address;
  }
  PinPlacement at;
  at.txid = scan.txid();
  at.owner_output = owner.output;
  // An owner output index past the end records value 0 rather than reading out of range.
  at.output_value = owner.output < tx.outputs().size() ? tx.outputs()[owner.output].value : 0;
  at.sat_offset = owner.offset;
  at.owner = owner.address;
  at.creator = creator;
  // A found owner's address is that of its output under this network.
  std::optional<std::string> creator_global;
  // The global id is derived only when creator and owner coincide, since only then is the
  // creator's address that of the owner output's script.
  if (creator == owner.address && !owner.address.empty() && owner.output < tx.outputs().size())
    creator_global = OutputGlobalZorbit(tx.outputs()[owner.output].script, *net_);
  // at keeps a pointer into creator_global, which stays alive until BuildPinRecord below returns.
  if (creator_global) at.creator_global_zorbit = &*creator_global;
  at.tx_in_index = tx_in_index;
  return BuildPinRecord(node, at, scan.place());
}

std::optional<pin::PersonalInformationNode> BitcoinIndexer::InputPin(
    const chain::TxIn& in, const EnvelopeMarker& marker) const {
  // Inputs whose witness cannot be a script-path spend give no PIN, before any envelope parsing.
  std::optional<chain::ByteView> script = TapscriptOf(in.witness);
  if (!script) return std::nullopt;
  return ParsePin(*script, marker);
}

bool BitcoinIndexer::RetriesFailedFetch(const Status& failure) const {
  return IsTransientNodeFailure(failure);
}

void BitcoinIndexer::ScanInputs(TxScan& scan, std::vector<pin::PinInscription>* pins) {
  const auto& ins = scan.tx().inputs();
  for (size_t k = 0; k < ins.size(); ++k) {
    std::optional<pin::PersonalInformationNode> node = InputPin(ins[k], scan.marker());
    if (!node) continue;
    // Owner lookups go through the scan's lookups, so a transient node failure is kept there and
    // ends the block read in ReadBlockPins.
    const PinOwner owner =
        adapter::GetPinOwner(scan.tx(), k, scan.lookups(), *net_, OwnerOnMissingValue());
    // The input index k serves both as the carrier for the creator trace and as the recorded
    // tx_in_index.
    pins->push_back(Record(scan, *node, owner, k, static_cast<uint32_t>(k)));
  }
}

// Mirrors GetPinOwner's rule: values are asked only for inputs ahead of an envelope input k > 0 in
// a transaction with several inputs and outputs. Going from the last input down, the first
// envelope found covers every earlier one, so inputs 0..k-1 are added once. Example: four inputs
// with envelopes on 1 and 3 add the outpoints of inputs 0, 1 and 2.
std::vector<chain::OutPoint> BitcoinIndexer::OwnerValueLookups(const chain::Block& block) const {
  const EnvelopeMarker marker = EnvelopeMarker::FromConfig();
  std::vector<chain::OutPoint> spent;
  for (const chain::Transaction& tx : block.transactions) {
    // GetPinOwner looks values up only for an input past the first, unless there is one output.
    const auto& ins = tx.inputs();
    if (ins.size() < 2 || tx.outputs().size() == 1 || !Examines(tx)) continue;
    // k-- > 1 visits size-1 down to 1, never 0, because input 0's owner needs no lookup.
    for (size_t k = ins.size(); k-- > 1;) {
      if (!InputPin(ins[k], marker)) continue;
      for (size_t i = 0; i < k; ++i) spent.push_back(ins[i].prevout);
      break;
    }
  }
  return spent;
}

std::vector<pin::PinInscription> BitcoinIndexer::ScanTx(TxScan& scan) {
  const auto& outs = scan.tx().outputs();
  for (size_t j = 0; j < outs.size(); ++j) {
    // Only outputs classified as nonstandard are tried as OP_RETURN envelopes.
    if (chain::ClassifyScript(outs[j].script) != chain::ScriptClass::kNonStandard) continue;
    std::optional<pin::PersonalInformationNode> node =
        ParseOpReturnPin(outs[j].script, scan.marker());
    if (!node) continue;
    // A PIN whose path host is not accepted is skipped, and the search goes on with later outputs.
    if (!HostAccepted(SplitHost(node->Path).host)) continue;
    const PinOwner owner = GetOpReturnPinOwner(scan.tx());
    // Without an output that has an address there is no owner, so this envelope is skipped too.
    if (owner.address.empty()) continue;
    // The index below the envelope output, wrapping to 4294967295 for output 0.
    const uint32_t below = static_cast<uint32_t>(j) - 1u;
    // Put, not listed: a list's elements are copied into the vector, body and all.
    std::vector<pin::PinInscription> one;
    // carrier 0 makes a full node trace the creator from input 0's funding.
    one.push_back(Record(scan, *node, owner, 0, below));
    // Returning here means the inputs of this transaction are not scanned.
    return one;
  }
  std::vector<pin::PinInscription> pins;
  ScanInputs(scan, &pins);
  return pins;
}

// Scans one transaction on its own; unlike ReadBlockPins, the results are not passed through
// KivValidator.
std::vector<pin::PinInscription> BitcoinIndexer::CatchPinsByTx(const ChainTx& tx, int64_t height,
                                                               int64_t timestamp,
                                                               std::string_view block_hash,
                                                               std::string_view merkle_root,
                                                               int64_t tx_index) {
  const chain::Transaction* btc = BitcoinTx(tx);
  // A ChainTx that is not a Bitcoin transaction yields no PINs.
  if (!btc) return {};
  const EnvelopeMarker marker = EnvelopeMarker::FromConfig();
  const BlockPlace place{settings_.chain_name, height,      timestamp,
                         block_hash,           merkle_root, tx_index};
  NodeLookups lookups(*chain_);
  TxScan scan(*btc, place, marker, lookups);
  return ScanTx(scan);
}

// Shares the block with BlockPins, so the transfer and native-spend catches read it without
// fetching; a null block makes both return empty.
void BitcoinIndexer::UseBlock(const BlockPins& pins) {
  // Without a block (an unreadable one), what follows for this height must not read the
  // previous block.
  block_ = pins.block;
}

BlockPins BitcoinIndexer::ReadBlockPins(int64_t height) {
  Result<chain::Block> fetched = chain_->GetBitcoinBlock(height);
  if (!fetched.ok()) {
    BlockPins none;
    // Only failures RetriesFailedFetch accepts become node_failure; any other leaves a BlockPins
    // with no block and no pins.
    if (RetriesFailedFetch(fetched.status())) none.node_failure = fetched.status();
    return none;
  }
  BlockPins out;
  out.block = std::make_shared<const chain::Block>(std::move(fetched).value());
  const chain::Block& block = *out.block;
  // When KeepsTxids, txids line up with block.transactions by index, so each TxScan reuses
  // txids[i] instead of hashing again.
  if (KeepsTxids()) {
    out.txids.reserve(block.transactions.size());
    for (const chain::Transaction& tx : block.transactions) out.txids.push_back(tx.Txid());
  }

  const std::string block_hash = block.HashHex();
  const std::string merkle_root = ReversedHex(block.header.merkle_root);
  const EnvelopeMarker marker = EnvelopeMarker::FromConfig();
  NodeLookups lookups(*chain_);
  size_t inputs = 0;
  // Counting inputs first sizes spent_outpoints for one entry per input of the block.
  for (const auto& tx : block.transactions) inputs += tx.inputs().size();
  out.spent_outpoints.reserve(inputs);

  for (size_t i = 0; i < block.transactions.size(); ++i) {
    const chain::Transaction& tx = block.transactions[i];
    // Spent outpoints are gathered before the Examines check, so transactions without witness data
    // are included.
    AppendSpentOutpoints(tx, &out.spent_outpoints);
    if (!Examines(tx)) continue;
    const BlockPlace place{settings_.chain_name, height,      block.header.time,
                           block_hash,           merkle_root, static_cast<int64_t>(i)};
    TxScan scan(tx, place, marker, lookups, out.txids.empty() ? nullptr : &out.txids[i]);
    for (pin::PinInscription& p : ScanTx(scan)) {
      // PINs failing KivValidator are dropped; the rest keep scan order.
      if (pin::KivValidator(p).ok()) out.pins.push_back(std::move(p));
    }
    // Checked after each transaction, so the pins and spent outpoints gathered so far stay in out
    // alongside the failure.
    if (!lookups.failure().ok()) {
      // An owner or creator the node did not give: the rest of the block can wait as well.
      out.node_failure = lookups.failure();
      return out;
    }
  }
  return out;
}

// All transactions share one lookups object and one timestamp. Unlike ReadBlockPins, the scan does
// not stop on a transient failure, which is only reported at the end, and no KivValidator filter
// is applied.
MempoolPins BitcoinIndexer::CatchMempoolPins(const std::vector<ChainTx>& txs) {
  const int64_t now = UnixNow();
  const EnvelopeMarker marker = EnvelopeMarker::FromConfig();
  MempoolPins out;
  NodeLookups lookups(*chain_);
  for (size_t i = 0; i < txs.size(); ++i) {
    const chain::Transaction* tx = BitcoinTx(txs[i]);
    if (!tx) continue;
    AppendSpentOutpoints(*tx, &out.spent_outpoints);
    if (!Examines(*tx)) continue;
    // Height -1 and "none" for hash and root mark a mempool place; tx_index is the position in
    // txs, counting skipped entries.
    const BlockPlace place{settings_.chain_name, -1, now, "none", "none", static_cast<int64_t>(i)};
    TxScan scan(*tx, place, marker, lookups);
    for (pin::PinInscription& p : ScanTx(scan)) out.pins.push_back(std::move(p));
  }
  out.node_failure = lookups.failure();
  return out;
}

// Works on the block from the last UseBlock; without one the move map is empty. The id rule here
// always yields the txid hex.
Result<PinMoves> BitcoinIndexer::CatchTransfer(const PinOwners& owners) {
  if (!block_) return PinMoves{};
  NodeLookups lookups(*chain_);
  return FindPinMoves(
      block_->transactions, owners, lookups, NetworkAddressRule(*net_),
      [](const chain::Transaction& tx) -> Result<std::string> { return tx.TxidHex(); });
}

// A failed fetch gives empty lists. pin_ids gets one entry per output of every transaction; a
// transaction with two outputs adds txid + "i0" and txid + "i1".
BlockTxHashes BitcoinIndexer::GetBlockTxHash(int64_t height) {
  Result<chain::Block> block = chain_->GetBitcoinBlock(height);
  if (!block.ok()) return {};
  BlockTxHashes out;
  out.txids.reserve(block->transactions.size());
  for (const chain::Transaction& tx : block->transactions) {
    out.txids.push_back(tx.TxidHex());
    for (size_t l = 0; l < tx.outputs().size(); ++l) {
      out.pin_ids.push_back(out.txids.back() + "i" + std::to_string(l));
    }
  }
  return out;
}

std::vector<NativeSpend> BitcoinIndexer::PlainSpends(
    const std::vector<const chain::Transaction*>& txs, int64_t time,
    const std::unordered_set<std::string>& token_points,
    const std::set<std::string>& transfer_txids) {
  // Transactions already counted as PIN transfers get no name, so FindNativeSpends leaves them
  // out.
  auto name = [&](const chain::Transaction& tx) -> std::optional<std::string> {
    std::string txid = tx.TxidHex();
    if (transfer_txids.count(txid) > 0) return std::nullopt;
    return txid;
  };
  return FindNativeSpends(txs, time, token_points, name,
                          [this](chain::ByteView script) { return GetAddress(script); });
}

std::vector<NativeSpend> BitcoinIndexer::CatchNativeVyn20Transfer(
    int64_t height, const std::unordered_set<std::string>& token_points,
    const std::set<std::string>& transfer_txids) {
  (void)height;
  // Reads only the block kept by UseBlock, so the height argument plays no part.
  if (!block_) return {};
  std::vector<const chain::Transaction*> txs;
  txs.reserve(block_->transactions.size());
  for (const chain::Transaction& tx : block_->transactions) txs.push_back(&tx);
  // Spends carry the block header's time.
  return PlainSpends(txs, block_->header.time, token_points, transfer_txids);
}

std::vector<NativeSpend> BitcoinIndexer::CatchMempoolNativeVyn20Transfer(
    const std::vector<ChainTx>& txs, const std::unordered_set<std::string>& token_points,
    const std::set<std::string>& transfer_txids) {
  std::vector<const chain::Transaction*> btc;
  for (const ChainTx& tx : txs) {
    // Entries that are not Bitcoin transactions are skipped; the spends are stamped with the
    // current time.
    if (const chain::Transaction* t = BitcoinTx(tx)) btc.push_back(t);
  }
  return PlainSpends(btc, UnixNow(), token_points, transfer_txids);
}

}  // namespace kiv::adapter
