// Error values: every operation that can fail returns a Status or a Result<T>.
// Nothing is reported by exceptions across module boundaries.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kiv {

enum class StatusCode {
  kOk = 0,
  kError,            // a failure with no finer class
  kNotFound,         // the record or key does not exist
  kInvalidArgument,  // the caller's input is malformed
  kIOError,          // the file system or a socket failed
  kCorruption,       // stored or received data does not decode
  kTimeout,          // an operation ran out of time
  kUnavailable,      // a remote service cannot be reached
};

class Status {
 public:
  Status() = default;  // success

  static Status OK() { return Status(); }
  static Status Error(std::string msg) { return Status(StatusCode::kError, std::move(msg)); }
  static Status NotFound(std::string msg) { return Status(StatusCode::kNotFound, std::move(msg)); }
  static Status InvalidArgument(std::string msg) {
    return Status(StatusCode::kInvalidArgument, std::move(msg));
  }
  static Status IOError(std::string msg) { return Status(StatusCode::kIOError, std::move(msg)); }
  static Status Corruption(std::string msg) {
    return Status(StatusCode::kCorruption, std::move(msg));
  }
  static Status Timeout(std::string msg) { return Status(StatusCode::kTimeout, std::move(msg)); }
  static Status Unavailable(std::string msg) {
    return Status(StatusCode::kUnavailable, std::move(msg));
  }

  Status(StatusCode code, std::string msg) : code_(code), msg_(std::move(msg)) {}

  bool ok() const { return code_ == StatusCode::kOk; }
  explicit operator bool() const { return ok(); }
  StatusCode code() const { return code_; }
  bool IsNotFound() const { return code_ == StatusCode::kNotFound; }

  // The full text, as "%v" of the error prints it: "context: cause".
  const std::string& message() const { return msg_; }
  std::string ToString() const { return ok() ? "OK" : msg_; }

  // Wraps this error in a context ("%w"): the text becomes "<context>: <cause>"
  // and the code is kept so callers can still test for NotFound and the like.
  Status Wrap(const std::string& context) const {
    if (ok()) return *this;
    return Status(code_, context + ": " + msg_);
  }

  bool operator==(const Status& o) const { return code_ == o.code_ && msg_ == o.msg_; }

 private:
  StatusCode code_ = StatusCode::kOk;
  std::string msg_;
};

// A value or the Status that explains why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Status status) : v_(std::move(status)) {  // NOLINT
    if (std::get<Status>(v_).ok()) v_ = Status::Error("Result built from an OK status");
  }

  bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }

  const Status& status() const {
    static const Status kOk;
    return ok() ? kOk : std::get<Status>(v_);
  }
  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T value_or(T other) const { return ok() ? std::get<T>(v_) : std::move(other); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Status> v_;
};

}  // namespace kiv

// Returns early from the enclosing function when a Status is not OK.
#define KIV_RETURN_IF_ERROR(expr)          \
  do {                                     \
    ::kiv::Status kiv_status_ = (expr);    \
    if (!kiv_status_.ok()) return kiv_status_; \
  } while (0)
