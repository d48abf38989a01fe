// A subscriber to a chain node's ZMQ "rawtx" topic: each message carries one raw transaction
// that entered the node's mempool (or a block).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/status.h"
#include "common/strings.h"

namespace kiv::indexer {

class RawTxSubscriber {
 public:
  // Connects to `endpoint` ("tcp://host:port"; a bare "host:port" gets "tcp://"). The
  // connection itself is made in the background and retried by the library.
  static Result<std::unique_ptr<RawTxSubscriber>> Connect(const std::string& endpoint);
  ~RawTxSubscriber();
  RawTxSubscriber(const RawTxSubscriber&) = delete;
  RawTxSubscriber& operator=(const RawTxSubscriber&) = delete;

  // The next raw transaction, or nullopt when none came within `wait`. Messages of other
  // topics are passed over.
  Result<std::optional<Bytes>> Next(std::chrono::milliseconds wait);

 private:
  RawTxSubscriber(void* context, void* socket) : context_(context), socket_(socket) {}
  void* context_;
  void* socket_;
};

// "tcp://" in front of an endpoint that names no transport.
std::string ZmqEndpoint(const std::string& host);

}  // namespace kiv::indexer
