// kiv-demo-chain: a regtest chain node on a loopback port for trying the node out (make run).
// It starts with a chain of PINs of every kind, then mines a block every few seconds and keeps
// a few unconfirmed PINs in its mempool, until SIGINT or SIGTERM.
//
//   kiv-demo-chain [-port=18443] [-blocks=60] [-interval=5]
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "support/demo_chain.h"
#include "support/fake_chain_node.h"

namespace {

struct Options {
  long port = 18443;
  long blocks = 60;
  long interval = 5;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const size_t eq = arg.find('=');
    if (arg.size() < 2 || arg[0] != '-' || eq == std::string_view::npos) return false;
    const std::string name(arg.substr(arg[1] == '-' ? 2 : 1, eq - (arg[1] == '-' ? 2 : 1)));
    const std::string value(arg.substr(eq + 1));
    char* end = nullptr;
    const long v = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || v < 0) return false;
    if (name == "port" && v > 0 && v < 65536) {
      o.port = v;
    } else if (name == "blocks" && v >= 1) {
      o.blocks = v;
    } else if (name == "interval" && v >= 1) {
      o.interval = v;
    } else {
      return false;
    }
  }
  return true;
}

// The fake node aborts when it cannot listen; a taken port is better said plainly.
bool PortFree(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

uint32_t Now() {
  return static_cast<uint32_t>(std::time(nullptr));
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, opt)) {
    std::fprintf(stderr, "usage: %s [-port=18443] [-blocks=60] [-interval=5]\n", argv[0]);
    return 2;
  }
  // Taken by sigtimedwait below, in place of their default action.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const auto port = static_cast<uint16_t>(opt.port);
  if (!PortFree(port)) {
    std::fprintf(stderr, "kiv-demo-chain: 127.0.0.1:%u is in use (another demo chain?)\n", port);
    return 1;
  }
  kiv::testing::FakeChainNodeOptions node_options;
  node_options.port = port;
  kiv::testing::FakeChainNode node(node_options);
  // The first blocks ten minutes apart up to now, as if the chain had been running a while.
  const uint32_t start = Now() - static_cast<uint32_t>(opt.blocks) * 600;
  kiv::testing::DemoChain chain(node, start);
  for (long b = 1; b <= opt.blocks; ++b) chain.AddBlock(start + static_cast<uint32_t>(b) * 600);
  std::printf(
      "kiv-demo-chain: regtest chain node on %s (user %s), %lld blocks, %lld PINs, %lld waiting "
      "in the mempool; a block every %ld s\n",
      node.host().c_str(), node_options.user.c_str(), static_cast<long long>(chain.tip_height()),
      static_cast<long long>(chain.confirmed_pins()), static_cast<long long>(chain.mempool_pins()),
      opt.interval);
  std::fflush(stdout);

  for (;;) {
    timespec wait{opt.interval, 0};
    siginfo_t info{};
    if (sigtimedwait(&stop, &info, &wait) > 0) break;
    chain.AddBlock(Now());
    std::printf("kiv-demo-chain: block %lld (%lld PINs in blocks, %lld in the mempool)\n",
                static_cast<long long>(chain.tip_height()),
                static_cast<long long>(chain.confirmed_pins()),
                static_cast<long long>(chain.mempool_pins()));
    std::fflush(stdout);
  }
  std::printf("kiv-demo-chain: stopped\n");
  return 0;
}
