// The three ways the network side of PIN sync reaches the stores. The entry point installs
// them before the host starts; the fetch handler and the receive loop read them.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "common/status.h"
#include "p2p/pin_announcement.h"

namespace kiv::p2p {

// How long a received PIN, readable at once, may wait for the sync that makes it durable.
inline constexpr std::chrono::milliseconds kIntakeGroupInterval{50};

struct SyncCallbacks {
  // The stored record for a fetch request; the error's text is what the requester is told.
  std::function<Result<PinResponse>(const std::string& pin_id)> FetchById;
  // Stores a fetched record; null when nothing came.
  std::function<Status(const PinResponse* response)> StoreFullPin;
  // Stores what an announcement says of a PIN too large to fetch.
  std::function<Status(const PinAnnouncement& ann)> StoreMetadataOnly;
  // Received PINs are made durable in groups when both are set: BeginIntakeGroup before the
  // first store of a group (the stores' syncs are deferred from then), EndIntakeGroup when the
  // group is kIntakeGroupInterval old (one sync for all of them).
  std::function<void()> BeginIntakeGroup;
  std::function<Status()> EndIntakeGroup;
};

void SetSyncCallbacks(SyncCallbacks callbacks);
SyncCallbacks GetSyncCallbacks();

}  // namespace kiv::p2p
