// A server with only the core routes (/health, /assets, /swagger), the target of
// bench/http_load.sh. Usage: bench_http_server_main [port] [io_threads]
#include <cstdlib>
#include <string>

#include "api/server.h"
#include "api/start.h"
#include "common/log.h"

int main(int argc, char** argv) {
  std::string port = argc > 1 ? argv[1] : "18080";
  kiv::api::ServerOptions options;
  if (argc > 2) options.io_threads = std::atoi(argv[2]);
  options.max_connections = 4096;
  kiv::api::Server server(options);
  kiv::api::BuildRoutes(server.router(), {});
  kiv::Status st = server.Listen("127.0.0.1:" + port);
  if (st.ok()) st = server.Start();
  if (!st.ok()) {
    kiv::log::Printf("Server Start failed: %s", st.message().c_str());
    return 1;
  }
  kiv::log::Printf("Server Start 127.0.0.1:%u", server.port());
  server.Wait();
  return 0;
}
