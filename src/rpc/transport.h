// HTTP POST exchanges with one node over a pool of kept-alive connections (plain or TLS).
// Internal to the client; keeps Asio out of every header.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/status.h"
#include "rpc/endpoint.h"
#include "rpc/rpc_result.h"

namespace kiv::rpc::detail {

struct TransportOptions {
  Endpoint endpoint;
  std::string authorization;  // the whole Authorization header value
  bool tls_verify_peer = true;
  std::string tls_ca_file;
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds response_timeout{0};
  std::chrono::milliseconds idle_timeout{0};
  int max_connections = 1;
  size_t max_reply_bytes = 0;
};

struct HttpReply {
  unsigned status = 0;
  std::string reason;
  std::string body;
};

class Transport {
 public:
  // Builds the TLS context (trust store, CA file) when the endpoint uses TLS.
  static Result<std::unique_ptr<Transport>> Create(TransportOptions options);
  ~Transport();

  // Sends one request body and reads the reply. Failure kinds: kUnavailable (no connection,
  // or the connection was lost before a whole reply), kTimeout, kTls, kBadReply (not HTTP,
  // or larger than allowed). Texts name the node by host:port and carry no credentials.
  RpcResult<HttpReply> Post(const std::string& json_body);

  // Opens one connection and keeps it for the next call.
  RpcResult<bool> Warm();

  uint64_t connections_opened() const;
  uint64_t stale_connections() const;

 private:
  struct Impl;
  explicit Transport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiv::rpc::detail
