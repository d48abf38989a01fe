// A UPnP internet gateway client: finds the gateway by SSDP, reads its device description for
// the WAN connection service, and speaks that service's SOAP actions over HTTP. Every exchange
// has a deadline and every answer a size bound; requests go only to the device that answered
// the search.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "common/status.h"
#include "p2p/libp2p/byte_stream.h"
#include "p2p/libp2p/upnp_description.h"
#include "p2p/libp2p/upnp_ssdp.h"

namespace kiv::p2p {

struct UpnpOptions {
  SsdpSearchOptions search;
  std::chrono::milliseconds exchange_timeout{5000};  // each HTTP request and its answer
};

struct UpnpGateway {
  boost::asio::ip::address_v4 device;  // the address that answered the search
  // Ours as the device sees it (the connection that read the description came from it): the
  // address mappings point at.
  boost::asio::ip::address local;
  UpnpService service;
};

// The first gateway that answered with a usable description. NotFound when none answered;
// else, when none was usable, the last one's reason.
Awaitable<Result<UpnpGateway>> UpnpDiscover(boost::asio::any_io_executor executor,
                                            const UpnpOptions& options);

Awaitable<Result<boost::asio::ip::address_v4>> UpnpExternalAddress(
    boost::asio::any_io_executor executor, const UpnpGateway& gateway,
    std::chrono::milliseconds timeout);

// Maps TCP `external_port` to `internal_port` on the address we reach the gateway from, for
// `lease_s` seconds.
Awaitable<Status> UpnpAddTcpMapping(boost::asio::any_io_executor executor,
                                    const UpnpGateway& gateway, uint16_t external_port,
                                    uint16_t internal_port, uint32_t lease_s,
                                    const std::string& description,
                                    std::chrono::milliseconds timeout);

Awaitable<Status> UpnpDeleteTcpMapping(boost::asio::any_io_executor executor,
                                       const UpnpGateway& gateway, uint16_t external_port,
                                       std::chrono::milliseconds timeout);

}  // namespace kiv::p2p
