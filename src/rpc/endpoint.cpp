/*
 * Turns an `rpcHost` text into an Endpoint (TLS flag, host, port, request path) and formats an
 * Endpoint back into "host:port". ParseEndpoint works left to right: an optional scheme, then the
 * path split off, then a bracketed IPv6 address or a plain host with an optional port, then the
 * port range. Every refusal goes through Invalid, so each message begins with "rpcHost: ".
 */
#include "rpc/endpoint.h"

#include "common/strings.h"

namespace kiv::rpc {

std::string Endpoint::Authority() const {
  // A colon in the host can only come from a bracketed IPv6 address, whose brackets ParseEndpoint
  // stripped, so they are put back: host "::1" with port 8332 gives "[::1]:8332".
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

namespace {

Status Invalid(std::string_view why) {
  return Status::InvalidArgument("rpcHost: " + std::string(why));
}

}  // namespace

Result<Endpoint> ParseEndpoint(std::string_view rpc_host, bool disable_tls) {
  std::string_view s = TrimSpace(rpc_host);
  if (s.empty()) return Invalid("empty");
  Endpoint ep;
  ep.tls = !disable_tls;
  // An explicit scheme, compared case-insensitively, overrides `disable_tls`.
  if (size_t sep = s.find("://"); sep != std::string_view::npos) {
    std::string scheme = ToLower(s.substr(0, sep));
    if (scheme == "http") {
      ep.tls = false;
    } else if (scheme == "https") {
      ep.tls = true;
    } else {
      return Invalid("unsupported scheme \"" + scheme + "\" (use http or https)");
    }
    s.remove_prefix(sep + 3);
  }
  std::string_view authority = s.substr(0, s.find('/'));
  if (authority.size() < s.size()) ep.target = std::string(s.substr(authority.size()));
  if (authority.find('@') != std::string_view::npos) {
    return Invalid("must not carry credentials; set rpcUser and rpcPass instead");
  }

  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Invalid("unclosed '[' in IPv6 address");
    ep.host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Invalid("unexpected text after IPv6 address");
      port_text = rest.substr(1);
      if (port_text.empty()) return Invalid("empty port");
    }
  } else {
    size_t colon = authority.rfind(':');
    // Two different colon positions without brackets means a bare IPv6 address, which cannot be
    // told apart from a port.
    if (colon != std::string_view::npos && authority.find(':') != colon) {
      return Invalid("IPv6 addresses must be written in brackets, e.g. [::1]:8332");
    }
    // With no colon, substr(0, npos) takes the whole authority as the host.
    ep.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return Invalid("empty port");
    }
  }
  // Catches inputs such as ":8332" or "[]:8332".
  if (ep.host.empty()) return Invalid("no host name");

  if (port_text.empty()) {
    ep.port = ep.tls ? 443 : 80;
  } else {
    Result<uint64_t> port = ParseUint64(port_text);
    if (!port.ok() || *port == 0 || *port > 65535) {
      return Invalid("port \"" + std::string(port_text) + "\" is not a number from 1 to 65535");
    }
    ep.port = static_cast<uint16_t>(*port);
  }
  return ep;
}

}  // namespace kiv::rpc
