// A small blocking HTTP/1.1 client on plain sockets for the server tests: it sends exactly the
// bytes a test writes (partial headers, pipelined requests, oversized fields) and reads replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::api::testing {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Value of the first header of that name (any case); empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

class HttpConnection {
 public:
  // Connects to 127.0.0.1:port, from the loopback address `from` when given (127.0.0.2 is a
  // second client address); nullptr when the connection fails.
  static std::unique_ptr<HttpConnection> Open(uint16_t port, const char* from = nullptr);
  ~HttpConnection();

  bool Send(std::string_view bytes);
  // Reads one reply. `head` marks the answer to a HEAD request (no body follows).
  // nullopt when the connection closes or nothing complete arrives in time.
  std::optional<HttpReply> Read(bool head = false,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the server closes the connection (EOF or reset) within the timeout; bytes that
  // arrive first are dropped.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  explicit HttpConnection(int fd) : fd_(fd) {}
  // Appends what arrives within the remaining time to buffer_; false on EOF, error or timeout.
  bool Fill(std::chrono::steady_clock::time_point deadline);
  int fd_;
  std::string buffer_;
};

// A request text: method, target, extra header lines ("Name: value"), body (Content-Length is
// added when the body is not empty). Host is always sent.
std::string RequestText(std::string_view method, std::string_view target,
                        const std::vector<std::string>& headers = {}, std::string_view body = {});

// One request on a fresh connection; status 0 when no reply came.
HttpReply Fetch(uint16_t port, std::string_view method, std::string_view target,
                const std::vector<std::string>& headers = {}, std::string_view body = {},
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace kiv::api::testing
