// The fake node's sockets: one io_context thread running an accept loop and one coroutine
// per connection (HTTP/1.1 keep-alive, optional TLS).
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>

#include "support/fake_chain_node_state.h"

namespace kiv::testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Each async operation then completes with a tuple whose first element is the error code, instead
// of throwing. The coroutines test that code themselves.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

}  // namespace

// Owns one io_context run by a single thread. Listen starts the accept loop and the thread; the
// destructor posts the shutdown work and joins the thread.
class FakeChainNode::Server {
 public:
  explicit Server(std::shared_ptr<FakeNodeState> state) : state_(std::move(state)) {}

  // Closes the listener and every connection, then lets each coroutine run to its end.
  ~Server() {
    // The work is posted so stopping_, the acceptor and live_ are touched only on the io_context
    // thread. Once accepts and sessions fail and end, run() returns and join completes.
    asio::post(ioc_, [this] {
      stopping_ = true;
      beast::error_code ec;
      acceptor_.close(ec);
      CloseAll();
    });
    if (thread_.joinable()) thread_.join();
  }

  // The key is loaded only if the certificate loaded. With port 0 the OS chooses the port, and
  // port_ reads it back. Accept is spawned before the thread starts; otherwise run() would find no
  // work and return at once.
  Status Listen(uint16_t port) {
    const FakeChainNodeOptions& opt = state_->opt;
    beast::error_code ec;
    if (!opt.tls_cert_pem.empty()) {
      ssl::context& ctx = tls_.emplace(ssl::context::tls_server);
      ctx.use_certificate_chain(asio::buffer(opt.tls_cert_pem), ec);
      if (!ec) ctx.use_private_key(asio::buffer(opt.tls_key_pem), ssl::context::pem, ec);
      if (ec) return Status::InvalidArgument("fake node TLS key pair: " + ec.message());
    }
    const tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor_.open(ep.protocol(), ec);
    // reuse_address lets Start bind the same port again right after Stop.
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
      return Status::IOError("fake node listen on port " + std::to_string(port) + ": " +
                             ec.message());
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(ioc_, Accept(), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
    return Status::OK();
  }

  uint16_t port() const { return port_; }

  // Blocks until CloseAll has run on the io_context thread. Calling it from that thread would
  // never return, because the posted work could not run.
  void DropConnections() {
    std::promise<void> closed;
    asio::post(ioc_, [&] {
      CloseAll();
      closed.set_value();
    });
    closed.get_future().wait();
  }

 private:
  // Points at a session's coroutine-local stream and timer. Both are declared before its
  // Registration, so they outlive the entry.
  struct Live {
    beast::tcp_stream* tcp;
    asio::steady_timer* timer;
  };

  // Registers a connection for its lifetime, however its coroutine ends.
  class Registration {
   public:
    // Ids only increase, so each session gets its own key. The shared open counter moves with
    // every entry.
    Registration(Server& s, Live live) : s_(s) {
      std::lock_guard lock(s_.mu_);
      id_ = s_.next_id_++;
      s_.live_[id_] = live;
      ++s_.state_->open;
    }
    ~Registration() {
      std::lock_guard lock(s_.mu_);
      s_.live_.erase(id_);
      --s_.state_->open;
    }

   private:
    Server& s_;
    uint64_t id_ = 0;
  };

  // Runs on the io_context thread.
  void CloseAll() {
    std::lock_guard lock(mu_);
    for (auto& [id, live] : live_) {
      beast::error_code ec;
      live.tcp->socket().shutdown(tcp::socket::shutdown_both, ec);
      live.tcp->socket().close(ec);
      live.timer->cancel();
    }
  }

  // An error while the acceptor is open is skipped; a closed acceptor ends the loop. accepted
  // counts every accepted socket, including TLS ones whose handshake later fails.
  asio::awaitable<void> Accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(kAwait);
      if (stopping_) co_return;  // an accept that completed just before the stop
      if (ec) {
        if (!acceptor_.is_open()) co_return;
        continue;
      }
      ++state_->accepted;
      if (tls_) {
        asio::co_spawn(ioc_,
                       Session(beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tls_)),
                       asio::detached);
      } else {
        asio::co_spawn(ioc_, Session(beast::tcp_stream(std::move(socket))), asio::detached);
      }
    }
  }

  template <typename Stream>
  asio::awaitable<void> Session(Stream stream) {
    constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;
    beast::tcp_stream& tcp = beast::get_lowest_layer(stream);
    asio::steady_timer timer(ioc_);
    Registration registration(*this, Live{&tcp, &timer});
    // A session spawned before the stop but started after it was not in live_ when CloseAll ran.
    // This check ends it instead.
    if (stopping_) co_return;  // spawned before the stop, started after it
    if constexpr (kTls) {
      // The handshake gets 10 s, so a silent client cannot hold the session.
      tcp.expires_after(std::chrono::seconds(10));
      auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kAwait);
      if (ec) co_return;
    }
    beast::flat_buffer buffer;
    for (;;) {
      // The idle timeout covers only the wait for a request. The expiry is lifted after the read,
      // so delays and writes are not cut off.
      if (state_->opt.idle_timeout.count() > 0) {
        tcp.expires_after(state_->opt.idle_timeout);
      } else {
        tcp.expires_never();
      }
      http::request_parser<http::string_body> parser;
      // The body limit is 64 MiB (67,108,864 bytes). A larger body fails the read and ends the
      // session.
      parser.body_limit(64u << 20);
      auto [rec, rn] = co_await http::async_read(stream, buffer, parser, kAwait);
      if (rec) break;
      tcp.expires_never();
      const auto& req = parser.get();

      FakeAnswer answer;
      if (req.method() != http::verb::post) {
        // Any non-POST gets 405 with an empty body, and the state's Answer is never consulted.
        answer.status = 405;
      } else {
        answer = state_->Answer(req[http::field::authorization], req.body());
      }
      if (answer.delay.count() > 0) {
        timer.expires_after(answer.delay);
        co_await timer.async_wait(kAwait);
        // The wait ends early when CloseAll cancels the timer. The closed socket then sends the
        // session out without a reply.
        if (!tcp.socket().is_open()) break;
      }
      if (answer.drop) break;

      http::response<http::string_body> res{static_cast<http::status>(answer.status),
                                            req.version()};
      res.set(http::field::server, "fake-chain-node");
      if (!answer.body.empty()) {
        // A body starting with '{' is labelled JSON; any other body, such as raw kHttpReply text,
        // is labelled plain text.
        res.set(http::field::content_type,
                answer.body.front() == '{' ? "application/json" : "text/plain");
      }
      if (answer.challenge) res.set(http::field::www_authenticate, "Basic realm=\"jsonrpc\"");
      res.keep_alive(req.keep_alive());
      res.body() = std::move(answer.body);
      res.prepare_payload();
      auto [wec, wn] = co_await http::async_write(stream, res, kAwait);
      // The loop ends on a write error or when the reply is not keep-alive, for example an
      // HTTP/1.0 request without keep-alive.
      if (wec || !res.keep_alive()) break;
    }
    // Every exit from the loop, including drops, closes the connection here.
    beast::error_code ec;
    tcp.socket().shutdown(tcp::socket::shutdown_both, ec);
    tcp.socket().close(ec);
  }

  std::shared_ptr<FakeNodeState> state_;
  std::mutex mu_;  // guards live_ and next_id_
  std::map<uint64_t, Live> live_;
  uint64_t next_id_ = 0;
  // It is read and written only on the io_context thread, so it needs no lock.
  bool stopping_ = false;  // io_context thread only
  std::optional<ssl::context> tls_;
  asio::io_context ioc_{1};
  tcp::acceptor acceptor_{ioc_};
  uint16_t port_ = 0;
  std::thread thread_;
};

// port_ starts from the options so Start binds the requested port. Failure aborts, since a
// constructor cannot return a Status.
FakeChainNode::FakeChainNode(FakeChainNodeOptions options)
    : state_(std::make_shared<FakeNodeState>(std::move(options))), port_(state_->opt.port) {
  Status s = Start();
  if (!s.ok()) {
    std::fprintf(stderr, "FakeChainNode: %s\n", s.message().c_str());
    std::abort();
  }
}

FakeChainNode::~FakeChainNode() = default;

// Does nothing while running. port_ keeps the bound port, so a Start after Stop reuses even an
// ephemeral one. server_ is set only after Listen succeeds.
Status FakeChainNode::Start() {
  if (server_) return Status::OK();
  auto server = std::make_unique<Server>(state_);
  KIV_RETURN_IF_ERROR(server->Listen(port_));
  port_ = server->port();
  server_ = std::move(server);
  return Status::OK();
}

void FakeChainNode::Stop() {
  server_.reset();
}

// CloseAll only closes sockets, and sessions finish later. This waits up to 500 × 10 ms = 5 s for
// their Registrations to bring the open count to zero.
void FakeChainNode::DropConnections() {
  if (server_) server_->DropConnections();
  for (int i = 0; i < 500 && state_->open.load() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace kiv::testing
