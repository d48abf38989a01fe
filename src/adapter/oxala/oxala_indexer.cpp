/*
 * Turns Oxala blocks into PINs carried in output scripts, plus the ledger's plain spends.
 * ReadBlockPins fetches a block through the shared Oxala adapter. It lists every outpoint its
 * inputs spend, scans each transaction's outputs for an envelope, and keeps only validated PINs,
 * returning the block alongside them. UseBlock stores that block as block_, the one state
 * CatchTransfer, CatchNativeVyn20Transfer and CatchBlockSpends read, so each returns nothing until
 * a readable block was used. net_ starts as mainnet and is replaced by InitIndexer only when the
 * configured name is known. Address rules and ids come from the Oxala script and hash helpers
 * throughout.
 */
#include "adapter/oxala/oxala_indexer.h"

#include "adapter/bitcoin/native_spends.h"
#include "adapter/host_filter.h"
#include "chain/oxala_script.h"
#include "chain/oxala_tx.h"
#include "common/log.h"
#include "pin/validator.h"

namespace kiv::adapter {
namespace {

// Uses the Oxala classifier. It serves both to skip outputs when choosing a PIN owner and to rule
// transactions out of plain spends.
bool IsDataOrNonStandard(chain::ByteView script) {
  const chain::ScriptClass c = chain::OxalaClassifyScript(script);
  return c == chain::ScriptClass::kNullData || c == chain::ScriptClass::kNonStandard;
}

bool HasDataOutput(const chain::Transaction& tx) {
  for (const chain::TxOut& out : tx.outputs())
    if (IsDataOrNonStandard(out.script)) return true;
  return false;
}

}  // namespace

OxalaIndexer::OxalaIndexer(std::shared_ptr<Oxala> chain, IndexerSettings settings)
    : chain_(std::move(chain)), settings_(std::move(settings)), net_(&chain::OxalaMainnet()) {}

void OxalaIndexer::InitIndexer() {
  log::Print("indexer.ChainParams: " + settings_.chain_params + "\n");
  // An unknown network name leaves net_ as it was: mainnet when InitIndexer runs once.
  if (const chain::NetworkParams* net = chain::OxalaParamsByName(settings_.chain_params)) {
    net_ = net;
  }
}

std::string OxalaIndexer::GetAddress(chain::ByteView script) {
  return chain::OxalaAddress(script, *net_);
}

AddressRule OxalaIndexer::Addresses() const {
  // The rule copies the network pointer, so a later InitIndexer does not change a rule already
  // handed out.
  return [net = net_](chain::ByteView script) { return chain::OxalaAddress(script, *net); };
}

PinOwner OxalaIndexer::GetPinOwner(const chain::Transaction& tx) const {
  const auto& outs = tx.outputs();
  // For example, with outputs [nonstandard, bare key, pay-to-address] the first is skipped by
  // class and the second has no address text. Output 2 becomes the owner with offset 0.
  for (size_t j = 0; j < outs.size(); ++j) {
    if (IsDataOrNonStandard(outs[j].script)) continue;
    // Bare keys and multisig outputs have no address text, so the rule moves past them.
    std::string address = chain::OxalaAddress(outs[j].script, *net_);
    if (!address.empty()) return {std::move(address), static_cast<uint32_t>(j), 0};
  }
  return {};
}

std::vector<pin::PinInscription> OxalaIndexer::ScanTx(const chain::Transaction& tx,
                                                      const BlockPlace& place,
                                                      const EnvelopeMarker& marker) {
  const auto& outs = tx.outputs();
  for (size_t j = 0; j < outs.size(); ++j) {
    // Only outputs classified nonstandard are parsed for an envelope. The first one that parses
    // and whose host is accepted ends the scan, so a transaction yields at most one PIN.
    if (chain::OxalaClassifyScript(outs[j].script) != chain::ScriptClass::kNonStandard) continue;
    std::optional<pin::PersonalInformationNode> node = ParseOpReturnPin(outs[j].script, marker);
    if (!node) continue;
    // The host check comes before the id is hashed, so PINs for hosts this node does not follow
    // cost no hashing.
    if (!HostAccepted(SplitHost(node->Path).host)) continue;
    // Every output of the transaction shares its id: when there is none, there is no PIN.
    Result<std::string> txid = chain::GetNewHash(tx);
    if (!txid.ok()) return {};
    const PinOwner owner = GetPinOwner(tx);
    PinPlacement at;
    at.txid = *txid;
    at.owner_output = owner.output;
    // When no output has an address the owner is output 0 with an empty address. The bound check
    // gives value 0 if that output does not exist.
    at.output_value = owner.output < outs.size() ? outs[owner.output].value : 0;
    at.sat_offset = owner.offset;
    at.owner = owner.address;
    at.creator = owner.address;
    at.tx_in_index = static_cast<uint32_t>(j) - 1u;  // 4294967295 for output 0
    pin::PinInscription p = BuildPinRecord(*node, at, place);
    // BuildPinRecord leaves the mint id unfilled, so it is set to an empty list here.
    p.Vyn20MintId = std::vector<std::string>{};
    return {std::move(p)};
  }
  return {};
}

std::vector<pin::PinInscription> OxalaIndexer::CatchPinsByTx(const ChainTx& tx, int64_t height,
                                                             int64_t timestamp,
                                                             std::string_view block_hash,
                                                             std::string_view merkle_root,
                                                             int64_t tx_index) {
  const chain::OxalaTransaction* oxa = OxalaTx(tx);
  // A ChainTx that does not hold the Oxala form gives no PINs.
  if (!oxa) return {};
  // Unlike ReadBlockPins, PINs found here are not passed through KivValidator.
  const BlockPlace place{settings_.chain_name, height,      timestamp,
                         block_hash,           merkle_root, tx_index};
  return ScanTx(oxa->tx(), place, EnvelopeMarker::FromConfig());
}

void OxalaIndexer::UseBlock(const BlockPins& pins) {
  block_ = pins.block;
}

BlockPins OxalaIndexer::ReadBlockPins(int64_t height) {
  Result<chain::OxalaBlock> fetched = chain_->GetBlock2(height);
  if (!fetched.ok()) {
    log::Printf("GetBlock2 Error: %s", fetched.status().message().c_str());
    BlockPins none;
    // Only a transient failure is reported in node_failure. Any other failure returns empty lists
    // that look like an empty block.
    if (IsTransientNodeFailure(fetched.status())) none.node_failure = fetched.status();
    return none;
  }
  BlockPins out;
  // The block is held by shared pointer, so the returned BlockPins and, after UseBlock, block_
  // keep the same block alive. This lets the next height be read while this one is still used.
  out.block = std::make_shared<const chain::Block>(std::move(fetched->block));
  const chain::Block& block = *out.block;
  const std::string block_hash = block.HashHex();
  const std::string merkle_root = ReversedHex(block.header.merkle_root);
  const EnvelopeMarker marker = EnvelopeMarker::FromConfig();
  for (size_t i = 0; i < block.transactions.size(); ++i) {
    const chain::Transaction& tx = block.transactions[i];
    // Inputs name what they spend by the chain's ids in internal order; the stored PIN
    // outputs are in display order.
    for (const chain::TxIn& in : tx.inputs())
      out.spent_outpoints.push_back(OutPointText(in.prevout));
    const BlockPlace place{settings_.chain_name, height,      block.header.time,
                           block_hash,           merkle_root, static_cast<int64_t>(i)};
    for (pin::PinInscription& p : ScanTx(tx, place, marker)) {
      // PINs that fail validation are dropped silently, while the spent outpoints of their
      // transaction are still recorded.
      if (pin::KivValidator(p).ok()) out.pins.push_back(std::move(p));
    }
  }
  return out;
}

MempoolPins OxalaIndexer::CatchMempoolPins(const std::vector<ChainTx>& txs) {
  (void)txs;
  return {};
}

Result<PinMoves> OxalaIndexer::CatchTransfer(const PinOwners& owners) {
  // With no block loaded (none used yet, or an unreadable one), there are no moves, and this is
  // not an error.
  if (!block_) return PinMoves{};
  NodeLookups lookups(*chain_);
  return FindPinMoves(block_->transactions, owners, lookups, Addresses(), chain::GetNewHash);
}

BlockTxHashes OxalaIndexer::GetBlockTxHash(int64_t height) {
  Result<chain::OxalaBlock> block = chain_->GetBlock2(height);
  if (!block.ok()) return {};
  BlockTxHashes out;
  for (const chain::Transaction& tx : block->block.transactions) {
    // A transaction whose chain id cannot be computed is left out of both lists.
    Result<std::string> id = chain::GetNewHash(tx);
    if (!id.ok()) continue;
    // The txid list uses the block's TxidHex form, while the PIN ids use the chain id. For
    // example, a transaction with 3 outputs adds "<id>i0", "<id>i1" and "<id>i2".
    out.txids.push_back(tx.TxidHex());
    for (size_t l = 0; l < tx.outputs().size(); ++l) {
      out.pin_ids.push_back(*id + "i" + std::to_string(l));
    }
  }
  return out;
}

std::vector<NativeSpend> OxalaIndexer::CatchNativeVyn20Transfer(
    int64_t height, const std::unordered_set<std::string>& token_points,
    const std::set<std::string>& transfer_txids) {
  (void)height;
  (void)transfer_txids;
  if (!block_) return {};
  std::vector<const chain::Transaction*> txs;
  txs.reserve(block_->transactions.size());
  for (const chain::Transaction& tx : block_->transactions) txs.push_back(&tx);
  // Returning nullopt keeps a transaction out of the spends: those with a data or nonstandard
  // output, and those without a computable id.
  auto name = [](const chain::Transaction& tx) -> std::optional<std::string> {
    if (HasDataOutput(tx)) return std::nullopt;
    Result<std::string> id = chain::GetNewHash(tx);
    if (!id.ok()) return std::nullopt;
    return std::move(id).value();
  };
  return FindNativeSpends(txs, block_->header.time, token_points, name, Addresses());
}

std::vector<NativeSpend> OxalaIndexer::CatchBlockSpends(
    const std::unordered_set<std::string>& token_points) {
  if (!block_) return {};
  std::vector<const chain::Transaction*> txs;
  txs.reserve(block_->transactions.size());
  for (const chain::Transaction& tx : block_->transactions) txs.push_back(&tx);
  // Unlike CatchNativeVyn20Transfer, transactions carrying data are kept, and only those without a
  // computable id are left out.
  auto name = [](const chain::Transaction& tx) -> std::optional<std::string> {
    Result<std::string> id = chain::GetNewHash(tx);
    if (!id.ok()) return std::nullopt;
    return std::move(id).value();
  };
  return FindNativeSpends(txs, block_->header.time, token_points, name, Addresses());
}

std::vector<NativeSpend> OxalaIndexer::CatchMempoolNativeVyn20Transfer(
    const std::vector<ChainTx>& txs, const std::unordered_set<std::string>& token_points,
    const std::set<std::string>& transfer_txids) {
  (void)txs;
  (void)token_points;
  (void)transfer_txids;
  return {};
}

}  // namespace kiv::adapter
