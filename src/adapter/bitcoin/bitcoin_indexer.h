// The Bitcoin indexer: PINs in tapscript envelopes of witness inputs and in OP_RETURN outputs,
// their owners, and the moves of earlier PINs. The Dogecoin indexer builds on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/bitcoin/bitcoin_chain.h"
#include "adapter/bitcoin/ownership.h"
#include "adapter/envelope.h"
#include "adapter/indexer.h"
#include "adapter/pin_record.h"
#include "chain/block.h"
#include "chain/network.h"

namespace kiv::adapter {

// What the indexing core hands every indexer at start-up.
struct IndexerSettings {
  std::string chain_params = "mainnet";  // "mainnet", "testnet" or "regtest"
  int64_t pop_cut_num = 0;  // copy of the section's popCutNum (scores read the configuration)
  std::string chain_name = "btc";
};

class BitcoinIndexer : public Indexer {
 public:
  BitcoinIndexer(std::shared_ptr<BitcoinChain> chain, IndexerSettings settings);

  std::vector<NativeSpend> CatchMempoolNativeVyn20Transfer(
      const std::vector<ChainTx>& txs, const std::unordered_set<std::string>& token_points,
      const std::set<std::string>& transfer_txids) override;
  MempoolPins CatchMempoolPins(const std::vector<ChainTx>& txs) override;
  std::vector<NativeSpend> CatchNativeVyn20Transfer(
      int64_t height, const std::unordered_set<std::string>& token_points,
      const std::set<std::string>& transfer_txids) override;
  BlockPins ReadBlockPins(int64_t height) override;
  void UseBlock(const BlockPins& pins) override;
  std::vector<pin::PinInscription> CatchPinsByTx(const ChainTx& tx, int64_t height,
                                                 int64_t timestamp, std::string_view block_hash,
                                                 std::string_view merkle_root,
                                                 int64_t tx_index) override;
  Result<PinMoves> CatchTransfer(const PinOwners& owners) override;
  std::string GetAddress(chain::ByteView script) override;
  BlockTxHashes GetBlockTxHash(int64_t height) override;
  void InitIndexer() override;

  const IndexerSettings& settings() const { return settings_; }
  const chain::NetworkParams& network() const { return *net_; }
  // The block loaded by the last CatchPins (nullptr before the first, or after a failed fetch).
  std::shared_ptr<const chain::Block> block() const { return block_; }

  // The outputs whose values the owner rule asks the node for while CatchPins scans the block:
  // those spent ahead of each input that carries an envelope (some may go unasked; none asked
  // is left out).
  std::vector<chain::OutPoint> OwnerValueLookups(const chain::Block& block) const;

  // The owner rules under this indexer's network and node.
  PinOwner GetPinOwner(const chain::Transaction& tx, size_t k);
  PinOwner GetOpReturnPinOwner(const chain::Transaction& tx);
  Result<pin::PinTransferInfo> GetOWnerAddress(std::string_view outpoint,
                                               const chain::Transaction& tx);
  bool IsMeltdownTransaction(const chain::Transaction& tx, const PinOwners& owners);

 protected:
  // One transaction being scanned: its place, the marker, the node lookups of the scan it
  // belongs to, and its txid computed at most once (not at all when the scan already has it).
  class TxScan {
   public:
    TxScan(const chain::Transaction& tx, const BlockPlace& place, const EnvelopeMarker& marker,
           NodeLookups& lookups, const Hash256* known_txid = nullptr)
        : tx_(tx), place_(place), marker_(marker), lookups_(lookups), known_txid_(known_txid) {}
    const chain::Transaction& tx() const { return tx_; }
    const BlockPlace& place() const { return place_; }
    const EnvelopeMarker& marker() const { return marker_; }
    NodeLookups& lookups() { return lookups_; }
    const std::string& txid() {
      if (!txid_) txid_ = known_txid_ ? ReversedHex(*known_txid_) : tx_.TxidHex();
      return *txid_;
    }

   private:
    const chain::Transaction& tx_;
    const BlockPlace& place_;
    const EnvelopeMarker& marker_;
    NodeLookups& lookups_;
    const Hash256* known_txid_;
    std::optional<std::string> txid_;
  };

  // Whether the block scans look at the transaction (Bitcoin: those with witness data).
  virtual bool Examines(const chain::Transaction& tx) const;
  // The PIN an input carries (Bitcoin: the tapscript envelope of its witness).
  virtual std::optional<pin::PersonalInformationNode> InputPin(const chain::TxIn& in,
                                                               const EnvelopeMarker& marker) const;
  // What the owner of an input's PIN is when the node answers that a preceding input's output
  // does not exist.
  virtual ValueFailure OwnerOnMissingValue() const { return ValueFailure::kNoOwner; }
  // Whether a block whose fetch failed so is read again on the next pass rather than recorded
  // as empty (Bitcoin: when asking again can mend it).
  virtual bool RetriesFailedFetch(const Status& failure) const;
  // Whether ReadBlockPins hands on every txid of the block (BlockPins::txids), for an indexer
  // that keeps the block's transactions by txid; the scan then hashes each transaction once.
  virtual bool KeepsTxids() const { return false; }
  void UseNetwork(const chain::NetworkParams& net) { net_ = &net; }

  // The PINs carried by the transaction's inputs, in input order.
  void ScanInputs(TxScan& scan, std::vector<pin::PinInscription>* pins);

  // The PINs of one transaction: the first accepted OP_RETURN PIN alone, else the inputs' PINs.
  std::vector<pin::PinInscription> ScanTx(TxScan& scan);
  // The record of a PIN carried by input `carrier` (the funding trace for `creator` follows it).
  pin::PinInscription Record(TxScan& scan, const pin::PersonalInformationNode& node,
                             const PinOwner& owner, size_t carrier, uint32_t tx_in_index);
  BitcoinChain& chain() { return *chain_; }

 private:
  std::vector<NativeSpend> PlainSpends(const std::vector<const chain::Transaction*>& txs,
                                       int64_t time,
                                       const std::unordered_set<std::string>& token_points,
                                       const std::set<std::string>& transfer_txids);

  std::shared_ptr<BitcoinChain> chain_;
  IndexerSettings settings_;
  const chain::NetworkParams* net_;
  std::shared_ptr<const chain::Block> block_;
};

// Seconds since the Unix epoch, now.
int64_t UnixNow();

}  // namespace kiv::adapter
