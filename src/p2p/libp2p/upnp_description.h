// What a UPnP gateway's device description tells: where its WAN connection service
// (WANIPConnection, else WANPPPConnection) takes control requests. URLs are plain http to an
// IPv4 address; every URL the device gives must name the host that answered our search, so a
// device on the LAN cannot point us at another host.
#pragma once

#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace kiv::p2p {

struct HttpUrl {
  std::string host;  // as written; an IPv4 address where we connect
  uint16_t port = 80;
  std::string target = "/";  // path and query

  std::string ToString() const;
  bool operator==(const HttpUrl&) const = default;
};

Result<HttpUrl> ParseHttpUrl(std::string_view text);
// `ref` (absolute, host-relative "/x" or path-relative "x") against `base`.
Result<HttpUrl> ResolveUrl(const HttpUrl& base, std::string_view ref);
// The URL's host must be `device` written as an IPv4 address.
Status CheckSameHost(const HttpUrl& url, const boost::asio::ip::address_v4& device);

struct UpnpService {
  std::string service_type;  // e.g. urn:schemas-upnp-org:service:WANIPConnection:1
  HttpUrl control;
};

inline constexpr size_t kMaxDescriptionBytes = 64 * 1024;

// The WAN connection service of the description fetched from `location` (its URLBase, when
// present, or else `location` resolving the control URL), checked to live on `device`.
Result<UpnpService> ParseDeviceDescription(std::string_view xml, const HttpUrl& location,
                                           const boost::asio::ip::address_v4& device);

}  // namespace kiv::p2p
