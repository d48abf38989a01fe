/*
 * Chooses the TCP addresses the host listens on from the local interfaces and the bootstrap list.
 * ListInterfaceAddrs turns getifaddrs into address text plus prefix length. extractBootstrapIPv4s
 * keeps the routable IPv4 hosts of "/ip4/.../tcp/..." entries. buildListenAddrStrings then keeps
 * only interfaces whose network contains one of those hosts. It falls back to the IPv4 and IPv6
 * wildcards when there are no bootstrap IPv4s or no interface matches.
 */
#include "p2p/host_addrs.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/strings.h"

namespace kiv::p2p {
namespace {

using Ipv4 = std::array<uint8_t, 4>;

// IPv4 text, or an IPv4-mapped IPv6 text (::ffff:a.b.c.d), as four bytes.
std::optional<Ipv4> ParseIpv4(const std::string& text) {
  // Plain dotted IPv4 is tried first; only if that fails is the text read as IPv6 and checked for
  // the ::ffff: prefix.
  Ipv4 v4{};
  if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return v4;
  std::array<uint8_t, 16> v6{};
  if (::inet_pton(AF_INET6, text.c_str(), v6.data()) != 1) return std::nullopt;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (!std::equal(kMapped, kMapped + 12, v6.begin())) return std::nullopt;
  std::copy(v6.begin() + 12, v6.end(), v4.begin());
  return v4;
}

bool IsLoopbackOrUnspecified(const Ipv4& ip) {
  return ip[0] == 127 || ip == Ipv4{0, 0, 0, 0};
}

std::string Ipv4Text(const Ipv4& ip) {
  char buf[INET_ADDRSTRLEN];
  ::inet_ntop(AF_INET, ip.data(), buf, sizeof buf);
  return buf;
}

uint32_t ToUint(const Ipv4& ip) {
  return (uint32_t{ip[0]} << 24) | (uint32_t{ip[1]} << 16) | (uint32_t{ip[2]} << 8) | ip[3];
}

bool InNetwork(const Ipv4& net_addr, int prefix_len, const Ipv4& ip) {
  // A zero or negative prefix means a network of everything, so any address matches.
  if (prefix_len <= 0) return true;
  // The 32 case is separate because shifting a 32-bit value by 32 is undefined; for 24 the mask is
  // ~0x000000FF = 0xFFFFFF00.
  const uint32_t mask = prefix_len >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix_len);
  return (ToUint(net_addr) & mask) == (ToUint(ip) & mask);
}

int PrefixLength(const sockaddr* mask) {
  if (mask == nullptr) return 0;
  const uint8_t* bytes = nullptr;
  size_t len = 0;
  if (mask->sa_family == AF_INET) {
    bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    len = 4;
  } else if (mask->sa_family == AF_INET6) {
    bytes =
        reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    len = 16;
  }
  int bits = 0;
  for (size_t i = 0; i < len; ++i) bits += __builtin_popcount(bytes[i]);
  return bits;
}

}  // namespace

// Entries without an address or of a family other than IPv4 and IPv6 are skipped; the list is
// freed only on the success path after the walk.
Result<std::vector<InterfaceAddr>> ListInterfaceAddrs() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return Status::IOError(std::strerror(errno));
  std::vector<InterfaceAddr> out;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr) continue;
    char buf[INET6_ADDRSTRLEN] = {};
    if (it->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, buf,
                  sizeof buf);
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr, buf,
                  sizeof buf);
    } else {
      continue;
    }
    // The prefix comes from the same entry's netmask, so an IPv6 address gets a 0 to 128 prefix.
    out.push_back({buf, PrefixLength(it->ifa_netmask)});
  }
  ::freeifaddrs(list);
  return out;
}

std::vector<std::string> extractBootstrapIPv4s(const std::vector<std::string>& bootstrap) {
  std::vector<std::string> out;
  for (const std::string& entry : bootstrap) {
    const std::vector<std::string> parts = Split(TrimSpace(entry), "/");
    if (parts.size() <= 4 || parts[1] != "ip4" || parts[3] != "tcp") continue;
    std::optional<Ipv4> ip = ParseIpv4(std::string(TrimSpace(parts[2])));
    if (!ip || IsLoopbackOrUnspecified(*ip)) continue;
    out.push_back(Ipv4Text(*ip));
  }
  return out;
}

// Bootstrap hosts not on any local network leave the wildcards in place, since no interface is
// known to reach them.
std::vector<std::string> buildListenAddrStrings(const std::vector<InterfaceAddr>& interfaces,
                                                const P2PSyncConfig& cfg) {
  // Port 0 lets the system pick a free port when none is configured.
  const std::string port = cfg.ListenPort > 0 ? std::to_string(cfg.ListenPort) : "0";
  std::vector<std::string> defaults = {"/ip4/0.0.0.0/tcp/" + port, "/ip6/::/tcp/" + port};

  std::vector<Ipv4> bootstrap_ips;
  for (const std::string& text : extractBootstrapIPv4s(cfg.BootstrapNodes))
    bootstrap_ips.push_back(*ParseIpv4(text));
  if (bootstrap_ips.empty()) return defaults;

  // Loopback is always kept in the narrowed list, even though it reaches no bootstrap peer.
  std::vector<std::string> narrowed = {"/ip4/127.0.0.1/tcp/" + port};
  bool added = false;
  for (const InterfaceAddr& iface : interfaces) {
    std::optional<Ipv4> ip = ParseIpv4(iface.ip);
    if (!ip || IsLoopbackOrUnspecified(*ip)) continue;
    // A mapped address carries its IPv4 network in the low 32 bits of a 128-bit prefix.
    const bool mapped = iface.ip.find(':') != std::string::npos;
    // For a mapped address with prefix 120, the IPv4 prefix is 120 - 96 = 24.
    const int prefix = mapped ? iface.prefix_len - 96 : iface.prefix_len;
    const bool reaches_bootstrap =
        std::any_of(bootstrap_ips.begin(), bootstrap_ips.end(),
                    [&](const Ipv4& b) { return InNetwork(*ip, prefix, b); });
    if (!reaches_bootstrap) continue;
    std::string entry = "/ip4/" + Ipv4Text(*ip) + "/tcp/" + port;
    // An interface reported both as IPv4 and as its mapped IPv6 form gives the same entry, which
    // is added once.
    if (std::find(narrowed.begin(), narrowed.end(), entry) != narrowed.end()) continue;
    narrowed.push_back(std::move(entry));
    added = true;
  }
  // If only loopback was kept, the wildcards are used instead, so the node is not left reachable
  // only from itself.
  if (!added) return defaults;
  // IPv6 any is added after the matching IPv4 interfaces; IPv6 listening is never narrowed.
  narrowed.push_back("/ip6/::/tcp/" + port);
  return narrowed;
}

}  // namespace kiv::p2p
