// The outcome of one call to a chain node: a value, or a failure that says whether the node
// itself answered with an error (and which one) or the call never got a usable answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/status.h"

namespace kiv::rpc {

// The error object of a JSON-RPC reply, as the node sent it.
struct RpcError {
  int64_t code = 0;
  std::string message;
};

enum class FailureKind {
  kNodeError,    // the node answered with an error object (see RpcResult::node_error)
  kAuth,         // the node rejected the credentials (HTTP 401) or the caller's address (403)
  kUnavailable,  // no connection, connection lost, or an HTTP error without a JSON-RPC body
  kTimeout,      // connect or reply took longer than the configured limit
  kTls,          // TLS handshake or certificate verification failed
  kBadReply,     // the node's answer does not have the expected shape
  kBadRequest,   // the caller's method or parameters cannot be sent
};

struct RpcFailure {
  Status status;
  FailureKind kind = FailureKind::kUnavailable;
  std::optional<RpcError> node_error;  // set exactly when kind is kNodeError

  // A node error: the text is "<code>: <message>"; well-known codes get a matching status
  // class (-5 "not found", -8 "invalid parameter", -28 "still starting" as unavailable).
  static RpcFailure FromNode(RpcError error);
  static RpcFailure Of(FailureKind kind, std::string message);
};

template <typename T>
class [[nodiscard]] RpcResult {
 public:
  RpcResult(T value) : v_(std::move(value)) {}              // NOLINT: implicit by design
  RpcResult(RpcFailure failure) : v_(std::move(failure)) {  // NOLINT
    if (std::get<RpcFailure>(v_).status.ok()) {
      std::get<RpcFailure>(v_).status = Status::Error("RpcResult built from an OK status");
    }
  }

  bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }

  const Status& status() const {
    static const Status kOk;
    return ok() ? kOk : std::get<RpcFailure>(v_).status;
  }
  // Only meaningful when !ok().
  FailureKind kind() const { return std::get<RpcFailure>(v_).kind; }
  const RpcFailure& failure() const { return std::get<RpcFailure>(v_); }
  // The node's error object; nullptr on success and on failures the node did not answer.
  const RpcError* node_error() const {
    if (ok()) return nullptr;
    const auto& e = std::get<RpcFailure>(v_).node_error;
    return e ? &*e : nullptr;
  }
  bool IsNodeError(int64_t code) const {
    const RpcError* e = node_error();
    return e != nullptr && e->code == code;
  }

  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T value_or(T other) const { return ok() ? std::get<T>(v_) : std::move(other); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // For callers that only need the text of an error.
  Result<T> ToResult() && {
    if (ok()) return std::get<T>(std::move(v_));
    return std::get<RpcFailure>(v_).status;
  }

 private:
  std::variant<T, RpcFailure> v_;
};

}  // namespace kiv::rpc
