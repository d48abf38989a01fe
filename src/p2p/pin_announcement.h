// The messages of PIN sync: the announcement every indexed PIN is gossiped with, and the
// request and response of the fetch stream. Each travels as one JSON value and a newline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_codec.h"
#include "common/status.h"
#include "pin/records.h"

namespace kiv::p2p {

inline constexpr char kPinTopic[] = "zorbit-pins";
inline constexpr char kPinSyncProtocol[] = "/zorbit/pin-sync/1.0.0";

struct PinAnnouncement {
  std::string PinId;
  std::string Path;
  std::string Address;
  std::string Zorbit;
  std::string ChainName;
  int64_t Timestamp = 0;
  int64_t GenesisHeight = 0;  // -1 for an unconfirmed PIN
  bool Confirmed = false;
  int64_t SizeBytes = 0;
  std::string PeerID;  // the announcing node

  bool operator==(const PinAnnouncement&) const = default;
};

struct PinRequest {
  std::string PinId;

  bool operator==(const PinRequest&) const = default;
};

// Exactly one of the two is set in what a node sends; both are left out of the JSON when empty.
struct PinResponse {
  std::optional<pin::PinInscription> Pin;
  std::string Error;

  bool operator==(const PinResponse&) const = default;
};

// The record as JSON with the newline that ends it on the wire.
template <typename T>
std::string EncodeLine(const T& message) {
  return json::Encode(message) + "\n";
}

}  // namespace kiv::p2p

KIV_JSON_SCHEMA(kiv::p2p::PinAnnouncement);
KIV_JSON_SCHEMA(kiv::p2p::PinRequest);
KIV_JSON_SCHEMA(kiv::p2p::PinResponse);
