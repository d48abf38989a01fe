// The fetch stream of PIN sync: a node asks a peer for one full PIN record by id, and answers
// such requests for the PINs it holds. Both sides bound the time and the bytes a peer can cost.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "common/status.h"
#include "p2p/libp2p/host.h"
#include "p2p/pin_announcement.h"
#include "p2p/sync_config.h"

namespace kiv::p2p {

struct FetchLimits {
  std::chrono::steady_clock::duration deadline = std::chrono::seconds(30);
  size_t max_response_bytes = 16 << 20;
};
FetchLimits FetchLimitsOf(const P2PSyncConfig& cfg);

// Asks `peer` for the PIN `pin_id`. The peer's error comes back as "peer error: <text>", an
// answer without a record as "peer returned empty pin payload", and a record with another id is
// refused. Opening the stream is bounded by the host's own timeouts; the exchange after it by
// what is left of the deadline.
Awaitable<Result<PinResponse>> FetchPin(Host& host, const PeerId& peer, const std::string& pin_id,
                                        FetchLimits limits);

struct ServeLimits {
  std::chrono::steady_clock::duration request_deadline = std::chrono::seconds(10);
  std::chrono::steady_clock::duration answer_deadline = std::chrono::seconds(30);
};
ServeLimits ServeLimitsOf(const P2PSyncConfig& cfg);

using FetchById = std::function<Result<PinResponse>(const std::string& pin_id)>;

// Answers one request per stream: the record under "pin", or the lookup's error text under
// "error". A request that does not arrive in time or does not decode gets no answer.
Host::StreamHandler PinSyncHandler(FetchById fetch, std::function<ServeLimits()> limits);

// Registers the handler on the host with the installed fetch-by-id callback and the limits of
// the current configuration.
void RegisterSyncHandler(Host& host);

}  // namespace kiv::p2p
