/*
 * Builds throwaway network labs by shelling out to ip and nft. NetnsLab makes namespaces, veth
 * links and NAT rules, and records what it made so its destructor deletes it. NetnsLoop runs an
 * io_context on a thread inside one namespace. A per-process, per-lab suffix keeps names apart,
 * and namespaces must be added before they are linked or used.
 */
#include "p2p/netns_lab.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <cstdlib>
#include <fstream>
#include <future>

namespace kiv::p2p::testing {
namespace {

// Quiet unless it fails; the command's status.
Status Shell(const std::string& command) {
  // Output is discarded, so a failure shows only through the exit code and command in the status.
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  if (rc != 0) return Status::Error("command failed (" + std::to_string(rc) + "): " + command);
  return Status::OK();
}

bool Installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

std::optional<std::string> NetnsLab::Unavailable() {
  if (geteuid() != 0) return "network namespaces need root";
  if (!Installed("ip")) return "no `ip` (iproute2) to make network namespaces";
  if (!Installed("nft")) return "no `nft` (nftables) for the NAT rules";
  // Root and the tools do not prove that adding works, so a namespace is added and removed as a
  // probe.
  const std::string probe = "kivprobe" + std::to_string(getpid());
  if (!Shell("ip netns add " + probe).ok()) return "`ip netns add` fails here";
  (void)Shell("ip netns del " + probe);
  return std::nullopt;
}

NetnsLab::NetnsLab() {
  static std::atomic<int> labs{0};
  // The suffix is the process ID modulo 100000 plus a letter cycling a to z per lab in this
  // process; process 123456's second lab gets 23456b.
  suffix_ = std::to_string(getpid() % 100000) + std::string(1, char('a' + labs++ % 26));
}

NetnsLab::~NetnsLab() {
  // Deleting a namespace deletes the veth ends in it and so their peers.
  for (const std::string& name : namespaces_) (void)Shell("ip netns del " + name);
  // Only each pair's first end is listed; deleting it may fail when a namespace deletion already
  // took it, and that failure is ignored.
  for (const std::string& link : links_) (void)Shell("ip link del " + link);
}

Status NetnsLab::Add(const std::string& role) {
  const std::string name = Name(role);
  if (Status s = Shell("ip netns add " + name); !s.ok()) return s;
  // Recorded before the loopback step, so the namespace is deleted even if that step fails.
  namespaces_.push_back(name);
  return Shell("ip -n " + name + " link set lo up");
}

Result<std::pair<std::string, std::string>> NetnsLab::Link(const std::string& a,
                                                           const std::string& a_addr,
                                                           const std::string& b,
                                                           const std::string& b_addr) {
  // Interface names hold at most 15 characters: the suffix and a number.
  const std::string n = std::to_string(links_made_++);
  // With suffix 23456b, the third link gives k23456bx2 and k23456by2.
  const std::string end_a = "k" + suffix_ + "x" + n, end_b = "k" + suffix_ + "y" + n;
  if (Status s = Shell("ip link add " + end_a + " type veth peer name " + end_b); !s.ok()) return s;
  // Recorded at once, so a failure in the steps below still leaves it for the destructor.
  links_.push_back(end_a);
  for (const auto& [end, role, addr] : {std::tuple{end_a, a, a_addr}, std::tuple{end_b, b, b_addr}}) {
    const std::string ns = Name(role);
    for (const std::string& step :
         {"ip link set " + end + " netns " + ns, "ip -n " + ns + " addr add " + addr + " dev " + end,
          "ip -n " + ns + " link set " + end + " up"}) {
      if (Status s = Shell(step); !s.ok()) return s;
    }
  }
  return std::pair{end_a, end_b};
}

Status NetnsLab::Exec(const std::string& role, const std::string& command) {
  return Shell("ip netns exec " + Name(role) + " " + command);
}

Status NetnsLab::MakeNatRouter(const std::string& role, const std::string& wan) {
  const std::string rules = "/tmp/" + Name(role) + ".nft";
  {
    std::ofstream out(rules);
    // Traffic leaving through wan is masqueraded, and connections starting from the wan side are
    // dropped whether forwarded or addressed to the router.
    out << "table ip nat {\n"
           "  chain postrouting { type nat hook postrouting priority 100; oifname \"" << wan
        << "\" masquerade; }\n"
           "}\n"
           "table ip filter {\n"
           "  chain forward { type filter hook forward priority 0; policy accept;\n"
           "    iifname \"" << wan << "\" ct state new drop; }\n"
           // A home router ignores what nobody inside asked for, rather than answer it with a reset.
           "  chain input { type filter hook input priority 0; policy accept;\n"
           "    iifname \"" << wan << "\" ct state new drop; }\n"
           "}\n";
  }
  Status s = Exec(role, "sysctl -qw net.ipv4.ip_forward=1");
  if (s.ok()) s = Exec(role, "nft -f " + rules);
  std::remove(rules.c_str());
  return s;
}

NetnsLoop::NetnsLoop(std::string netns_path) {
  std::promise<Status> entered;
  auto done = entered.get_future();
  // The promise is on the constructor's stack; capturing it by reference holds because the
  // constructor waits on its future and the thread leaves it alone after set_value.
  thread_ = std::thread([this, path = std::move(netns_path), &entered] {
    Status s;
    if (!path.empty()) {
      // Only this thread moves: the namespace of a thread is its own.
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) s = Status::IOError("setns " + path + " failed");
      if (fd >= 0) close(fd);
    }
    entered.set_value(s);
    // If entering failed, the thread ends without running io_.
    if (!s.ok()) return;
    // The guard keeps run from returning when idle, until the destructor's stop.
    auto work = boost::asio::make_work_guard(io_);
    io_.run();
  });
  entered_ = done.get();
}

NetnsLoop::~NetnsLoop() {
  io_.stop();
  thread_.join();
}

}  // namespace kiv::p2p::testing
