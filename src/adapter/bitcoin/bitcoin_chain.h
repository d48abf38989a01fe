// The chain adapter of a Bitcoin Core-style node: blocks with witness data, transactions,
// heights and mempool, over the node's JSON-RPC interface. The Dogecoin adapter builds on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/bitcoin/ownership.h"
#include "adapter/chain.h"
#include "chain/block.h"
#include "chain/network.h"
#include "chain/transaction.h"
#include "common/config.h"
#include "rpc/client.h"

namespace kiv::adapter {

// The creator text of a PIN whose funding could not be traced.
inline constexpr std::string_view kErrorAddr = "errorAddr";

class BitcoinChain : public Chain, public OutputValueSource {
 public:
  // The adapter of the chain name's configuration section ("btc" unless a derived chain says
  // otherwise), read when InitChain runs.
  explicit BitcoinChain(std::string chain_name = "btc");
  // An adapter for this section, whatever the process configuration holds.
  BitcoinChain(std::string chain_name, ChainConfig config);
  ~BitcoinChain() override;

  bool IsTest = false;

  int64_t GetBestHeight() override;
  Result<ChainBlock> GetBlock(int64_t height) override;
  Result<std::string> GetBlockHash(int64_t height) override;
  std::optional<pin::BlockMsg> GetBlockMsg(int64_t height) override;
  Result<int64_t> GetBlockTime(int64_t height) override;
  int64_t GetInitialHeight() override;
  Result<std::vector<ChainTx>> GetMempoolTransactionList() override;
  Result<std::vector<std::string>> GetMempoolTxIds() override;
  Result<ChainTx> GetTransaction(std::string_view txid) override;
  Result<TxSizeAndFees> GetTxSizeAndFees(std::string_view txid) override;
  Status InitChain() override;

  // The typed forms of GetBlock and GetTransaction.
  virtual Result<chain::Block> GetBitcoinBlock(int64_t height);
  Result<chain::Transaction> GetBitcoinTransaction(std::string_view txid);
  // The node's verbose record of a block; a text that is not a block hash is an error.
  Result<rpc::BlockInfo> GetBlockByHash(std::string_view block_hash);

  // The value of output n of the transaction.
  Result<int64_t> GetValueByTx(std::string_view txid, uint32_t n) override;
  // The owner of the coins the transaction's first input spends: the address of that previous
  // output under net, or "errorAddr" when any step fails or the output has no address. The
  // index is not used (the first input is always followed).
  std::string GetCreatorAddress(std::string_view txid, uint32_t index,
                                const chain::NetworkParams& net);
  // GetCreatorAddress, with a lookup that failed transiently (IsTransientNodeFailure) as the
  // error in place of "errorAddr".
  Result<std::string> TraceCreatorAddress(std::string_view txid, const chain::NetworkParams& net);

  const std::string& chain_name() const { return chain_name_; }

 protected:
  // The client; an error until InitChain has created it.
  Result<rpc::Client*> Client();
  // How this chain serializes transactions.
  virtual chain::TxFormat tx_format() const { return chain::TxFormat::kWitness; }
  // The block with this hash, from the node (Bitcoin: its raw form, decoded in tx_format()).
  virtual Result<chain::Block> ReadBlock(rpc::Client& client, const std::string& block_hash);
  // Logged once the client exists (nothing for Bitcoin).
  virtual void OnClientCreated(const rpc::Client& client) { (void)client; }
  ChainConfig Section() const;

 private:
  std::string chain_name_;
  std::optional<ChainConfig> config_;
  std::unique_ptr<rpc::Client> client_;
};

// Local time of a Unix time as "YYYY-MM-DD HH:MM:SS".
std::string LocalTimeText(int64_t unix_seconds);

}  // namespace kiv::adapter
