// The chain adapter of the Oxala node: Bitcoin Core-style JSON-RPC, blocks and transactions in
// the Oxala form (no witness data), the best height read through the best block's record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/bitcoin/bitcoin_chain.h"
#include "chain/network.h"
#include "chain/oxala_tx.h"

namespace kiv::adapter {

class Oxala : public BitcoinChain {
 public:
  explicit Oxala(std::string chain_name = "oxa");
  // An adapter for this section, whatever the process configuration holds.
  explicit Oxala(ChainConfig config);

  int64_t GetBestHeight() override;
  Result<ChainBlock> GetBlock(int64_t height) override;
  std::optional<pin::BlockMsg> GetBlockMsg(int64_t height) override;
  Result<ChainTx> GetTransaction(std::string_view txid) override;

  // The typed block and transaction.
  Result<chain::OxalaBlock> GetBlock2(int64_t height);
  Result<chain::OxalaTransaction> GetRawTransaction(std::string_view txid);
  // The node's verbose record of the block at the height.
  Result<rpc::BlockInfo> GetBlockVerbose(int64_t height);
  // The Oxala address text of output `index` of the transaction itself (one step back only);
  // "errorAddr" when the transaction or the output cannot be read or has no address.
  std::string GetCreatorAddress(std::string_view txid, uint32_t index,
                                const chain::NetworkParams& net);

 protected:
  chain::TxFormat tx_format() const override { return chain::TxFormat::kLegacy; }
  void OnClientCreated(const rpc::Client& client) override;
};

}  // namespace kiv::adapter
