// The indexer contract: one per chain name, turning that chain's blocks and mempool
// transactions into PINs, PIN moves and the plain spends the token ledger follows.
//
// An indexer serves one indexing pass at a time: CatchPins loads the block that CatchTransfer
// and CatchNativeVyn20Transfer then read, so those two must follow CatchPins of the same
// height. CatchPins is ReadBlockPins followed by UseBlock; ReadBlockPins alone leaves what the
// other two read alone, so the next height can be read on another thread while the current
// one is still written. GetAddress may be called from anywhere once InitIndexer has returned.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "adapter/chain_objects.h"
#include "chain/serialize.h"
#include "common/status.h"
#include "pin/records.h"

namespace kiv::adapter {

// The PINs of a block and every outpoint its inputs spend ("<txid>:<vout>", block order).
struct BlockPins {
  std::vector<pin::PinInscription> pins;
  std::vector<std::string> spent_outpoints;
  // Set when the block, or a node lookup its PINs needed, failed in a way that asking again
  // can mend (IsTransientNodeFailure): the lists are then not the block's and must not be
  // recorded.
  Status node_failure;
  // The block read (nullptr when it could not be), for UseBlock.
  std::shared_ptr<const chain::Block> block;
  // The txid of every transaction of the block, in block order, when the scan needed them all
  // (the Dogecoin one does, for its transaction cache); else empty.
  std::vector<Hash256> txids;
};
using MempoolPins = BlockPins;

// The txids of a block and every id a PIN of it could have ("<txid>i<output index>").
struct BlockTxHashes {
  std::vector<std::string> txids;
  std::vector<std::string> pin_ids;
};

// A transaction that spends outputs carrying tokens without being a token transfer PIN of its
// own: the token ledger moves whatever sits on those outputs to the transaction's output 0.
struct NativeSpend {
  std::string txid;                       // the chain's id of the spending transaction
  std::vector<std::string> spent_points;  // "<txid>:<vout>" of every input, in input order
  std::string receiver;                   // address text of output 0 ("" when it has none)
  int64_t time = 0;                       // block time (now, for mempool transactions)
};

// outpoint text -> current owner address, for the outputs that carry a PIN of this chain.
using PinOwners = std::map<std::string, std::string>;
// outpoint text -> where the PIN on it went.
using PinMoves = std::map<std::string, pin::PinTransferInfo>;

// Receives mempool PIN messages from an indexer's live feed; false when the receiver is gone.
using MempoolSink = std::function<bool(pin::MempollChanMsg)>;

class Indexer {
 public:
  virtual ~Indexer() = default;

  // Plain spends among mempool transactions of outputs in token_points, leaving out the
  // transactions in transfer_txids (their token movement is the transfer PIN's).
  virtual std::vector<NativeSpend> CatchMempoolNativeVyn20Transfer(
      const std::vector<ChainTx>& txs, const std::unordered_set<std::string>& token_points,
      const std::set<std::string>& transfer_txids) = 0;
  // The PINs of mempool transactions (height -1, unvalidated) and the outpoints they spend.
  virtual MempoolPins CatchMempoolPins(const std::vector<ChainTx>& txs) = 0;
  // As CatchMempoolNativeVyn20Transfer, over the block loaded by the last CatchPins.
  virtual std::vector<NativeSpend> CatchNativeVyn20Transfer(
      int64_t height, const std::unordered_set<std::string>& token_points,
      const std::set<std::string>& transfer_txids) = 0;
  // Every transaction of the loaded block that spends an output in token_points, those
  // carrying data or a transfer included; what is left on such an output after the block's
  // transfers is moved as a plain spend.
  virtual std::vector<NativeSpend> CatchBlockSpends(
      const std::unordered_set<std::string>& token_points) {
    return CatchNativeVyn20Transfer(0, token_points, {});
  }
  // Loads the block and returns its valid PINs and spent outpoints; an unreadable block gives
  // empty results, and node_failure says when asking again can mend that.
  BlockPins CatchPins(int64_t height) {
    BlockPins pins = ReadBlockPins(height);
    UseBlock(pins);
    return pins;
  }
  // CatchPins without making the block the loaded one. Safe on another thread while this
  // indexer serves the previous height (not while another ReadBlockPins runs).
  virtual BlockPins ReadBlockPins(int64_t height) = 0;
  // Makes the block of an earlier ReadBlockPins the loaded one.
  virtual void UseBlock(const BlockPins& pins) = 0;
  // The PINs of one transaction placed in a block (tx_index: its position there).
  virtual std::vector<pin::PinInscription> CatchPinsByTx(const ChainTx& tx, int64_t height,
                                                         int64_t timestamp,
                                                         std::string_view block_hash,
                                                         std::string_view merkle_root,
                                                         int64_t tx_index) = 0;
  // Where the PINs on the given outputs went in the loaded block; outpoints that no input of
  // the block spends, and lookups the node answers with an error, are left out. A lookup
  // that failed transiently (IsTransientNodeFailure) is the error: the moves are unknown.
  virtual Result<PinMoves> CatchTransfer(const PinOwners& owners) = 0;
  // Address text of an output script under the chain's network, or "".
  virtual std::string GetAddress(chain::ByteView script) = 0;
  // Fetches the block; an unreadable block gives two empty lists.
  virtual BlockTxHashes GetBlockTxHash(int64_t height) = 0;
  // Chooses the network parameters from the configured network name.
  virtual void InitIndexer() = 0;
  // The live mempool feed. No indexer of this node has one: both return at once.
  virtual void ZmqHashblock() {}
  virtual void ZmqRun(MempoolSink sink) { (void)sink; }
};

}  // namespace kiv::adapter
