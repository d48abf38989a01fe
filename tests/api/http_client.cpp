/*
 * Implements a blocking HTTP/1.1 test client over raw loopback TCP sockets. Open returns a
 * connected socket that HttpConnection owns and closes in its destructor. Send writes bytes out,
 * and Read pulls bytes through Fill into buffer_. Because buffer_ persists between calls, bytes of
 * a later pipelined reply stay queued for the next Read. Read splits the head at the first blank
 * line, parses the status and headers into an HttpReply, then takes the body by Content-Length or
 * until close. Fetch chains RequestText, Open, Send and one Read on a fresh connection marked
 * Connection: close.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdlib>

namespace kiv::api::testing {
namespace {

// Compares header names ignoring case. Lengths are compared first, so strncasecmp never reads past
// either view, and "Content" never matches "Content-Length".
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Scans in received order, so the first of several same-named fields wins. An absent header gives
// the same empty string as an empty value; HasHeader tells them apart.
std::string HttpReply::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return v;
  }
  return {};
}

bool HttpReply::HasHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (SameName(h.first, name)) return true;
  }
  return false;
}

std::unique_ptr<HttpConnection> HttpConnection::Open(uint16_t port, const char* from) {
  // SOCK_CLOEXEC keeps the descriptor out of any child process a test may spawn.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (from != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // A malformed address (inet_pton not returning 1) or a failed bind closes the socket before
    // returning nullptr.
    if (::inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return nullptr;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return nullptr;
  }
  // Uses plain new because the constructor is private, which std::make_unique cannot reach.
  return std::unique_ptr<HttpConnection>(new HttpConnection(fd));
}

HttpConnection::~HttpConnection() {
  ::close(fd_);
}

bool HttpConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE,
    // which would end the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // An interrupted send retries, and any other error or a zero return reports failure. Partial
    // sends loop, e.g. 10000 bytes going out as 8192 then 1808.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool HttpConnection::Fill(std::chrono::steady_clock::time_point deadline) {
  // Converts the remaining time to whole milliseconds. Anything under 1 ms rounds to 0 and counts
  // as expired, so poll never gets a zero or negative (infinite) wait.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(left.count()));
  // 0 means timeout and negative means error, including EINTR; both end the fill.
  if (ready <= 0) return false;
  char chunk[16384];
  // Each call does one recv. A return of 0 is an orderly close, which Read uses as the end of a
  // body without Content-Length.
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<HttpReply> HttpConnection::Read(bool head, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t end;
  // Fills until the blank line that ends the head. Whatever follows it (the body or the next
  // pipelined reply) stays in buffer_.
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(deadline)) return std::nullopt;
  }
  // head_text keeps the last header line's CRLF (end + 2), so the loop below finds a terminator
  // for every line. The erase also drops the blank line (end + 4).
  std::string head_text = buffer_.substr(0, end + 2);
  buffer_.erase(0, end + 4);

  HttpReply reply;
  size_t line_end = head_text.find("\r\n");
  std::string status_line = head_text.substr(0, line_end);
  size_t sp = status_line.find(' ');
  if (sp == std::string::npos) return std::nullopt;
  // The status is the number after the first space, and atoi stops at the next one: "HTTP/1.1 431
  // Request Header Fields Too Large" gives 431.
  reply.status = std::atoi(status_line.c_str() + sp + 1);
  for (size_t pos = line_end + 2; pos < head_text.size();) {
    size_t next = head_text.find("\r\n", pos);
    std::string line = head_text.substr(pos, next - pos);
    pos = next + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Only leading spaces of a value are skipped; trailing ones stay. Lines without a colon are
    // ignored.
    size_t value_start = line.find_first_not_of(' ', colon + 1);
    reply.headers.emplace_back(line.substr(0, colon),
                               value_start == std::string::npos ? "" : line.substr(value_start));
  }
  // Replies to HEAD, and 1xx, 204 and 304 replies, carry no body, so Read returns without touching
  // buffer_. This lets a test read a 100 Continue and then the final reply from the same
  // connection.
  bool bodiless = head || reply.status < 200 || reply.status == 204 || reply.status == 304;
  if (bodiless) return reply;
  if (reply.HasHeader("Content-Length")) {
    // strtoull of a non-number yields 0, which gives an empty body.
    size_t length = std::strtoull(reply.Header("Content-Length").c_str(), nullptr, 10);
    while (buffer_.size() < length) {
      if (!Fill(deadline)) return std::nullopt;
    }
    // Exactly length bytes form the body; any surplus stays for the next Read.
    reply.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return reply;
  }
  // Without Content-Length the body runs until the server closes or the deadline passes. Either
  // way, what arrived is returned rather than nullopt.
  while (Fill(deadline)) {
  }
  reply.body = std::move(buffer_);
  // A moved-from string has unspecified contents, so clear() guarantees buffer_ ends up empty.
  buffer_.clear();
  return reply;
}

// Polls in 50 ms slices so the overall deadline is rechecked. Received data is discarded; only
// recv returning 0 or an error counts as closed, while a poll error returns false.
bool HttpConnection::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, 50);
    if (ready < 0) return false;
    if (ready == 0) continue;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return true;
  }
  return false;
}

std::string RequestText(std::string_view method, std::string_view target,
                        const std::vector<std::string>& headers, std::string_view body) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  // The fixed Host matches the address Open always connects to. A Host line passed in headers
  // would be sent as well.
  text += "Host: 127.0.0.1\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  // The length comes from body.size(), so a 1025-byte body sends "Content-Length: 1025". An empty
  // body sends no length line.
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

HttpReply Fetch(uint16_t port, std::string_view method, std::string_view target,
                const std::vector<std::string>& headers, std::string_view body,
                std::chrono::milliseconds timeout) {
  auto conn = HttpConnection::Open(port);
  if (!conn) return {};
  std::vector<std::string> all = headers;
  // Asks the server to close after replying, so a reply without Content-Length still ends.
  all.push_back("Connection: close");
  if (!conn->Send(RequestText(method, target, all, body))) return {};
  // HEAD is recognized only as an exact upper-case match. Any failure yields a default HttpReply
  // whose status is 0.
  return conn->Read(method == "HEAD", timeout).value_or(HttpReply{});
}

}  // namespace kiv::api::testing
