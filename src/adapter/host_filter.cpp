/*
 * Splits an optional "<host>:" prefix off PIN paths and decides, from explicit lists or the
 * configuration's host lists, whether a PIN's host is indexed.
 */
#include "adapter/host_filter.h"

#include <algorithm>

#include "common/config.h"

namespace kiv::adapter {

HostPath SplitHost(std::string_view path) {
  // Only the first colon splits: "a:b:c" gives host "a" and path "b:c", while a path without a
  // colon keeps all of it.
  const size_t colon = path.find(':');
  if (colon == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, colon)), std::string(path.substr(colon + 1))};
}

bool HostAccepted(std::string_view host, const std::vector<std::string>& allowed,
                  const std::vector<std::string>& blocked) {
  auto listed = [](const std::vector<std::string>& list, std::string_view h) {
    return std::find(list.begin(), list.end(), h) != list.end();
  };
  // The blocked list is checked first, so a blocked host is refused even when allowed holds "*".
  if (listed(blocked, host)) return false;
  return listed(allowed, "*") || listed(allowed, host);
}

bool HostAccepted(std::string_view host) {
  const AllConfig& cfg = Config();
  return HostAccepted(host, cfg.SyncHost, cfg.BlockedHost);
}

}  // namespace kiv::adapter
