// SSDP discovery of UPnP internet gateways: an M-SEARCH for the gateway device type, sent to
// the standard multicast group (or wherever the caller points it), and the answers' LOCATION
// headers together with the address each answer came from.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "p2p/libp2p/byte_stream.h"

namespace kiv::p2p {

inline constexpr std::string_view kIgdDeviceType =
    "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

inline boost::asio::ip::udp::endpoint SsdpMulticastEndpoint() {
  return {boost::asio::ip::make_address_v4("239.255.255.250"), 1900};
}

struct SsdpAnswer {
  std::string location;
  boost::asio::ip::address_v4 from;
};

struct SsdpSearchOptions {
  boost::asio::ip::udp::endpoint target = SsdpMulticastEndpoint();
  std::chrono::milliseconds timeout{3000};
  // Once one device answered, how long others still may.
  std::chrono::milliseconds settle{300};
  size_t max_answers = 8;
};

std::string SsdpSearchRequest(std::string_view search_target, int mx_seconds);
// The LOCATION of an answer to a search for gateways; none for anything else.
std::optional<std::string> ParseSsdpAnswer(std::string_view datagram);

// The distinct gateways that answered (IPv4 only), in order of arrival; none (nobody answered,
// or the search could not be sent) is no error.
Awaitable<Result<std::vector<SsdpAnswer>>> SsdpSearch(boost::asio::any_io_executor executor,
                                                      SsdpSearchOptions options);

}  // namespace kiv::p2p
