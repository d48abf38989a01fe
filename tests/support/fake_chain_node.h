// A chain full node for tests, benchmarks and the demo chain: a JSON-RPC server on 127.0.0.1
// (an ephemeral port unless one is given) that speaks the node's wire format: JSON-RPC 1.0 over
// HTTP POST with basic authentication, {"result":...,"error":null,"id":...} replies, error objects
// with HTTP 500 (404 for an unknown method), HTTP 401 for wrong credentials, optional TLS.
//
// It serves the blocks and transactions a test hands it. It decodes nothing: a test gives
// the raw hex together with every decoded field the verbose answers show. Heights follow
// the order of AddBlock, starting at `first_height`.
//
// Methods: getblockcount, getbestblockhash, getblockhash, getblock (verbosity 0/1/2 or
// false/true), getblockheader, getrawtransaction (verbose 0/1 or false/true),
// getrawmempool, getmempoolentry, getblockchaininfo.
//
// Every method is safe to call from any thread while the server runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/status.h"

namespace kiv::testing {

struct FakeNodeState;  // internal

struct FakeTxInput {
  std::string txid;  // previous transaction; leave empty for a coinbase input
  uint32_t vout = 0;
  std::string coinbase_hex;  // a coinbase input's script
  std::string script_sig_hex;
  std::vector<std::string> witness_hex;
  uint32_t sequence = 0xffffffff;
};

struct FakeTxOutput {
  int64_t value = 0;  // base units; written in coins with 8 decimals, as the node does
  std::string script_hex;
  std::string script_type = "nonstandard";
  std::string address;  // empty: none shown
};

struct FakeTx {
  std::string txid;
  std::string hash;  // witness hash; empty: the txid
  std::string hex;
  int32_t version = 1;
  uint32_t locktime = 0;
  int64_t size = 0;    // 0: hex length / 2
  int64_t vsize = 0;   // 0: size
  int64_t weight = 0;  // 0: 4 * size
  std::vector<FakeTxInput> vin;
  std::vector<FakeTxOutput> vout;
};

struct FakeBlock {
  std::string hash;
  std::string hex;  // the whole serialized block
  int64_t time = 0;
  std::string merkleroot;
  // Empty: the hash of the block below (empty for the first block).
  std::string previousblockhash;
  int32_t version = 0x20000000;
  std::string bits = "1d00ffff";
  uint32_t nonce = 0;
  int64_t size = 0;         // 0: hex length / 2
  int64_t weight = 0;       // 0: 4 * size
  std::vector<FakeTx> txs;  // in block order; getrawtransaction finds them too
};

struct FakeMempoolInfo {
  int64_t fee = 0;   // base units
  int64_t time = 0;  // when the transaction entered the mempool
};

// What the node does with a call instead of (or before) answering it.
struct FakeFault {
  enum class Kind {
    kRpcError,        // answer with an error object (HTTP 500)
    kDropConnection,  // read the request, then close the connection without a reply
    kDelay,           // wait, then answer normally
    kHttpReply,       // answer with this HTTP status and body as they stand
  };
  Kind kind = Kind::kRpcError;
  int64_t code = 0;
  std::string message;
  std::chrono::milliseconds delay{0};
  int http_status = 0;
  std::string body;
  // Non-empty: the fault applies only to calls whose first parameter is this text.
  std::string first_param;

  static FakeFault RpcError(int64_t code, std::string message);
  static FakeFault Drop();
  static FakeFault Delay(std::chrono::milliseconds delay);
  static FakeFault Http(int status, std::string body);
};

struct FakeChainNodeOptions {
  uint16_t port = 0;  // 0: an ephemeral one
  std::string user = "kivuser";
  std::string password = "kivpass";
  std::string chain = "regtest";  // getblockchaininfo "chain"
  int64_t first_height = 0;
  // Write "scriptPubKey.addresses": [..] as older nodes do, in place of "address".
  bool legacy_addresses = false;
  // TLS with this certificate and key (PEM texts); both empty: plain HTTP.
  std::string tls_cert_pem;
  std::string tls_key_pem;
  // The node closes connections idle for this long; 0: never.
  std::chrono::milliseconds idle_timeout{0};
};

class FakeChainNode {
 public:
  explicit FakeChainNode(FakeChainNodeOptions options = {});  // starts listening
  ~FakeChainNode();
  FakeChainNode(const FakeChainNode&) = delete;
  FakeChainNode& operator=(const FakeChainNode&) = delete;

  uint16_t port() const;
  std::string host() const;  // "127.0.0.1:<port>"
  // A chain section pointing at this node (rpcHost, rpcUser, rpcPass, TLS as served).
  ChainConfig Config() const;

  // The chain. AddBlock puts the block on top and takes its transactions out of the mempool.
  void AddBlock(FakeBlock block);
  void PopBlock();  // the tip, as in a reorganisation
  // Switches to another branch: the blocks above `fork_height` give way to `branch`, whose
  // first block builds on the one at `fork_height`. getblockhash, getblock and getblockheader
  // answer from the new branch at once.
  void SwitchBranch(int64_t fork_height, const std::vector<FakeBlock>& branch);
  int64_t TipHeight() const;  // first_height - 1 while there are no blocks
  void AddMempoolTx(FakeTx tx, FakeMempoolInfo info = {});
  void RemoveMempoolTx(const std::string& txid);

  // Faults for `method` ("*": every method), used for the next `times` calls (-1: all).
  // The most recently injected fault that applies wins.
  void InjectFault(const std::string& method, FakeFault fault, int times = -1);
  void ClearFaults();

  // Calls that passed authentication, by method; every connection accepted.
  int64_t CallCount(const std::string& method) const;
  // Calls of `method` whose first parameter was the text `first_param`.
  int64_t CallCount(const std::string& method, const std::string& first_param) const;
  int64_t TotalCalls() const;
  int64_t ConnectionsAccepted() const;
  int64_t OpenConnections() const;
  int64_t AuthFailures() const;

  // Closes every open connection; the node keeps listening.
  void DropConnections();
  // Stops listening and closes everything (connects are then refused); Start listens again
  // on the same port.
  void Stop();
  Status Start();

 private:
  class Server;
  std::shared_ptr<FakeNodeState> state_;
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
};

}  // namespace kiv::testing
