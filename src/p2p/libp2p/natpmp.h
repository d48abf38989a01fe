// A NAT-PMP client (RFC 6886): the gateway's external address and TCP port mappings, over UDP
// to the gateway's port 5351, each request retried with doubling waits. Answers are taken only
// from the gateway's address and port, and only when they answer the request sent.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/status.h"
#include "common/strings.h"
#include "p2p/libp2p/byte_stream.h"

namespace kiv::p2p {

inline constexpr uint16_t kNatPmpPort = 5351;

struct NatPmpRetry {
  std::chrono::milliseconds first_wait{250};  // doubled after each unanswered try
  int tries = 4;
};

struct NatPmpMapping {
  uint16_t internal_port = 0;
  uint16_t external_port = 0;
  uint32_t lifetime_s = 0;
};

// The wire forms (network byte order throughout).
Bytes NatPmpAddressRequest();
Bytes NatPmpMapTcpRequest(uint16_t internal_port, uint16_t suggested_external, uint32_t lifetime_s);
Result<boost::asio::ip::address_v4> ParseNatPmpAddressResponse(std::span<const uint8_t> data);
Result<NatPmpMapping> ParseNatPmpMapResponse(std::span<const uint8_t> data);

Awaitable<Result<boost::asio::ip::address_v4>> NatPmpExternalAddress(
    boost::asio::any_io_executor executor, boost::asio::ip::udp::endpoint gateway,
    NatPmpRetry retry = {});

// Maps TCP `internal_port` for `lifetime_s` seconds; a lifetime of 0 removes the mapping.
Awaitable<Result<NatPmpMapping>> NatPmpMapTcp(boost::asio::any_io_executor executor,
                                              boost::asio::ip::udp::endpoint gateway,
                                              uint16_t internal_port, uint16_t suggested_external,
                                              uint32_t lifetime_s, NatPmpRetry retry = {});

// The IPv4 gateway of the default route in a /proc/net/route table; none without one.
std::optional<boost::asio::ip::address_v4> DefaultGatewayFromRouteTable(const std::string& table);

}  // namespace kiv::p2p
