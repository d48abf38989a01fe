// Each connection carries its own small io_context and is driven by the thread that leased
// it from the pool, so a call needs no hand-off to another thread and a blocked call holds
// up nobody else. The Asio operations are asynchronous only to get the streams' deadlines.
#include "rpc/transport.h"

#include "rpc/socket_exchange.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace kiv::rpc::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// One pooled connection. It has its own single-threaded io_context, and exactly one of plain or
// secure is set, chosen by whether a TLS context is passed. A connection is used by one leasing
// thread at a time.
struct Connection {
  Connection(ssl::context* tls_context) {
    if (tls_context != nullptr) {
      secure.emplace(ioc, *tls_context);
    } else {
      plain.emplace(ioc);
    }
  }

  // The TCP stream itself, under TLS or not: deadlines, the socket handle, cancel and the no-delay
  // option all go through it.
  beast::tcp_stream& Lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }

  // Runs `f` with whichever stream this connection speaks through.
  template <typename F>
  auto With(F&& f) {
    // Both calls must return the same type for auto deduction. F is a generic lambda instantiated
    // for each stream type.
    if (secure) return f(*secure);
    return f(*plain);
  }

  // Members are destroyed in reverse order, so the streams registered with ioc go before it.
  asio::io_context ioc{1};  // declared first: outlives the streams bound to it
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  // Bytes Beast read past a TLS reply. They stay with the connection between exchanges, and
  // Reusable rejects a connection that still holds any.
  beast::flat_buffer buffer;
  Clock::time_point idle_since;
};

// Starts one asynchronous operation on the connection's io_context and runs it to its end.
template <typename Start>
beast::error_code RunOne(asio::io_context& ioc, Start&& start) {
  // Preset so that a handler that never ran reports operation_aborted rather than success.
  beast::error_code result = asio::error::operation_aborted;
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  // run() returns once it runs out of work and leaves the context stopped; without restart the
  // next run() would return at once.
  ioc.restart();
  ioc.run();
  return result;
}

std::string Millis(std::chrono::milliseconds d) {
  return std::to_string(d.count()) + " ms";
}

// Errors that mean the node dropped the connection. ExchangeFailure reports them as kUnavailable
// "closed before the reply".
bool IsClosedByPeer(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::connection_aborted ||
         ec == ssl::error::stream_truncated;
}

}  // namespace

// mu guards busy and idle; opened and stale are atomics read without it.
struct Transport::Impl {
  TransportOptions opt;
  std::string authority;
  std::optional<ssl::context> tls_context;

  std::mutex mu;
  std::condition_variable slot_freed;
  // A lease holds a slot even while it has no connection yet. Acquire keeps busy plus idle at most
  // max_connections.
  int busy = 0;                                   // leased connection slots
  std::vector<std::unique_ptr<Connection>> idle;  // most recently used at the back

  std::atomic<uint64_t> opened{0};
  std::atomic<uint64_t> stale{0};

  // A leased slot: holds a connection while one call uses it and gives it back afterwards
  // (or gives back only the slot when the connection is gone).
  struct Lease {
    // The destructor returns the slot on every path out of Post or Warm, exceptions included. A
    // null conn gives back only the slot.
    Impl* owner;
    std::unique_ptr<Connection> conn;
    ~Lease() { owner->Release(std::move(conn)); }
  };

  // Waits for an idle connection or a free slot, then counts the caller in busy. It returns the
  // newest idle connection if it has been idle for less than idle_timeout. Otherwise it returns
  // nullptr and the caller must Connect. Example: with max_connections 2, busy 1 and idle 1, the
  // wait passes and the idle one is reused if it is fresh.
  std::unique_ptr<Connection> Acquire() {
    // Declared before the lock, so these connections are destroyed after the lock is released,
    // keeping socket teardown outside mu.
    std::vector<std::unique_ptr<Connection>> expired;  // closed after the lock is released
    std::unique_lock lock(mu);
    slot_freed.wait(lock, [&] {
      return !idle.empty() || busy + static_cast<int>(idle.size()) < opt.max_connections;
    });
    ++busy;
    const auto now = Clock::now();
    if (!idle.empty() && now - idle.back()->idle_since < opt.idle_timeout) {
      std::unique_ptr<Connection> c = std::move(idle.back());
      idle.pop_back();
      return c;
    }
    // The newest idle connection is past its time, so all of them are.
    expired.swap(idle);
    return nullptr;
  }

  // Gives back one slot, and the connection if it is kept. It is stamped so Acquire can judge its
  // age. notify_one runs after the lock is dropped, since one slot wakes one waiter.
  void Release(std::unique_ptr<Connection> conn) {
    {
      std::lock_guard lock(mu);
      --busy;
      if (conn) {
        conn->idle_since = Clock::now();
        idle.push_back(std::move(conn));
      }
    }
    slot_freed.notify_one();
  }

  // A kept connection is reusable when the node has neither closed it nor sent anything
  // unasked while it sat idle. Over TLS, bytes that arrived may be only the session tickets
  // a TLS 1.3 server sends after the handshake; those are read and the connection kept.
  static bool Reusable(Connection& c) {
    if (c.buffer.size() != 0 || !c.Lowest().socket().is_open()) return false;
    char byte;
    // A one-byte peek that never blocks. EAGAIN means the connection is open with nothing pending.
    // A result of 0 means the node closed it. Any other error, or plain-TCP data, rejects the
    // connection.
    ssize_t n = ::recv(c.Lowest().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    // Only over TLS can unread bytes be harmless.
    return n > 0 && c.secure && OnlyTlsHousekeeping(c);
  }

  // Reads what is waiting without blocking: true when the TLS layer consumed all of it and
  // still waits for application data (the read is then cancelled), false when the node sent
  // data, a close alert, or the connection failed.
  static bool OnlyTlsHousekeeping(Connection& c) {
    char byte;
    bool finished = false;
    beast::error_code result;
    // The handler sets finished only if the read completes: with data, a close alert or an error.
    c.secure->async_read_some(asio::buffer(&byte, 1), [&](beast::error_code ec, size_t) {
      result = ec;
      finished = true;
    });
    c.ioc.restart();
    // poll() runs ready handlers without blocking. The loop repeats while any handler ran, so
    // OpenSSL processes every record already buffered.
    while (c.ioc.poll() > 0) {
    }
    if (finished) return false;
    beast::error_code ignored;
    // The read is still pending. Cancelling it and running the context lets its handler finish, so
    // the connection holds no outstanding operation when it is reused.
    c.Lowest().socket().cancel(ignored);
    c.ioc.restart();
    c.ioc.run();
    return result == asio::error::operation_aborted;
  }

  RpcResult<std::vector<tcp::endpoint>> Resolve(Connection& c) {
    boost::system::error_code ec;
    // A literal address skips the resolver and gives one endpoint with the configured port.
    asio::ip::address addr = asio::ip::make_address(opt.endpoint.host, ec);
    if (!ec) return std::vector<tcp::endpoint>{{addr, opt.endpoint.port}};
    tcp::resolver resolver(c.ioc);
    tcp::resolver::results_type results;
    // A host name is looked up on the connection's own context, so the lookup runs on the calling
    // thread.
    resolver.async_resolve(opt.endpoint.host, std::to_string(opt.endpoint.port),
                           [&](beast::error_code e, tcp::resolver::results_type r) {
                             ec = e;
                             results = std::move(r);
                           });
    c.ioc.restart();
    c.ioc.run();
    if (ec) {
      return RpcFailure::Of(FailureKind::kUnavailable,
                            "cannot resolve " + authority + ": " + ec.message());
    }
    std::vector<tcp::endpoint> out;
    for (const auto& entry : results) out.push_back(entry.endpoint());
    return out;
  }

  // Names the expected host to OpenSSL so the certificate is checked against it.
  void PrepareTls(Connection& c) {
    SSL* ssl_handle = c.secure->native_handle();
    boost::system::error_code ec;
    asio::ip::make_address(opt.endpoint.host, ec);
    const char* host = opt.endpoint.host.c_str();
    // SNI is only sent for a name. The hostname check (SSL_set1_host) or the IP check is only set
    // when peer verification is on.
    if (ec) {  // a name, not an address
      SSL_set_tlsext_host_name(ssl_handle, host);
      if (opt.tls_verify_peer) SSL_set1_host(ssl_handle, host);
    } else if (opt.tls_verify_peer) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_handle), host);
    }
  }

  RpcFailure TlsFailure(Connection& c, const beast::error_code& ec) {
    std::string msg = "TLS handshake with " + authority + " failed: " + ec.message();
    long verify = SSL_get_verify_result(c.secure->native_handle());
    // A failed certificate check is named. Otherwise a handshake failure most often means the port
    // speaks plain HTTP, hence the hint.
    if (opt.tls_verify_peer && verify != X509_V_OK) {
      msg += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
    } else {
      msg += "; a node that serves plain HTTP needs rpcDisableTLS = true";
    }
    return RpcFailure::Of(FailureKind::kTls, msg);
  }

  RpcResult<std::unique_ptr<Connection>> Connect() {
    auto c = std::make_unique<Connection>(tls_context ? &*tls_context : nullptr);
    // One deadline covers resolving, connecting and the handshake.
    const auto deadline = Clock::now() + opt.connect_timeout;
    auto remaining = [&] {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // Floored at 1 ms so expires_after never gets a zero or negative duration once the deadline
      // has passed.
      return std::max(left, std::chrono::milliseconds(1));
    };

    RpcResult<std::vector<tcp::endpoint>> targets = Resolve(*c);
    if (!targets.ok()) return targets.failure();
    c->Lowest().expires_after(remaining());
    beast::error_code ec =
        RunOne(c->ioc, [&](auto done) { c->Lowest().async_connect(*targets, std::move(done)); });
    if (ec == beast::error::timeout) {
      return RpcFailure::Of(
          FailureKind::kTimeout,
          "connect to " + authority + ": no answer within " + Millis(opt.connect_timeout));
    }
    if (ec) {
      return RpcFailure::Of(FailureKind::kUnavailable,
                            "connect to " + authority + ": " + ec.message());
    }
    // A failure to set no-delay is ignored; ec is reassigned before it is read again.
    c->Lowest().socket().set_option(tcp::no_delay(true), ec);

    if (c->secure) {
      PrepareTls(*c);
      c->Lowest().expires_after(remaining());
      ec = RunOne(c->ioc, [&](auto done) {
        c->secure->async_handshake(ssl::stream_base::client, std::move(done));
      });
      if (ec == beast::error::timeout) {
        return RpcFailure::Of(FailureKind::kTimeout, "TLS handshake with " + authority +
                                                         ": no answer within " +
                                                         Millis(opt.connect_timeout));
      }
      if (ec) return TlsFailure(*c, ec);
    }
    // Clears the connect deadline so it cannot fire during a later exchange; each exchange sets
    // its own.
    c->Lowest().expires_never();
    ++opened;
    return c;
  }

  // The order matters. Timeout, the size limit and peer close are checked first, and any remaining
  // Beast HTTP parse error is reported as kBadReply. stage only appears in the generic
  // socket-error text.
  RpcFailure ExchangeFailure(const beast::error_code& ec, const char* stage) {
    if (ec == beast::error::timeout) {
      return RpcFailure::Of(FailureKind::kTimeout, "no reply from " + authority + " within " +
                                                       Millis(opt.response_timeout));
    }
    if (ec == http::error::body_limit) {
      return RpcFailure::Of(FailureKind::kBadReply, "reply from " + authority + " is larger than " +
                                                        std::to_string(opt.max_reply_bytes) +
                                                        " bytes");
    }
    if (IsClosedByPeer(ec)) {
      return RpcFailure::Of(FailureKind::kUnavailable,
                            "connection closed by " + authority + " before the reply");
    }
    // Compares categories: any code from Beast's HTTP error category matches, not just
    // bad_version.
    if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
      return RpcFailure::Of(FailureKind::kBadReply,
                            "malformed HTTP reply from " + authority + ": " + ec.message());
    }
    return RpcFailure::Of(
        FailureKind::kUnavailable,
        "connection to " + authority + " failed while " + stage + ": " + ec.message());
  }

  // One request and its reply; `keep` says whether the connection may serve another.
  RpcResult<HttpReply> Exchange(Connection& c, const http::request<http::string_body>& req,
                                bool& keep) {
    // The stream timer covers the write and the read together, so response_timeout bounds the
    // whole exchange.
    c.Lowest().expires_after(opt.response_timeout);
    beast::error_code ec = c.With([&](auto& stream) {
      return RunOne(c.ioc, [&](auto done) { http::async_write(stream, req, std::move(done)); });
    });
    if (ec) return ExchangeFailure(ec, "sending the request");

    http::response_parser<http::string_body> parser;
    parser.body_limit(opt.max_reply_bytes);
    ec = c.With([&](auto& stream) {
      return RunOne(
          c.ioc, [&](auto done) { http::async_read(stream, c.buffer, parser, std::move(done)); });
    });
    if (ec) return ExchangeFailure(ec, "reading the reply");
    // Only reached on success. On failure Post discards the connection, timer and all.
    c.Lowest().expires_never();

    auto& res = parser.get();
    // Taken from the reply's Connection header and HTTP version; Post drops the connection when it
    // is false.
    keep = res.keep_alive();
    HttpReply reply;
    reply.status = res.result_int();
    reply.reason = std::string(res.reason());
    reply.body = std::move(res.body());
    return reply;
  }

  // A plain connection is driven with plain system calls (see socket_exchange.h); the request
  // has the same header fields as the one Beast writes over TLS.
  RpcResult<HttpReply> PlainExchange(Connection& c, const std::string& json_body, bool& keep) {
    std::string request;
    // The fixed header text is well under 160 bytes, so the request is built without reallocating.
    request.reserve(json_body.size() + opt.authorization.size() + authority.size() + 160);
    request.append("POST ").append(opt.endpoint.target).append(" HTTP/1.1\r\nHost: ");
    request.append(authority).append("\r\nAuthorization: ").append(opt.authorization);
    request.append("\r\nContent-Type: application/json\r\nAccept: application/json\r\n");
    request.append("Content-Length: ").append(std::to_string(json_body.size())).append("\r\n\r\n");
    request.append(json_body);

    const int fd = c.Lowest().socket().native_handle();
    // A single deadline shared by the send and the read.
    const Deadline deadline = Clock::now() + opt.response_timeout;
    if (beast::error_code ec = SendAll(fd, request, deadline))
      return ExchangeFailure(ec, "sending the request");
    SocketReply got;
    if (beast::error_code ec = ReadReply(fd, deadline, opt.max_reply_bytes, &got))
      return ExchangeFailure(ec, "reading the reply");
    keep = got.keep_alive;
    HttpReply reply;
    reply.status = got.status;
    reply.reason = std::move(got.reason);
    reply.body = std::move(got.body);
    return reply;
  }

  RpcResult<HttpReply> Post(const std::string& json_body) {
    // Acquire may return nullptr, meaning a slot but no connection.
    Lease lease{this, Acquire()};
    if (lease.conn && !Reusable(*lease.conn)) {
      // Counted only here, where an idle connection that was handed out is found to be closed or
      // carrying unasked data.
      ++stale;
      lease.conn.reset();
    }
    if (!lease.conn) {
      RpcResult<std::unique_ptr<Connection>> fresh = Connect();
      if (!fresh.ok()) return fresh.failure();
      lease.conn = std::move(fresh).value();
    }
    bool keep = false;
    if (!lease.conn->secure) {
      RpcResult<HttpReply> reply = PlainExchange(*lease.conn, json_body, keep);
      // Discarding the connection on failure means a half-read reply is never taken as the start
      // of the next one.
      if (!reply.ok() || !keep) lease.conn.reset();
      return reply;
    }
    // 11 is HTTP/1.1; keep_alive(true) asks the node to keep the connection.
    http::request<http::string_body> req{http::verb::post, opt.endpoint.target, 11};
    req.set(http::field::host, authority);
    req.set(http::field::authorization, opt.authorization);
    req.set(http::field::content_type, "application/json");
    req.set(http::field::accept, "application/json");
    req.keep_alive(true);
    req.body() = json_body;
    // Sets Content-Length from the body.
    req.prepare_payload();
    RpcResult<HttpReply> reply = Exchange(*lease.conn, req, keep);
    if (!reply.ok() || !keep) lease.conn.reset();
    return reply;
  }
};

Transport::Transport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Transport::~Transport() = default;

Result<std::unique_ptr<Transport>> Transport::Create(TransportOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->opt = std::move(options);
  impl->authority = impl->opt.endpoint.Authority();
  if (impl->opt.endpoint.tls) {
    ssl::context& ctx = impl->tls_context.emplace(ssl::context::tls_client);
    // Handshakes below TLS 1.2 are refused.
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    boost::system::error_code ec;
    if (impl->opt.tls_verify_peer) {
      ctx.set_verify_mode(ssl::verify_peer, ec);
      // The system trust store is loaded first. A configured CA file adds to it rather than
      // replacing it.
      ctx.set_default_verify_paths(ec);
      if (ec) return Status::Error("TLS: cannot load the system's trusted roots: " + ec.message());
      if (!impl->opt.tls_ca_file.empty()) {
        ctx.load_verify_file(impl->opt.tls_ca_file, ec);
        if (ec) {
          return Status::InvalidArgument("TLS: cannot load CA file " + impl->opt.tls_ca_file +
                                         ": " + ec.message());
        }
      }
    } else {
      // With verification off, PrepareTls also skips the host and IP checks; only SNI is still
      // sent.
      ctx.set_verify_mode(ssl::verify_none, ec);
    }
  }
  return std::unique_ptr<Transport>(new Transport(std::move(impl)));
}

RpcResult<HttpReply> Transport::Post(const std::string& json_body) {
  // Exceptions from allocation or Asio become an ordinary kUnavailable failure instead of leaving
  // Post.
  try {
    return impl_->Post(json_body);
  } catch (const std::exception& e) {  // allocation failures and the like
    return RpcFailure::Of(FailureKind::kUnavailable,
                          std::string("unexpected failure: ") + e.what());
  }
}

RpcResult<bool> Transport::Warm() {
  try {
    Impl::Lease lease{impl_.get(), impl_->Acquire()};
    // A fresh idle connection is left as it is. An unusable one is replaced without counting it as
    // stale.
    if (lease.conn && Impl::Reusable(*lease.conn)) return true;
    RpcResult<std::unique_ptr<Connection>> fresh = impl_->Connect();
    if (!fresh.ok()) return fresh.failure();
    // The lease destructor puts the new connection in the idle list, ready for the next Post.
    lease.conn = std::move(fresh).value();
    return true;
  } catch (const std::exception& e) {
    return RpcFailure::Of(FailureKind::kUnavailable,
                          std::string("unexpected failure: ") + e.what());
  }
}

uint64_t Transport::connections_opened() const {
  // The number of connections Connect has completed, over TLS after the handshake.
  return impl_->opened.load();
}
uint64_t Transport::stale_connections() const {
  // Leased idle connections that Post found unusable and replaced.
  return impl_->stale.load();
}

}  // namespace kiv::rpc::detail
