// The Dogecoin indexer: the Bitcoin indexer's rules with PINs carried in signature scripts,
// every transaction scanned, Dogecoin network parameters, and each block's transactions kept
// for the chain-neutral transaction lookup.
#pragma once

#include <memory>
#include <optional>

#include "adapter/bitcoin/bitcoin_indexer.h"
#include "adapter/dogecoin/dogecoin_chain.h"
#include "adapter/tx_lookup.h"

namespace kiv::adapter {

class DogecoinIndexer : public BitcoinIndexer {
 public:
  DogecoinIndexer(std::shared_ptr<DogecoinChain> chain, IndexerSettings settings);

  // "mainnet" and "testnet" select those networks; any other name the regression test one.
  void InitIndexer() override;
  void UseBlock(const BlockPins& pins) override;

  // Every transaction of the block UseBlock last took, by txid (nullptr before the first).
  std::shared_ptr<const DogeTxCache> TxCache() const { return tx_cache_; }

 protected:
  bool Examines(const chain::Transaction& tx) const override;
  bool KeepsTxids() const override { return true; }
  std::optional<pin::PersonalInformationNode> InputPin(const chain::TxIn& in,
                                                       const EnvelopeMarker& marker) const override;
  ValueFailure OwnerOnMissingValue() const override { return ValueFailure::kOutputZero; }
  // A block whose bytes cannot be read is not recorded either: a cut-off reply must not
  // become an empty block for good.
  bool RetriesFailedFetch(const Status& failure) const override;

 private:
  std::shared_ptr<const DogeTxCache> tx_cache_;
};

// Installs the Dogecoin indexer's cache of the block it took last (SetDogeTxCache); any other
// indexer, or one without a block yet, installs nothing.
void InstallDogeTxCache(const Indexer& indexer);

}  // namespace kiv::adapter
