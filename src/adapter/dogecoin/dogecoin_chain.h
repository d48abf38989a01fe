// The chain adapter of a Dogecoin node. Merge-mined blocks carry an auxiliary proof of work
// between header and transactions, so a block is rebuilt from the node's verbose header and
// the transactions read out of its raw bytes; transactions have no witness form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "adapter/bitcoin/bitcoin_chain.h"
#include "chain/block.h"
#include "common/status.h"
#include "rpc/replies.h"

namespace kiv::adapter {

class DogecoinChain : public BitcoinChain {
 public:
  explicit DogecoinChain(std::string chain_name = "doge");
  DogecoinChain(std::string chain_name, ChainConfig config);

  // The block with this hash: the header from the verbose answer, the transactions from the
  // raw block. Every failure names the step that failed; a reply that cannot be read is a
  // corruption error, a node or transport failure keeps its own code.
  Result<chain::Block> getBlockByRPC(std::string_view block_hash);

 protected:
  chain::TxFormat tx_format() const override { return chain::TxFormat::kLegacy; }
  void OnClientCreated(const rpc::Client& client) override;
  Result<chain::Block> ReadBlock(rpc::Client& client, const std::string& block_hash) override;
};

// The 80-byte header the node's verbose block answer describes. Hash texts are display-order;
// an empty one stands for the all-zero hash.
Result<chain::BlockHeader> HeaderFromVerbose(const rpc::BlockInfo& info);

// Hexadecimal text (without prefix) as a 32-bit value.
Result<uint32_t> ParseHexUint32(std::string_view text);

}  // namespace kiv::adapter
