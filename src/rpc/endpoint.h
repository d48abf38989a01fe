// Where a chain node's JSON-RPC interface listens, read from a chain's `rpcHost` setting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace kiv::rpc {

struct Endpoint {
  bool tls = false;
  std::string host;  // name or address, without IPv6 brackets
  uint16_t port = 0;
  std::string target = "/";  // request path, e.g. "/wallet/main"

  // "host:port", with brackets around an IPv6 address: the Host header and error texts.
  std::string Authority() const;
};

// Accepts "host:port", "host", "[v6addr]:port", optionally with "http://" or "https://" in
// front and a path behind. Without a scheme, TLS is used unless `disable_tls`; an explicit
// scheme says it outright. A missing port is 443 with TLS and 80 without. Credentials in
// the text ("user:pass@host") are refused, and the refusal does not repeat them.
Result<Endpoint> ParseEndpoint(std::string_view rpc_host, bool disable_tls);

}  // namespace kiv::rpc
