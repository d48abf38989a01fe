// The HTTP/1.1 server: keep-alive connections served by a fixed pool of I/O threads, each with
// its own event loop and connections handed out in turn, plain or TLS, with the request limits
// a public server needs. Handlers run synchronously on the I/O threads, so they must be quick
// (store reads, no waiting on peers).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "api/router.h"
#include "common/status.h"

namespace kiv::api {

struct ServerOptions {
  // I/O threads; 0 means one per core.
  int io_threads = 0;
  // The request line and all header fields together; more answers 431.
  size_t max_header_bytes = 16 * 1024;
  // A request body; more answers 413 (before reading it when the length is announced).
  size_t max_body_bytes = 1024 * 1024;
  // From the first byte of a request until it is read whole (header and body), and for the
  // TLS handshake; a request still incomplete then answers 408.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(30)};
  // How long a kept-alive connection may wait for its next request; then it is closed.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // Writing one response; a client that reads slower than that is dropped.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(60)};
  // Open connections served at once; a connection beyond answers 503 and is closed.
  size_t max_connections = 1024;
  // Open connections from one client address (loopback included); one beyond answers 503, so
  // a single client cannot take every connection.
  size_t max_conns_per_addr = 256;
  // Until the request line of a request is complete; shorter than the read timeout, so a
  // client that opens connections and sends nothing, or next to nothing, lets go of them soon.
  std::chrono::milliseconds request_line_timeout{std::chrono::seconds(10)};
};

struct TlsFiles {
  std::string cert_file;  // PEM certificate chain
  std::string key_file;   // PEM private key
};

class Server {
 public:
  explicit Server(ServerOptions options = {});
  ~Server();  // stops and joins the I/O threads
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Routes are added before Listen.
  Router& router();
  const ServerOptions& options() const;

  // Freezes the router and binds: `address` is "host:port", ":port" (every interface) or a
  // bare port; port 0 picks a free one. With `tls` the certificate and key are loaded first.
  Status Listen(const std::string& address, const TlsFiles* tls = nullptr);
  // The bound port, after Listen.
  uint16_t port() const;

  // Starts the I/O threads and returns.
  Status Start();
  // Blocks until Stop is called (from any thread).
  void Wait();
  void Stop();
  // Stops taking connections, lets the answers being made be written (for at most `grace`),
  // then stops as Stop does. Answers written meanwhile close their connections.
  void Drain(std::chrono::milliseconds grace);

  // Connections open right now (for tests and status pages).
  size_t active_connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiv::api
