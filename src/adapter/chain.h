// The chain adapter contract: one per chain name ("btc", "doge", "oxa"), wrapping that chain's
// full node and handing out blocks, transactions and heights.
//
// The operations degrade rather than fail where the indexing loop can carry on: heights fall
// back to 0 and an unreadable block summary is no record. Everything else returns the node's
// error. Adapters are called from the indexing loop and from request handlers at the same time,
// so implementations must be safe for concurrent use once InitChain has returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/chain_objects.h"
#include "common/status.h"
#include "pin/records.h"

namespace kiv::adapter {

// True when a node call failed without telling anything about what was asked: the node could
// not be reached, the connection broke, the reply did not come in time, an HTTP error came
// without a JSON-RPC answer, or the node is still starting. Asking again later can succeed.
// Any other error is the node's answer (no such transaction, for instance) or a reply that
// cannot be read, and asking again gives the same.
inline bool IsTransientNodeFailure(const Status& s) {
  return s.code() == StatusCode::kUnavailable || s.code() == StatusCode::kTimeout;
}

// What a transaction paid and where it sits.
struct TxSizeAndFees {
  int64_t fee = 0;         // inputs minus outputs, base units
  int64_t size = 0;        // bytes
  std::string block_hash;  // "" while unconfirmed
};

class Chain {
 public:
  virtual ~Chain() = default;

  // The node's best height; 0 when it cannot be read.
  virtual int64_t GetBestHeight() = 0;
  // The block at the height, in this chain's form.
  virtual Result<ChainBlock> GetBlock(int64_t height) = 0;
  // The hash (display form) of the node's block at the height.
  virtual Result<std::string> GetBlockHash(int64_t height) {
    (void)height;
    return Status::InvalidArgument("no block hashes on this chain");
  }
  // The block's summary for the API; nothing when any step fails.
  virtual std::optional<pin::BlockMsg> GetBlockMsg(int64_t height) = 0;
  // Unix seconds of the block header's timestamp.
  virtual Result<int64_t> GetBlockTime(int64_t height) = 0;
  // `initialHeight` of the chain's configuration section.
  virtual int64_t GetInitialHeight() = 0;
  // Every mempool transaction that could be loaded; an error only when the list itself fails.
  virtual Result<std::vector<ChainTx>> GetMempoolTransactionList() = 0;
  // The txids in the node's mempool, so that a large mempool can be loaded a part at a time
  // with GetTransaction. A chain without the list answers InvalidArgument.
  virtual Result<std::vector<std::string>> GetMempoolTxIds() {
    return Status::InvalidArgument("no mempool id list on this chain");
  }
  virtual Result<ChainTx> GetTransaction(std::string_view txid) = 0;
  virtual Result<TxSizeAndFees> GetTxSizeAndFees(std::string_view txid) = 0;
  // Creates the node client from the chain's configuration section. The node cannot run a
  // chain whose client cannot be created: the caller stops on an error.
  virtual Status InitChain() = 0;
};

}  // namespace kiv::adapter
