// Typed forms of the node's verbose answers (blocks, headers, transactions, chain and mempool
// state), read from the JSON the node sends. Absent fields keep their zero values, since
// nodes of different chains and versions leave out different fields; a field of the wrong
// type is an error. Amounts are in base units (1 coin = 100000000).
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace kiv::rpc {

inline constexpr int64_t kBaseUnitsPerCoin = 100000000;

// Exact conversion of a coin amount written in decimal ("12.5", "0.00010000", "1e-8") to base
// units; digits past the eighth decimal are dropped (truncation toward zero). The text is
// converted digit by digit, never through a binary floating-point value.
Result<int64_t> AmountToBaseUnits(std::string_view decimal_text);

struct TxInput {
  std::string txid;      // previous transaction; empty for a coinbase input
  uint32_t vout = 0;     // previous output index
  std::string coinbase;  // hex of a coinbase input's script
  std::string script_sig_hex;
  std::vector<std::string> witness;  // hex items of "txinwitness"
  uint32_t sequence = 0;

  bool IsCoinbase() const { return !coinbase.empty() || txid.empty(); }
};

struct TxOutput {
  int64_t value = 0;  // base units
  uint32_t n = 0;
  std::string script_hex;
  std::string script_type;  // the node's class name: "pubkeyhash", "nulldata", ...
  // "scriptPubKey.address", or the older "scriptPubKey.addresses" list.
  std::vector<std::string> addresses;
};

// getrawtransaction with verbosity 1, or one entry of getblock with verbosity 2.
struct TxInfo {
  std::string txid;
  std::string hash;  // witness hash
  std::string hex;
  int64_t version = 0;
  int64_t size = 0;
  int64_t vsize = 0;
  int64_t weight = 0;
  int64_t locktime = 0;
  std::vector<TxInput> vin;
  std::vector<TxOutput> vout;
  // Present only for a transaction in a block.
  std::string blockhash;
  int64_t confirmations = 0;
  int64_t time = 0;
  int64_t blocktime = 0;
};

// getblock with verbosity 1 or 2, and getblockheader (which has no size, weight or tx).
struct BlockInfo {
  std::string hash;
  int64_t confirmations = 0;
  int64_t height = 0;
  int64_t version = 0;
  std::string merkleroot;
  int64_t time = 0;
  int64_t mediantime = 0;
  uint32_t nonce = 0;
  std::string bits;  // hex text
  int64_t size = 0;
  int64_t strippedsize = 0;
  int64_t weight = 0;
  int64_t n_tx = 0;
  std::string previousblockhash;  // empty for the genesis block
  std::string nextblockhash;      // empty at the tip
  std::vector<std::string> tx;    // txids, in block order
  std::vector<TxInfo> txs;        // the transactions themselves, verbosity 2 only
};

// getblockchaininfo.
struct ChainInfo {
  std::string chain;  // "main", "test", "regtest", ...
  int64_t blocks = 0;
  int64_t headers = 0;
  std::string bestblockhash;
  int64_t mediantime = 0;
  bool initialblockdownload = false;
  bool pruned = false;
};

// getmempoolentry.
struct MempoolEntry {
  int64_t vsize = 0;
  int64_t weight = 0;
  int64_t time = 0;
  int64_t height = 0;
  int64_t fee = 0;  // base units; "fees.base", or the older "fee"
  std::vector<std::string> depends;
};

// Readers of the node's JSON. Numbers may be JSON numbers or, when the document was parsed
// with rapidjson::kParseNumbersAsStringsFlag (as the client does, to keep amounts exact),
// number texts.
Result<TxInfo> ParseTxInfo(const rapidjson::Value& v);
Result<BlockInfo> ParseBlockInfo(const rapidjson::Value& v);
Result<ChainInfo> ParseChainInfo(const rapidjson::Value& v);
Result<MempoolEntry> ParseMempoolEntry(const rapidjson::Value& v);
Result<std::vector<std::string>> ParseStringList(const rapidjson::Value& v);
Result<int64_t> ParseInteger(const rapidjson::Value& v);

}  // namespace kiv::rpc
