/*
 * Rebuilds a Dogecoin block from two node calls on the same hash. The verbose block answer gives
 * the header fields, with bits as hex text and hashes in display order, and the raw block hex
 * gives the transactions. A reply that cannot be read becomes a kCorruption error whose message
 * names the failed step. A node or transport failure keeps its own code, so IsTransientNodeFailure
 * can still tell the two apart. getBlockByRPC only fetches the client and hands it to ReadBlock.
 */
#include "adapter/dogecoin/dogecoin_chain.h"

#include <memory>

#include "chain/auxpow.h"
#include "common/log.h"

namespace kiv::adapter {
namespace {

// Keeps only the cause's message after the context, so whatever code the cause had, the result
// reports kCorruption.
Status Unreadable(const char* context, const Status& cause) {
  return Status::Corruption(std::string(context) + ": " + cause.message());
}

// An absent hash field gives the all-zero hash instead of an error; any other text must parse as
// reversed hex.
Result<Hash256> DisplayHash(std::string_view text, const char* field) {
  if (text.empty()) return Hash256{};
  Result<Hash256> h = ParseReversedHex(text);
  if (!h.ok()) return Unreadable(field, h.status());
  return h;
}

}  // namespace

DogecoinChain::DogecoinChain(std::string chain_name) : BitcoinChain(std::move(chain_name)) {}

DogecoinChain::DogecoinChain(std::string chain_name, ChainConfig config)
    : BitcoinChain(std::move(chain_name), std::move(config)) {}

void DogecoinChain::OnClientCreated(const rpc::Client& client) {
  log::Printf("Dogecoin RPC client initialized: %s", client.options().host.c_str());
}

// Accepts one to eight hex digits in either case, which keeps the value inside 32 bits; for
// instance "1a2b" gives 6699.
Result<uint32_t> ParseHexUint32(std::string_view text) {
  const auto fail = [&] {
    return Status::Corruption(
        log::Format("failed to parse hex uint32: invalid text \"%s\"", std::string(text).c_str()));
  };
  if (text.empty() || text.size() > 8) return fail();
  uint32_t v = 0;
  for (char c : text) {
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return fail();
    }
    // Each digit shifts the value four bits left: "1a2b" passes through 0x1, 0x1A, 0x1A2 and
    // 0x1A2B.
    v = (v << 4) | d;
  }
  return v;
}

Result<chain::BlockHeader> HeaderFromVerbose(const rpc::BlockInfo& info) {
  // Bits is checked before either hash, so when several fields are bad the error names bits.
  Result<uint32_t> bits = ParseHexUint32(info.bits);
  if (!bits.ok()) return Unreadable("failed to parse bits", bits.status());
  Result<Hash256> prev = DisplayHash(info.previousblockhash, "failed to parse previous block hash");
  if (!prev.ok()) return prev.status();
  Result<Hash256> root = DisplayHash(info.merkleroot, "failed to parse merkle root");
  if (!root.ok()) return root.status();
  chain::BlockHeader h;
  h.version = static_cast<int32_t>(info.version);
  h.prev_block = *prev;
  h.merkle_root = *root;
  h.time = static_cast<uint32_t>(info.time);
  h.bits = *bits;
  h.nonce = info.nonce;
  return h;
}

Result<chain::Block> DogecoinChain::ReadBlock(rpc::Client& client, const std::string& block_hash) {
  rpc::RpcResult<rpc::BlockInfo> info = client.GetBlockVerbose(block_hash);
  if (!info.ok()) return info.status().Wrap("GetBlockVerbose failed");
  Result<chain::BlockHeader> header = HeaderFromVerbose(*info);
  if (!header.ok()) return header.status();

  rpc::RpcResult<rpc::ReplyText> hex = client.GetBlockHexText(block_hash);
  if (!hex.ok()) {
    // An answer that is not a JSON string is the node's reply misread, not a failed call.
    if (hex.kind() == rpc::FailureKind::kBadReply)
      return Unreadable("failed to unmarshal block hex", hex.status());
    return hex.status().Wrap("getblock raw failed");
  }
  Result<Bytes> raw = HexDecode(hex->view());
  if (!raw.ok()) return Unreadable("failed to decode block hex", raw.status());
  auto buf = std::make_shared<const Bytes>(std::move(raw).value());
  // The parser is given the verbose answer's txid count together with the raw bytes.
  Result<chain::DogeBlockTransactions> txs =
      chain::parseDogeBlockTransactions(buf, info->tx.size());
  if (!txs.ok()) return Unreadable("failed to parse transactions", txs.status());
  return chain::Block{*header, std::move(txs->transactions)};
}

Result<chain::Block> DogecoinChain::getBlockByRPC(std::string_view block_hash) {
  Result<rpc::Client*> c = Client();
  if (!c.ok()) return c.status();
  return ReadBlock(**c, std::string(block_hash));
}

}  // namespace kiv::adapter
