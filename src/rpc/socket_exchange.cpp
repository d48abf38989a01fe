#include "rpc/socket_exchange.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <cstring>

namespace kiv::rpc::detail {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// The first read: the header and, for small replies, the whole body.
constexpr size_t kFirstRead = size_t{64} << 10;

error_code SystemError(int err) {
  return error_code(err, boost::system::system_category());
}

// Waits until the socket is ready for `events` (or has failed, which the next call reports).
error_code WaitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return beast::error::timeout;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
    if (r > 0) return {};
    if (r < 0 && errno != EINTR) return SystemError(errno);
  }
}

// Reads what has arrived, up to `room` bytes, waiting for the first byte; *got is 0 when the
// node closed the connection.
error_code ReadSome(int fd, char* into, size_t room, Deadline deadline, size_t* got) {
  for (;;) {
    if (Clock::now() >= deadline) return beast::error::timeout;
    const ssize_t n = ::recv(fd, into, room, MSG_DONTWAIT);
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return {};
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return SystemError(errno);
    if (error_code ec = WaitFor(fd, POLLIN, deadline)) return ec;
  }
}

// Bytes received but not yet consumed by the parser, in front of `data`.
struct Inbox {
  std::string data = std::string(kFirstRead, '\0');
  size_t size = 0;

  void Consume(size_t n) {
    std::memmove(data.data(), data.data() + n, size - n);
    size -= n;
  }
  // Reads more behind what is held, growing when full; 0 means the node closed.
  error_code Fill(int fd, Deadline deadline, size_t* got) {
    if (size == data.size()) data.resize(data.size() * 2);
    error_code ec = ReadSome(fd, data.data() + size, data.size() - size, deadline, got);
    size += *got;
    return ec;
  }
};

// The body of known length: what came with the header, then read in place.
error_code ReadSizedBody(int fd, Deadline deadline, uint64_t length, Inbox& inbox,
                         std::string* body) {
  body->resize(static_cast<size_t>(length));
  size_t have = std::min<size_t>(inbox.size, body->size());
  std::memcpy(body->data(), inbox.data.data(), have);
  inbox.Consume(have);
  while (have < body->size()) {
    size_t got = 0;
    if (error_code ec = ReadSome(fd, body->data() + have, body->size() - have, deadline, &got))
      return ec;
    if (got == 0) return http::error::partial_message;
    have += got;
  }
  return {};
}

// A chunked body, or one that ends with the connection: the parser reads it.
error_code ReadParsedBody(int fd, Deadline deadline, http::response_parser<http::string_body>& p,
                          Inbox& inbox) {
  p.eager(true);
  for (;;) {
    error_code ec;
    if (inbox.size > 0) {
      inbox.Consume(p.put(boost::asio::buffer(inbox.data.data(), inbox.size), ec));
      if (ec && ec != http::error::need_more) return ec;
      if (p.is_done()) return {};
    }
    size_t got = 0;
    if ((ec = inbox.Fill(fd, deadline, &got))) return ec;
    if (got == 0) {
      p.put_eof(ec);
      return ec;
    }
  }
}

}  // namespace

error_code SendAll(int fd, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return SystemError(errno);
    if (error_code ec = WaitFor(fd, POLLOUT, deadline)) return ec;
  }
  return {};
}

error_code ReadReply(int fd, Deadline deadline, size_t max_body_bytes, SocketReply* reply) {
  http::response_parser<http::string_body> p;
  p.body_limit(max_body_bytes);
  p.eager(false);  // stop after the header, so that a sized body can be read in place
  Inbox inbox;
  while (!p.is_header_done()) {
    size_t got = 0;
    if (error_code ec = inbox.Fill(fd, deadline, &got)) return ec;
    if (got == 0)
      return inbox.size == 0 ? http::error::end_of_stream : http::error::partial_message;
    error_code ec;
    inbox.Consume(p.put(boost::asio::buffer(inbox.data.data(), inbox.size), ec));
    if (ec && ec != http::error::need_more) return ec;
  }
  const auto& res = p.get();
  reply->status = res.result_int();
  reply->reason = std::string(res.reason());
  reply->keep_alive = res.keep_alive();
  if (!p.is_done()) {
    const auto length = p.content_length();
    error_code ec;
    if (length && !p.chunked()) {
      if (*length > max_body_bytes) return http::error::body_limit;
      ec = ReadSizedBody(fd, deadline, *length, inbox, &reply->body);
    } else {
      ec = ReadParsedBody(fd, deadline, p, inbox);
      reply->body = std::move(p.get().body());
      reply->keep_alive = reply->keep_alive && !p.need_eof();
    }
    if (ec) return ec;
  }
  // Bytes the node sent past the reply would be read as the start of the next one.
  if (inbox.size != 0) reply->keep_alive = false;
  return {};
}

}  // namespace kiv::rpc::detail
