// All networking of the HTTP server lives in this file (it is slow to compile).
#include "api/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <array>
#include <atomic>
#include <ctime>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "api/response_head.h"
#include "common/log.h"
#include "common/node_metrics.h"
#include "common/strings.h"

namespace kiv::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
// How long a closing connection may take to say goodbye (TLS close_notify, unread input).
constexpr std::chrono::milliseconds kLinger{2000};
constexpr size_t kMaxDrainBytes = 256 * 1024;

// A connection's one deadline: when it passes, the pending socket operation is cancelled and
// `fired` tells the session why. Arming only records the time; the timer itself is moved (a
// system call, and a wake-up of the watcher) only when the new deadline comes before the time
// it waits for. A kept-alive connection re-arms several times per request, almost always to
// a later time, and then the watcher just waits on and looks again when the timer expires.
struct Deadline {
  explicit Deadline(const asio::any_io_executor& ex) : timer(ex, Clock::time_point::max()) {}
  void Arm(std::chrono::milliseconds d) {
    fired = false;
    due = Clock::now() + d;
    if (due < timer.expiry()) timer.expires_at(due);
  }
  asio::steady_timer timer;
  Clock::time_point due = Clock::time_point::max();
  tcp::socket* socket = nullptr;
  bool fired = false;
};

asio::awaitable<void> Watch(Deadline& d) {
  for (;;) {
    co_await d.timer.async_wait(kUse);
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    const Clock::time_point now = Clock::now();
    if (d.timer.expiry() > now) continue;  // moved to an earlier deadline: wait for that one
    if (d.due <= now) {
      d.fired = true;
      d.due = Clock::time_point::max();
      error_code ignored;
      d.socket->cancel(ignored);
    }
    d.timer.expires_at(d.due);
  }
}

// Holds one place of a connection counter for the life of a connection.
class Slot {
 public:
  explicit Slot(std::atomic<size_t>* counter) : counter_(counter) {}
  Slot(Slot&& o) noexcept : counter_(std::exchange(o.counter_, nullptr)) {}
  Slot& operator=(Slot&&) = delete;
  ~Slot() {
    if (counter_) counter_->fetch_sub(1);
  }

 private:
  std::atomic<size_t>* counter_;
};

// Open connections per client address. Taken by the accept loop, released by the connection
// wherever it ends, on any I/O thread.
class AddressCounts {
 public:
  // False when the address already holds `cap` connections.
  bool TryTake(const std::string& addr, size_t cap) {
    std::lock_guard lock(mu_);
    size_t& n = open_[addr];
    if (n >= cap) return false;
    ++n;
    return true;
  }
  void Release(const std::string& addr) {
    std::lock_guard lock(mu_);
    auto it = open_.find(addr);
    if (it != open_.end() && --it->second == 0) open_.erase(it);
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, size_t> open_;
};

class AddressSlot {
 public:
  AddressSlot(AddressCounts* counts, std::string addr) : counts_(counts), addr_(std::move(addr)) {}
  AddressSlot(AddressSlot&& o) noexcept
      : counts_(std::exchange(o.counts_, nullptr)), addr_(std::move(o.addr_)) {}
  AddressSlot& operator=(AddressSlot&&) = delete;
  ~AddressSlot() {
    if (counts_) counts_->Release(addr_);
  }

 private:
  AddressCounts* counts_;
  std::string addr_;
};

// The text stays valid until the thread asks again.
std::string_view HttpDate() {
  thread_local std::time_t cached_second = 0;
  thread_local char text[40] = {};
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached_second = now;
  }
  return text;
}

template <class Body>
void FillHeader(http::response<Body>& m, const Response& r, int status, bool keep) {
  m.result(static_cast<unsigned>(status));
  for (const auto& [name, value] : r.headers()) {
    if (!ServerManagedField(name)) m.insert(name, value);
  }
  if (m.find(http::field::date) == m.end()) m.set(http::field::date, HttpDate());
  m.keep_alive(keep);
}

// The status a failed read is answered with; 0 when the client is gone or nothing can help.
int ReadFailureStatus(const error_code& ec, bool timed_out) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  if (timed_out) return 408;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return 0;
  if (ec.category() == http::make_error_code(http::error::bad_target).category()) return 400;
  return 0;
}

template <class Stream>
constexpr bool kIsTls = !std::is_same_v<Stream, tcp::socket>;

}  // namespace

struct Server::Impl {
  explicit Impl(ServerOptions o)
      : opt(o),
        threads_wanted(o.io_threads > 0 ? o.io_threads
                                        : std::max(1u, std::thread::hardware_concurrency())) {
    for (int i = 0; i < threads_wanted; ++i) {
      loops.push_back(std::make_unique<asio::io_context>(1));
      keep_running.emplace_back(loops.back()->get_executor());
    }
  }

  ServerOptions opt;
  int threads_wanted;
  asio::io_context& first_loop() { return *loops.front(); }
  Router router;
  std::optional<ssl::context> tls;
  std::atomic<size_t> active{0};
  std::atomic<size_t> rejecting{0};
  std::atomic<size_t> answering{0};  // requests read whole whose answers are not written yet
  std::atomic<bool> draining{false};
  AddressCounts per_address;
  std::atomic<bool> accept_error_logged{false};
  // One event loop per I/O thread, each connection on one of them for its whole life: no
  // handler waits for a lock another thread holds, and a connection's memory is allocated and
  // freed on the same thread. Declared after everything their pending sessions touch.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  size_t next_loop = 0;  // the loop of the next connection (used by the accept loop only)
  std::optional<tcp::acceptor> acceptor;
  uint16_t port = 0;
  std::mutex threads_mu;
  std::vector<std::thread> threads;

  // The request-line timeout never outlasts the read timeout.
  std::chrono::milliseconds LineTimeout() const {
    return std::min(opt.request_line_timeout, opt.read_timeout);
  }
  // Connections beyond the bound still get their 503 answer, up to this many at once.
  size_t MaxRejecting() const { return std::max<size_t>(16, opt.max_connections / 8); }

  asio::awaitable<void> AcceptLoop();
  asio::awaitable<void> RunConnection(tcp::socket sock, bool reject, Slot slot,
                                      std::optional<AddressSlot> addr_slot);
  template <class Stream>
  asio::awaitable<error_code> ReadRequestLine(Stream& stream, beast::flat_buffer& buffer);
  template <class Stream>
  asio::awaitable<void> Session(Stream& stream, Deadline& d, const std::string& remote,
                                bool reject);
  template <class Stream>
  asio::awaitable<void> Finish(Stream& stream, Deadline& d, int status, unsigned version);
  template <class Stream>
  asio::awaitable<void> CloseGracefully(Stream& stream, Deadline& d);
  template <class Stream>
  asio::awaitable<bool> Write(Stream& stream, Response& r, unsigned version, bool keep, bool head);
};

asio::awaitable<void> Server::Impl::AcceptLoop() {
  for (;;) {
    asio::any_io_executor loop = loops[next_loop]->get_executor();
    next_loop = (next_loop + 1) % loops.size();
    auto [ec, sock] = co_await acceptor->async_accept(loop, kUse);
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      // Out of descriptors and the like: wait a little instead of spinning.
      if (!accept_error_logged.exchange(true)) {
        kiv::log::Printf("[WARN] http accept failed: %s", ec.message().c_str());
      }
      asio::steady_timer pause(first_loop(), std::chrono::milliseconds(100));
      co_await pause.async_wait(kUse);
      continue;
    }
    accept_error_logged = false;
    error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    // The address's share first, then the server's; a connection refused by either still gets
    // its 503, up to MaxRejecting() at once.
    std::optional<AddressSlot> addr_slot;
    const std::string addr = sock.remote_endpoint(ignored).address().to_string();
    bool reject = !per_address.TryTake(addr, opt.max_conns_per_addr);
    if (!reject) addr_slot.emplace(&per_address, addr);
    if (!reject && active.fetch_add(1) >= opt.max_connections) {
      active.fetch_sub(1);
      reject = true;
    }
    std::atomic<size_t>* counter = &active;
    if (reject) {
      if (rejecting.fetch_add(1) >= MaxRejecting()) {
        rejecting.fetch_sub(1);
        sock.close(ignored);
        continue;
      }
      counter = &rejecting;
    }
    asio::co_spawn(loop,
                   RunConnection(std::move(sock), reject, Slot(counter), std::move(addr_slot)),
                   [](std::exception_ptr e) {
                     if (!e) return;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& x) {
                       kiv::log::Printf("[ERROR] http connection: %s", x.what());
                     }
                   });
  }
}

asio::awaitable<void> Server::Impl::RunConnection(tcp::socket sock, bool reject, Slot slot,
                                                  std::optional<AddressSlot> addr_slot) {
  (void)slot;  // both released when the connection ends
  (void)addr_slot;
  std::string remote;
  error_code ec;
  auto ep = sock.remote_endpoint(ec);
  if (!ec) remote = ep.address().to_string() + ":" + std::to_string(ep.port());
  Deadline d(sock.get_executor());
  if (tls) {
    beast::ssl_stream<tcp::socket> stream(std::move(sock), *tls);
    d.socket = &beast::get_lowest_layer(stream);
    co_await (Session(stream, d, remote, reject) || Watch(d));
  } else {
    d.socket = &sock;
    co_await (Session(sock, d, remote, reject) || Watch(d));
  }
}

template <class Stream>
asio::awaitable<void> Server::Impl::Session(Stream& stream, Deadline& d, const std::string& remote,
                                            bool reject) {
  if constexpr (kIsTls<Stream>) {
    d.Arm(opt.read_timeout);
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kUse);
    if (ec) co_return;
  }
  if (reject) {
    co_await Finish(stream, d, 503, 11);
    co_return;
  }
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    // Wait for the next request; a kept-alive connection that stays silent is just closed.
    // A new connection has the request-line timeout for its first line; a kept-alive one
    // waits the idle timeout for its next request, and then that line's time starts.
    if (first) d.Arm(LineTimeout());
    if (buffer.size() == 0) {
      if (!first) d.Arm(opt.idle_timeout);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kUse);
      if (ec) co_return;
      buffer.commit(n);
      if (!first) d.Arm(LineTimeout());
    }
    if (error_code ec = co_await ReadRequestLine(stream, buffer)) {
      if (int status = ReadFailureStatus(ec, d.fired)) co_await Finish(stream, d, status, 11);
      co_return;
    }
    // With its line complete the whole request must arrive within the read timeout.
    d.Arm(opt.read_timeout);
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(
        std::min<size_t>(opt.max_header_bytes, std::numeric_limits<std::uint32_t>::max())));
    parser.body_limit(opt.max_body_bytes);
    {
      auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kUse);
      if (ec) {
        if (int status = ReadFailureStatus(ec, d.fired)) co_await Finish(stream, d, status, 11);
        co_return;
      }
    }
    auto& msg = parser.get();
    unsigned version = msg.version();
    if (auto len = parser.content_length(); len && *len > opt.max_body_bytes) {
      co_await Finish(stream, d, 413, version);
      co_return;
    }
    if (auto expect = msg[http::field::expect]; !expect.empty()) {
      if (!EqualFold(TrimSpace(expect), "100-continue")) {
        co_await Finish(stream, d, 417, version);
        co_return;
      }
      if (!parser.is_done() && version >= 11) {
        http::response<http::empty_body> go_on{http::status::continue_, version};
        auto [ec, n] = co_await http::async_write(stream, go_on, kUse);
        if (ec) co_return;
      }
    }
    if (!parser.is_done()) {
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kUse);
      if (ec) {
        if (int status = ReadFailureStatus(ec, d.fired)) co_await Finish(stream, d, status, 11);
        co_return;
      }
    }

    std::vector<Header> headers;
    for (const auto& f : msg) headers.emplace_back(f.name_string(), f.value());
    bool head = msg.method() == http::verb::head;
    bool keep = msg.keep_alive();
    answering.fetch_add(1, std::memory_order_relaxed);
    struct Answered {
      std::atomic<size_t>& n;
      ~Answered() { n.fetch_sub(1, std::memory_order_relaxed); }
    } answered{answering};
    auto request = Request::Make(std::string(msg.method_string()), msg.target(), std::move(headers),
                                 std::move(msg.body()));
    if (!request.ok()) {
      co_await Finish(stream, d, 400, version);
      co_return;
    }
    request->set_remote(remote);
    request->set_secure(kIsTls<Stream>);
    Response response;
    const metrics::Stopwatch took;
    try {
      response = router.Serve(*request);
    } catch (const std::exception& e) {
      kiv::log::Printf("[ERROR] %s %s failed: %s", request->method().c_str(),
                       request->path().c_str(), e.what());
      response = Response::Text("Internal Server Error", 500);
    }
    metrics::CountHttpRequest(request->route(), response.status(), took.elapsed());
    if (draining.load(std::memory_order_relaxed)) keep = false;  // the server is stopping
    d.Arm(opt.write_timeout);
    if (!co_await Write(stream, response, version, keep, head)) co_return;
    if (!keep) {
      co_await CloseGracefully(stream, d);
      co_return;
    }
  }
}

// Reads until the buffer holds a whole request line (or more than a header may hold).
template <class Stream>
asio::awaitable<error_code> Server::Impl::ReadRequestLine(Stream& stream,
                                                          beast::flat_buffer& buffer) {
  for (;;) {
    const auto held = buffer.data();
    const std::string_view seen(static_cast<const char*>(held.data()), held.size());
    if (seen.find('\n') != std::string_view::npos) co_return error_code{};
    if (seen.size() >= opt.max_header_bytes) co_return http::error::header_limit;
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kUse);
    if (ec) co_return ec;
    buffer.commit(n);
  }
}

template <class Stream>
asio::awaitable<bool> Server::Impl::Write(Stream& stream, Response& r, unsigned version, bool keep,
                                          bool head) {
  int status = r.status() < 100 || r.status() > 999 ? 500 : r.status();
  bool bodiless = status < 200 || status == 204 || status == 304;
  if (!r.file_path().empty()) {
    http::response<http::file_body> m{http::status::ok, version};
    error_code ec;
    m.body().open(r.file_path().c_str(), beast::file_mode::scan, ec);
    if (ec) {
      kiv::log::Printf("[ERROR] http file %s: %s", r.file_path().c_str(), ec.message().c_str());
      Response fail = Response::Text("Internal Server Error", 500);
      co_return co_await Write(stream, fail, version, keep, head);
    }
    FillHeader(m, r, status, keep);
    m.prepare_payload();
    if (head) {
      http::response<http::empty_body> h{m.base()};
      auto [wec, n] = co_await http::async_write(stream, h, kUse);
      co_return !wec;
    }
    auto [wec, n] = co_await http::async_write(stream, m, kUse);
    co_return !wec;
  }
  if (head || bodiless) {
    http::response<http::empty_body> m{http::status::ok, version};
    FillHeader(m, r, status, keep);
    if (!bodiless) m.content_length(r.body().size());
    auto [wec, n] = co_await http::async_write(stream, m, kUse);
    co_return !wec;
  }
  // The usual answer: its head written straight into one text, sent with the body in one go
  // (through TLS as one buffer: its stream stalls on a sequence of two).
  std::string text;
  if (AppendResponseHead(text, status, version, keep, r.headers(), r.body().size(), HttpDate())) {
    if constexpr (kIsTls<Stream>) {
      text.append(r.body());
      auto [wec, n] = co_await asio::async_write(stream, asio::buffer(text), kUse);
      co_return !wec;
    } else {
      const std::array<asio::const_buffer, 2> parts{asio::buffer(text), asio::buffer(r.body())};
      auto [wec, n] = co_await asio::async_write(stream, parts, kUse);
      co_return !wec;
    }
  }
  http::response<http::string_body> m{http::status::ok, version};
  FillHeader(m, r, status, keep);
  m.body() = std::move(r.mutable_body());
  m.prepare_payload();
  auto [wec, n] = co_await http::async_write(stream, m, kUse);
  co_return !wec;
}

// Answers a request the server itself refuses, then closes the connection.
template <class Stream>
asio::awaitable<void> Server::Impl::Finish(Stream& stream, Deadline& d, int status,
                                           unsigned version) {
  Response r =
      Response::Text(std::to_string(status) + " " + std::string(StatusText(status)), status);
  if (status == 503) r.SetHeader("Retry-After", "1");
  d.Arm(std::min(opt.write_timeout, kLinger * 2));
  if (co_await Write(stream, r, version == 10 ? 10 : 11, false, false)) {
    co_await CloseGracefully(stream, d);
  }
}

// Closes so the client still reads the last answer: the sending side first, then whatever
// the client still sends is read and dropped for a moment, so no reset destroys the answer.
template <class Stream>
asio::awaitable<void> Server::Impl::CloseGracefully(Stream& stream, Deadline& d) {
  auto& sock = beast::get_lowest_layer(stream);
  d.Arm(kLinger);
  error_code ignored;
  if constexpr (kIsTls<Stream>) {
    co_await stream.async_shutdown(kUse);
  } else {
    sock.shutdown(tcp::socket::shutdown_send, ignored);
    char sink[4096];
    for (size_t total = 0; total < kMaxDrainBytes;) {
      auto [ec, n] = co_await sock.async_read_some(asio::buffer(sink), kUse);
      if (ec) break;
      total += n;
    }
  }
  sock.close(ignored);
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(options)) {}

Server::~Server() {
  Stop();
  Wait();
  if (impl_->acceptor) {
    error_code ignored;
    impl_->acceptor->close(ignored);
  }
}

Router& Server::router() {
  return impl_->router;
}
const ServerOptions& Server::options() const {
  return impl_->opt;
}
uint16_t Server::port() const {
  return impl_->port;
}
size_t Server::active_connections() const {
  return impl_->active.load();
}

Status Server::Listen(const std::string& address, const TlsFiles* tls) {
  KIV_RETURN_IF_ERROR(impl_->router.Freeze());
  if (tls) {
    ssl::context ctx(ssl::context::tls_server);
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                    ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                    ssl::context::single_dh_use);
    error_code ec;
    ctx.use_certificate_chain_file(tls->cert_file, ec);
    if (ec) return Status::IOError("open " + tls->cert_file + ": " + ec.message());
    ctx.use_private_key_file(tls->key_file, ssl::context::pem, ec);
    if (ec) return Status::IOError("open " + tls->key_file + ": " + ec.message());
    impl_->tls.emplace(std::move(ctx));
  }

  // "host:port", "[v6]:port", ":port" or "port"; no port at all means 80.
  std::string host, port_text = address;
  if (size_t colon = address.rfind(':'); colon != std::string::npos) {
    host = address.substr(0, colon);
    port_text = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
  }
  if (port_text.empty()) port_text = "80";
  auto port = ParseUint64(port_text);
  if (!port.ok() || *port > 65535) {
    return Status::InvalidArgument("listen tcp " + address + ": invalid port");
  }

  error_code ec;
  tcp::endpoint endpoint;
  if (host.empty()) {
    endpoint = tcp::endpoint(asio::ip::address_v6::any(), static_cast<uint16_t>(*port));
  } else {
    tcp::resolver resolver(impl_->first_loop());
    auto results = resolver.resolve(host, port_text, tcp::resolver::passive, ec);
    if (ec || results.empty()) {
      return Status::IOError("listen tcp " + address + ": " +
                             (ec ? ec.message() : std::string("no address")));
    }
    endpoint = results.begin()->endpoint();
  }
  tcp::acceptor acceptor(impl_->first_loop());
  auto open = [&](const tcp::endpoint& ep) {
    error_code e;
    acceptor.open(ep.protocol(), e);
    if (!e && ep.address().is_v6() && host.empty()) {
      acceptor.set_option(asio::ip::v6_only(false), e);  // also serve IPv4 clients
    }
    if (!e) acceptor.set_option(tcp::acceptor::reuse_address(true), e);
    if (!e) acceptor.bind(ep, e);
    if (!e) acceptor.listen(asio::socket_base::max_listen_connections, e);
    return e;
  };
  ec = open(endpoint);
  if (ec && host.empty()) {  // no IPv6 on this machine
    error_code ignored;
    acceptor.close(ignored);
    ec = open(tcp::endpoint(asio::ip::address_v4::any(), static_cast<uint16_t>(*port)));
  }
  if (ec) return Status::IOError("listen tcp " + address + ": " + ec.message());
  impl_->port = acceptor.local_endpoint(ec).port();
  impl_->acceptor.emplace(std::move(acceptor));
  return Status::OK();
}

Status Server::Start() {
  if (!impl_->acceptor) return Status::Error("server is not listening");
  std::lock_guard<std::mutex> lock(impl_->threads_mu);
  if (!impl_->threads.empty()) return Status::Error("server already started");
  asio::co_spawn(impl_->first_loop(), impl_->AcceptLoop(), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      kiv::log::Printf("[ERROR] http accept loop: %s", x.what());
    }
  });
  for (int i = 0; i < impl_->threads_wanted; ++i) {
    impl_->threads.emplace_back([loop = impl_->loops[static_cast<size_t>(i)].get()] {
      for (;;) {
        try {
          loop->run();
          return;
        } catch (const std::exception& e) {
          kiv::log::Printf("[ERROR] http worker: %s", e.what());
        }
      }
    });
  }
  return Status::OK();
}

void Server::Wait() {
  std::lock_guard<std::mutex> lock(impl_->threads_mu);
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
}

void Server::Stop() {
  for (auto& loop : impl_->loops) loop->stop();
}

void Server::Drain(std::chrono::milliseconds grace) {
  const auto deadline = Clock::now() + grace;
  impl_->draining = true;
  // The acceptor belongs to the first loop's thread; a server that never started has none.
  if (impl_->acceptor) {
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    asio::post(impl_->first_loop(), [this, closed] {
      error_code ignored;
      impl_->acceptor->close(ignored);
      closed->set_value();
    });
    (void)done.wait_until(deadline);
  }
  while (impl_->answering.load() > 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Stop();
}

}  // namespace kiv::api
