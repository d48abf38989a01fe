/*
 * Adapter methods of BitcoinChain, each working through the JSON-RPC client that InitChain builds
 * from Section(). Every node-facing method first asks Client(), which returns Unavailable until
 * InitChain has succeeded, so InitChain must run first. Blocks and transactions arrive as raw hex
 * and are decoded in tx_format(); ReadBlock and tx_format are virtual, which lets a derived chain
 * change how a block is read and which serialization is used. Creator tracing follows a
 * transaction's first input back to the output it spends.
 */
#include "adapter/bitcoin/bitcoin_chain.h"

#include <ctime>

#include "chain/classify.h"
#include "common/log.h"

namespace kiv::adapter {
namespace {

// Sixty-four hex digits, the length of a txid text; GetBitcoinTransaction sends it when the given
// text does not parse.
const std::string kZeroHash(64, '0');

}  // namespace

// localtime_r fills a caller-owned tm in the process time zone; the 19-character result fits the
// 32-byte buffer.
std::string LocalTimeText(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

BitcoinChain::BitcoinChain(std::string chain_name) : chain_name_(std::move(chain_name)) {}

BitcoinChain::BitcoinChain(std::string chain_name, ChainConfig config)
    : chain_name_(std::move(chain_name)), config_(std::move(config)) {}

BitcoinChain::~BitcoinChain() = default;

// An explicit config always wins; otherwise the process configuration is searched by name on every
// call, and a missing section yields a default ChainConfig.
ChainConfig BitcoinChain::Section() const {
  if (config_) return *config_;
  const ChainConfig* cfg = Config().Chain(chain_name_);
  return cfg ? *cfg : ChainConfig{};
}

// On failure client_ is left untouched, so Client() keeps failing; OnClientCreated runs only once
// a client exists.
Status BitcoinChain::InitChain() {
  Result<std::unique_ptr<rpc::Client>> client =
      rpc::Client::Create(rpc::OptionsForChain(Section(), chain_name_));
  if (!client.ok()) return client.status();
  client_ = std::move(client).value();
  OnClientCreated(*client_);
  return Status::OK();
}

Result<rpc::Client*> BitcoinChain::Client() {
  if (!client_) {
    return Status::Unavailable(
        log::Format("%s: the node client is not initialised", chain_name_.c_str()));
  }
  return client_.get();
}

// Falls back from getblockchaininfo to getblockcount; 0 comes back both without a client and when
// both calls fail, so callers cannot tell it from height zero.
int64_t BitcoinChain::GetBestHeight() {
  Result<rpc::Client*> c = Client();
  if (!c.ok()) return 0;
  if (auto info = (*c)->GetBlockChainInfo(); info.ok()) return info->blocks;
  if (auto count = (*c)->GetBlockCount(); count.ok()) return *count;
  return 0;
}

// Height to hash, then the virtual ReadBlock, so a derived chain's block reader is used here as
// well.
Result<chain::Block> BitcoinChain::GetBitcoinBlock(int64_t height) {
  Result<rpc::Client*> c = Client();
  if (!c.ok()) return c.status();
  Result<std::string> hash = (*c)->GetBlockHash(height).ToResult();
  if (!hash.ok()) return hash.status();
  return ReadBlock(**c, *hash);
}

Result<chain::Block> BitcoinChain::ReadBlock(rpc::Client& client, const std::string& block_hash) {
  Result<rpc::ReplyText> hex = client.GetBlockHexText(block_hash).ToResult();
  if (!hex.ok()) return hex.status();
  return chain::Block::DecodeHex(hex->view(), tx_format());
}

Result<std::string> BitcoinChain::GetBlockHash(int64_t height) {
  Result<rpc::Client*> c = Client();
  if (!c.ok()) return c.status();
  return (*c)->GetBlockHash(height).ToResult();
}

Result<ChainBlock> BitcoinChain::GetBlock(int64_t height) {
  Result<chain::Block> block = GetBitcoinBlock(height);
  if (!block.ok()) return block.status();
  return ChainBlock(std::move(block).value());
}

// Any failed step gives nullopt without a reason; the merkle root is stored in Target.
std::optional<pin::BlockMsg> BitcoinChain::GetBlockMsg(int64_t height) {
  Result<rpc::Client*> c = Client();
  if (!c.ok()) return std::nullopt;
  auto hash = (*c)->GetBlockHash(height);
  if (!hash.ok()) return std::nullopt;
  auto info = (*c)->GetBlockVerbose(*hash);
  if (!info.ok()) return std::nullopt;
  pin::BlockMsg msg;
  msg.BlockHash = *hash;
  msg.Target = info->merkleroot;
  msg.Weight = info->weight;
  msg.Size = info->size;
  msg.Timestamp = LocalTimeText(info->time);
  // The count is read before the list is moved out of info.
  msg.TransactionNum = static_cast<int64_t>(info->tx.size());
  msg.Transaction = std::move(info->tx);
  return msg;
}

Result<int64_t> BitcoinChain::GetBlockTime(int64_t height) {
  // The header alone carries the timestamp; the block itself can be megabytes.
  Result<rpc::Client*> c = Client();
  if (!c.ok()) return c.status();
  Result<std::string> hash = (*c)->GetBlockHash(height).ToResult();
  if (!hash.ok()) return hash.status();
  Result<std::string> hex = (*c)->GetBlockHeaderHex(*hash).ToResult();
  if (!hex.ok()) return hex.status();
  Result<Bytes> raw = HexDecode(*hex);
  if (!raw.ok()) return raw.status().Wrap("block header");
  // The header bytes alone are decoded and only its time field is returned.
  Result<chain::BlockHeader> header = chain::BlockHeader::Decode(chain::View(*raw));
  if (!header.ok()) return header.status();
  return static_cast<int64_t>(header->time);
}

int64_t BitcoinChain::GetInitialHeight() {
  return Section().InitialHeight;
}

Result<chain::Transaction> BitcoinChain::GetBitcoinTransaction(std::string_view txid) {
  Result<rpc::Client*> c = Client();
  if (!c.ok()) return c.status();
  // A text that is not a txid asks for the all-zero hash; the node's answer is the error.
  const std::string id = ParseReversedHex(txid).ok() ? ToLower(txid) : kZeroHash;
  Result<rpc::ReplyText> hex = (*c)->GetRawTransactionHexText(id).ToResult();
  if (!hex.ok()) return hex.status();
  return chain::Transaction::DecodeHex(hex->view(), tx_format());
}

Result<ChainTx> BitcoinChain::GetTransaction(std::string_view txid) {
  Result<chain::Transaction> tx = GetBitcoinTransaction(txid);
  if (!tx.ok()) return tx.status();
  return ChainTx(std::move(tx).value());
}

Result<rpc::BlockInfo> BitcoinChain::GetBlockByHash(std::string_view block_hash) {
  // The hash text is checked before the client, so malformed text fails even when no client
  // exists.
  if (Result<Hash256> h = ParseReversedHex(block_hash); !h.ok()) return h.status();
  Result<rpc::Client*> c = Client();
  if (!c.ok()) return c.status();
  return (*c)->GetBlockVerbose(ToLower(block_hash)).ToResult();
}

Result<std::vector<std::string>> BitcoinChain::GetMempoolTxIds() {
  Result<rpc::Client*> c = Client();
  if (!c.ok()) return c.status();
  return (*c)->GetRawMempool().ToResult();
}

Result<std::vector<ChainTx>> BitcoinChain::GetMempoolTransactionList() {
  Result<std::vector<std::string>> ids = GetMempoolTxIds();
  if (!ids.ok()) return ids.status();
  std::vector<ChainTx> txs;
  txs.reserve(ids->size());
  // A transaction whose fetch fails is dropped silently, so the list can be shorter than the ids.
  for (const std::string& id : *ids) {
    Result<ChainTx> tx = GetTransaction(id);  // in the chain's own form
    if (tx.ok()) txs.push_back(std::move(tx).value());
  }
  return txs;
}

// The fee is the sum of the spent outputs minus the sum of this transaction's outputs. Example: a
// known input of 5000 and outputs of 4800 give 200. An input whose previous transaction cannot be
// fetched counts as 0, which lowers the fee and can make it negative.
Result<TxSizeAndFees> BitcoinChain::GetTxSizeAndFees(std::string_view txid) {
  if (Result<Hash256> h = ParseReversedHex(txid); !h.ok()) return h.status();
  Result<rpc::Client*> c = Client();
  if (!c.ok()) return c.status();
  Result<rpc::TxInfo> tx = (*c)->GetRawTransactionVerbose(ToLower(txid)).ToResult();
  if (!tx.ok()) return tx.status();

  int64_t inputs = 0;
  for (const rpc::TxInput& in : tx->vin) {
    if (in.IsCoinbase()) continue;
    auto prev = (*c)->GetRawTransactionVerbose(in.txid);
    if (!prev.ok()) continue;  // an unknown previous output adds nothing
    for (const rpc::TxOutput& out : prev->vout) {
      // The previous output is matched by its index n, not by its position in vout.
      if (out.n == in.vout) {
        inputs += out.value;
        break;
      }
    }
  }
  int64_t outputs = 0;
  for (const rpc::TxOutput& out : tx->vout) outputs += out.value;
  return TxSizeAndFees{inputs - outputs, tx->size, tx->blockhash};
}

Result<int64_t> BitcoinChain::GetValueByTx(std::string_view txid, uint32_t n) {
  Result<chain::Transaction> tx = GetBitcoinTransaction(txid);
  if (!tx.ok()) return tx.status();
  // Guards the index, so an out-of-range n returns NotFound and the outputs are never indexed past
  // their end.
  if (n >= tx->outputs().size()) {
    return Status::NotFound(
        log::Format("transaction %s has no output %u", std::string(txid).c_str(), n));
  }
  return tx->outputs()[n].value;
}

std::string BitcoinChain::GetCreatorAddress(std::string_view txid, uint32_t index,
                                            const chain::NetworkParams& net) {
  (void)index;
  return TraceCreatorAddress(txid, net).value_or(std::string(kErrorAddr));
}

Result<std::string> BitcoinChain::TraceCreatorAddress(std::string_view txid,
                                                      const chain::NetworkParams& net) {
  const std::string error_addr(kErrorAddr);
  // The node's own answer is final; only a failure that asking again can mend is passed on.
  auto failed = [&](const Status& s) -> Result<std::string> {
    if (IsTransientNodeFailure(s)) return s;
    return error_addr;
  };
  Result<chain::Transaction> tx = GetBitcoinTransaction(txid);
  if (!tx.ok()) return failed(tx.status());
  // Without any input there is no funding output to follow.
  if (tx->inputs().empty()) return error_addr;
  const chain::OutPoint& funding = tx->inputs().front().prevout;
  if (funding.IsNull()) return error_addr;  // newly mined coins have no payer
  Result<chain::Transaction> prev = GetBitcoinTransaction(ReversedHex(funding.hash));
  if (!prev.ok()) return failed(prev.status());
  // A previous transaction lacking the referenced output ends in the error text, not in an error
  // status.
  if (funding.index >= prev->outputs().size()) return error_addr;
  std::string address = chain::ScriptAddress(prev->outputs()[funding.index].script, net);
  // ScriptAddress gives an empty text for scripts that have no address under net, which also
  // becomes the error text.
  return address.empty() ? error_addr : address;
}

}  // namespace kiv::adapter
