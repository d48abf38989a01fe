/*
 * Adapts the Bitcoin indexer to Dogecoin. Address parameters start as mainnet and are chosen again
 * by InitIndexer from the settings' chain_params. PINs are sought in each input's signature
 * script. After each block, UseBlock keeps the block with its txids in an immutable cache that
 * InstallDogeTxCache hands to SetDogeTxCache.
 */
#include "adapter/dogecoin/dogecoin_indexer.h"

#include "adapter/dogecoin/script_sig_envelope.h"
#include "chain/network.h"

namespace kiv::adapter {

DogecoinIndexer::DogecoinIndexer(std::shared_ptr<DogecoinChain> chain, IndexerSettings settings)
    : BitcoinIndexer(std::move(chain), std::move(settings)) {
  UseNetwork(chain::DogecoinMainnet().address);
}

void DogecoinIndexer::InitIndexer() {
  const chain::DogecoinNetwork* net = chain::DogecoinNetworkByName(settings().chain_params);
  UseNetwork(net ? net->address : chain::DogecoinRegtest().address);
}

bool DogecoinIndexer::Examines(const chain::Transaction& tx) const {
  (void)tx;
  return true;
}

std::optional<pin::PersonalInformationNode> DogecoinIndexer::InputPin(
    const chain::TxIn& in, const EnvelopeMarker& marker) const {
  (void)marker;  // both forms use the raw marker bytes
  // The cheap substring search runs first. The direct form is tried next and wins when both could
  // match; the redeem-script form in the last push comes after.
  if (!MayCarryEnvelope(in.script_sig)) return std::nullopt;
  if (auto node = ParsePinFromDirectScriptSig(in.script_sig)) return node;
  std::optional<chain::ByteView> redeem = LastDataPush(in.script_sig);
  if (!redeem) return std::nullopt;
  return ParsePinFromRedeemScript(*redeem);
}

bool DogecoinIndexer::RetriesFailedFetch(const Status& failure) const {
  return BitcoinIndexer::RetriesFailedFetch(failure) || failure.code() == StatusCode::kCorruption;
}

void DogecoinIndexer::UseBlock(const BlockPins& pins) {
  BitcoinIndexer::UseBlock(pins);
  // Each block gets a new cache object, so whoever still holds the previous one keeps an unchanged
  // snapshot.
  tx_cache_ = std::make_shared<const DogeTxCache>(pins.block, pins.txids);
}

void InstallDogeTxCache(const Indexer& indexer) {
  const auto* doge = dynamic_cast<const DogecoinIndexer*>(&indexer);
  if (doge && doge->TxCache()) SetDogeTxCache(doge->TxCache());
}

}  // namespace kiv::adapter
