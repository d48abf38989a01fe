// The three ways the network side of PIN sync reaches the stores. The entry point installs
// them before the host starts; the fetch handler and the receive loop read them.
#pragma once

#include <functional>
#include <string>

#include "common/status.h"
#include "p2p/pin_announcement.h"

namespace kiv::p2p {

struct SyncCallbacks {
  // The stored record for a fetch request; the error's text is what the requester is told.
  std::function<Result<PinResponse>(const std::string& pin_id)> FetchById;
  // Stores a fetched record; null when nothing came.
  std::function<Status(const PinResponse* response)> StoreFullPin;
  // Stores what an announcement says of a PIN too large to fetch.
  std::function<Status(const PinAnnouncement& ann)> StoreMetadataOnly;
};

void SetSyncCallbacks(SyncCallbacks callbacks);
SyncCallbacks GetSyncCallbacks();

}  // namespace kiv::p2p
