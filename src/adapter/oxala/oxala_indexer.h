// The Oxala indexer: PINs in OP_RETURN envelopes of output scripts only, owned by the first
// output with an address, named by the chain's own transaction ids; no mempool scan.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "adapter/bitcoin/bitcoin_indexer.h"
#include "adapter/bitcoin/ownership.h"
#include "adapter/envelope.h"
#include "adapter/indexer.h"
#include "adapter/oxala/oxala_chain.h"
#include "adapter/pin_record.h"
#include "chain/network.h"
#include "chain/transaction.h"

namespace kiv::adapter {

class OxalaIndexer : public Indexer {
 public:
  OxalaIndexer(std::shared_ptr<Oxala> chain, IndexerSettings settings);

  // Empty: the chain's mempool is not scanned.
  std::vector<NativeSpend> CatchMempoolNativeVyn20Transfer(
      const std::vector<ChainTx>& txs, const std::unordered_set<std::string>& token_points,
      const std::set<std::string>& transfer_txids) override;
  MempoolPins CatchMempoolPins(const std::vector<ChainTx>& txs) override;
  // Transactions with a data or nonstandard output are never plain spends; transfer_txids is
  // not consulted.
  std::vector<NativeSpend> CatchBlockSpends(
      const std::unordered_set<std::string>& token_points) override;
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

  // The owner of an output PIN: the first output, in order, that is neither data nor
  // nonstandard and has an address text; none: empty address, output 0.
  PinOwner GetPinOwner(const chain::Transaction& tx) const;
  const chain::NetworkParams& network() const { return *net_; }

 private:
  std::vector<pin::PinInscription> ScanTx(const chain::Transaction& tx, const BlockPlace& place,
                                          const EnvelopeMarker& marker);
  AddressRule Addresses() const;

  std::shared_ptr<Oxala> chain_;
  IndexerSettings settings_;
  const chain::NetworkParams* net_;
  std::shared_ptr<const chain::Block> block_;
};

}  // namespace kiv::adapter
