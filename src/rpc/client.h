// JSON-RPC client of a chain's full node: JSON-RPC 1.0 requests as HTTP POSTs with basic
// authentication, over plain TCP or TLS, on kept-alive pooled connections.
//
// Every method blocks the calling thread until the node answers or a time limit passes, and
// any number of threads may call one client at once. Do not call it from a thread whose
// event loop other work depends on (an Asio io_context thread) unless a blocked loop for the
// length of one call is acceptable.
#pragma once

#include <rapidjson/document.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "rpc/replies.h"
#include "rpc/rpc_result.h"

namespace kiv {
struct ChainConfig;
}

namespace kiv::rpc {

using namespace std::chrono_literals;

struct ClientOptions {
  // Names the client in log lines ("btc", "doge", "oxa").
  std::string name;

  std::string host;      // `rpcHost`: "host:port" (see ParseEndpoint)
  std::string user;      // `rpcUser`
  std::string password;  // `rpcPass`: sent in the Authorization header only, never shown
  // `rpcHttpPostMode`: true lets calls run side by side on up to `max_connections` kept-alive
  // connections; false keeps one persistent connection that calls take in turn.
  bool http_post_mode = true;
  bool disable_tls = false;  // `rpcDisableTLS`

  // TLS: the node's certificate is checked against the system's trusted roots (plus
  // `tls_ca_file` when set) and must name the host. `tls_verify_peer = false` accepts any
  // certificate (a node with a self-signed certificate; prefer `tls_ca_file` with that
  // certificate, which keeps the check).
  bool tls_verify_peer = true;
  std::string tls_ca_file;

  // A call that fails because the node cannot be reached or dropped the connection is sent
  // again on a new connection, up to `reconnect_attempts` more times with growing pauses
  // (starting at `reconnect_backoff`, doubling, at most 2 s); its error is returned once
  // they are used up. Off, such a call returns its error at once (the next call still opens
  // a new connection). Calls are repeated as they are, so only use this for calls that are
  // safe to repeat (every read is).
  bool auto_reconnect = false;
  int reconnect_attempts = 4;
  std::chrono::milliseconds reconnect_backoff = 250ms;

  // Opens one connection during Create. A failure is an error of Create unless
  // `auto_reconnect` is on, in which case it is logged and the first call tries again.
  bool connect_on_create = false;

  std::chrono::milliseconds connect_timeout = 10s;   // TCP connect plus TLS handshake
  std::chrono::milliseconds response_timeout = 60s;  // sending the request and reading the reply
  // Idle connections are closed after this long; below the node's own idle limit (30 s by
  // default) so a kept connection is not closed by the node while the client reuses it.
  std::chrono::milliseconds idle_timeout = 15s;
  int max_connections = 8;  // with http_post_mode; the node works on a few calls at a time
  size_t max_reply_bytes = 512u << 20;  // a verbose block can be tens of megabytes
};

// The settings of a chain's configuration section. The "doge" client reconnects on its own
// and connects at creation; the others do neither.
ClientOptions OptionsForChain(const ChainConfig& cfg, std::string_view chain);

// The positional parameters of one call, written as a JSON array.
class Params {
 public:
  Params() = default;

  Params& Add(std::string_view text);
  Params& Add(const char* text) { return Add(std::string_view(text)); }
  Params& Add(const std::string& text) { return Add(std::string_view(text)); }
  Params& Add(bool flag);
  template <std::integral I>
  requires(!std::same_as<I, bool>) Params& Add(I number) { return AddJson(std::to_string(number)); }
  // One value already written as JSON (an object, a nested array, null).
  Params& AddJson(std::string_view json_value);

  // An array given as JSON text; an error unless it is a JSON array.
  static Result<Params> FromJson(std::string_view json_array);

  std::string Json() const;  // "[...]"

 private:
  std::vector<std::string> items_;
};

struct ClientStats {
  uint64_t calls = 0;               // calls started (each counted once, however often sent)
  uint64_t connections_opened = 0;  // successful connects (with TLS handshake)
  uint64_t reconnects = 0;          // calls sent again by auto_reconnect
  uint64_t stale_connections = 0;   // kept connections found closed by the node before reuse
};

// A text result inside the reply body it came in, so that a block's hex is not copied before
// it is decoded.
class ReplyText {
 public:
  ReplyText(std::string storage, size_t offset, size_t size)
      : storage_(std::move(storage)), offset_(offset), size_(size) {}
  std::string_view view() const { return std::string_view(storage_).substr(offset_, size_); }

 private:
  std::string storage_;
  size_t offset_;
  size_t size_;
};

class Client {
 public:
  // Checks the settings (host, TLS trust store); connects only with connect_on_create.
  static Result<std::unique_ptr<Client>> Create(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One call; the value is the reply's "result" as the root of its own document.
  RpcResult<rapidjson::Document> Call(std::string_view method, const Params& params = {});
  // One call; the value is the JSON text of "result" exactly as the node wrote it.
  RpcResult<std::string> CallText(std::string_view method, const Params& params = {});

  RpcResult<int64_t> GetBlockCount();
  RpcResult<std::string> GetBestBlockHash();
  RpcResult<std::string> GetBlockHash(int64_t height);
  RpcResult<std::string> GetBlockHex(std::string_view block_hash);             // verbosity 0
  RpcResult<ReplyText> GetBlockHexText(std::string_view block_hash);           // the same, in place
  RpcResult<BlockInfo> GetBlockVerbose(std::string_view block_hash);           // verbosity 1
  RpcResult<BlockInfo> GetBlockWithTransactions(std::string_view block_hash);  // verbosity 2
  RpcResult<BlockInfo> GetBlockHeader(std::string_view block_hash);
  RpcResult<std::string> GetBlockHeaderHex(std::string_view block_hash);
  RpcResult<std::string> GetRawTransactionHex(std::string_view txid);  // verbose 0
  RpcResult<ReplyText> GetRawTransactionHexText(std::string_view txid);  // the same, in place
  RpcResult<TxInfo> GetRawTransactionVerbose(std::string_view txid);   // verbose 1
  RpcResult<std::vector<std::string>> GetRawMempool();
  RpcResult<ChainInfo> GetBlockChainInfo();
  RpcResult<MempoolEntry> GetMempoolEntry(std::string_view txid);

  const ClientOptions& options() const;
  // "host:port" of the node, for log lines.
  std::string Authority() const;
  ClientStats Stats() const;

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiv::rpc
