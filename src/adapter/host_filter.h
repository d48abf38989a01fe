// PIN paths may name the application host that wrote them ("<host>:<path>"). OP_RETURN PINs are
// indexed only for the hosts this node is configured to follow.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiv::adapter {

struct HostPath {
  std::string host;  // text before the first ":"; "" without one
  std::string path;  // the rest, after the ":"
};
HostPath SplitHost(std::string_view path);

// False for a host listed in blocked; otherwise true when allowed holds "*" or the host itself
// (so an empty host needs "*" or an empty entry, and an empty list accepts nothing).
bool HostAccepted(std::string_view host, const std::vector<std::string>& allowed,
                  const std::vector<std::string>& blocked);
// The same against the configuration's `syncHost` and `blockedHost`.
bool HostAccepted(std::string_view host);

}  // namespace kiv::adapter
