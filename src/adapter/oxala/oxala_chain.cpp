/*
 * Adapts the Bitcoin-style RPC chain to the Oxala node, which has no witness data and no block
 * weight. Blocks and transactions are fetched through the BitcoinChain helpers and then rewrapped,
 * first as the Oxala types and then as the generic ChainBlock and ChainTx. The best height takes
 * two RPC calls, best hash and then its verbose record. Any failure along the way turns into 0 or
 * a passed-on status rather than an exception.
 */
#include "adapter/oxala/oxala_chain.h"

#include "chain/oxala_script.h"
#include "common/log.h"

namespace kiv::adapter {

Oxala::Oxala(std::string chain_name) : BitcoinChain(std::move(chain_name)) {}

Oxala::Oxala(ChainConfig config) : BitcoinChain("oxa", std::move(config)) {}

void Oxala::OnClientCreated(const rpc::Client& client) {
  (void)client;
  log::Line("oxa rpc  connect");
}

// A client that cannot be had, a failed hash lookup or a failed block lookup each give height 0,
// and only the hash failure is logged. Callers cannot tell 0 apart from a genesis-only chain.
int64_t Oxala::GetBestHeight() {
  Result<rpc::Client*> c = Client();
  if (!c.ok()) return 0;
  Result<std::string> hash = (*c)->GetBestBlockHash().ToResult();
  if (!hash.ok()) {
    log::Printf("GetBestHeight err: %s", hash.status().message().c_str());
    return 0;
  }
  Result<rpc::BlockInfo> info = (*c)->GetBlockVerbose(*hash).ToResult();
  return info.ok() ? info->height : 0;
}

// The typed form wraps the Bitcoin block without changing it, and GetBlock builds on this same
// call.
Result<chain::OxalaBlock> Oxala::GetBlock2(int64_t height) {
  Result<chain::Block> block = GetBitcoinBlock(height);
  if (!block.ok()) return block.status();
  return chain::OxalaBlock{std::move(block).value()};
}

Result<ChainBlock> Oxala::GetBlock(int64_t height) {
  Result<chain::OxalaBlock> block = GetBlock2(height);
  if (!block.ok()) return block.status();
  return ChainBlock(std::move(block).value());
}

// The node is asked twice, once for the hash at the height and once for that hash's verbose
// record. The first error stops the lookup and is returned as is.
Result<rpc::BlockInfo> Oxala::GetBlockVerbose(int64_t height) {
  Result<rpc::Client*> c = Client();
  if (!c.ok()) return c.status();
  Result<std::string> hash = (*c)->GetBlockHash(height).ToResult();
  if (!hash.ok()) return hash.status();
  return (*c)->GetBlockVerbose(*hash).ToResult();
}

std::optional<pin::BlockMsg> Oxala::GetBlockMsg(int64_t height) {
  std::optional<pin::BlockMsg> msg = BitcoinChain::GetBlockMsg(height);
  if (msg) msg->Weight = 0;  // the chain has no block weight
  return msg;
}

Result<chain::OxalaTransaction> Oxala::GetRawTransaction(std::string_view txid) {
  Result<chain::Transaction> tx = GetBitcoinTransaction(txid);
  if (!tx.ok()) return tx.status();
  return chain::OxalaTransaction(std::move(tx).value());
}

Result<ChainTx> Oxala::GetTransaction(std::string_view txid) {
  Result<chain::OxalaTransaction> tx = GetRawTransaction(txid);
  if (!tx.ok()) return tx.status();
  return ChainTx(std::move(tx).value());
}

std::string Oxala::GetCreatorAddress(std::string_view txid, uint32_t index,
                                     const chain::NetworkParams& net) {
  // The index is checked against the output count before indexing, so an output past the end gives
  // "errorAddr" instead of reading out of range.
  Result<chain::OxalaTransaction> tx = GetRawTransaction(txid);
  if (!tx.ok() || index >= tx->outputs().size()) return std::string(kErrorAddr);
  std::string address = chain::OxalaAddress(tx->outputs()[index].script, net);
  return address.empty() ? std::string(kErrorAddr) : address;
}

}  // namespace kiv::adapter
