// PIN announcements over gossip: every PIN this node indexes is announced on one topic, and
// every announcement received is filtered and then stored as metadata or fetched and stored
// whole. Several fetches run at once; the records are stored one at a time, in the order their
// announcements arrived.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/status.h"
#include "p2p/libp2p/host.h"
#include "p2p/libp2p/pubsub.h"
#include "p2p/pin_announcement.h"
#include "p2p/run_context.h"

namespace kiv::p2p {

using PubSubFactory = std::function<Result<std::shared_ptr<PubSub>>(std::shared_ptr<Host>)>;

// Creates the router on the host, joins the PIN topic, subscribes and starts the receive loop
// on the context's executor. Runs on the host's executor.
Status InitGossip(std::shared_ptr<RunContext> ctx, std::shared_ptr<Host> host,
                  const PubSubFactory& new_router);

// Announces one PIN; "p2p gossip not initialized" before InitGossip succeeded. Safe from any
// thread.
Status PublishPin(const std::string& pin_id, const std::string& path, const std::string& address,
                  const std::string& zorbit, const std::string& chain_name, int64_t timestamp,
                  int64_t genesis_height, bool confirmed, int64_t size_bytes);

// Reads announcements until the subscription ends or the context does. Our own messages are
// skipped, whoever relays them back.
Awaitable<void> receiveLoop(std::shared_ptr<RunContext> ctx, std::shared_ptr<Host> host,
                            std::shared_ptr<Subscription> sub);

// The storage limit, the filter, then metadata alone or the fetch and the store. Every failure
// is logged; nothing is retried.
Awaitable<void> HandleIncomingAnnouncement(Host& host, const PinAnnouncement& ann);

// The router made by InitGossip (presence joins its own topic on it); null before.
std::shared_ptr<PubSub> currentGossip();

// Ends the open group of received PINs now: what was stored is durable when this returns.
// Not from the intake thread.
void EndIntakeGroup();

// Forgets the router and the topic (tests start gossip several times in one process).
void ResetGossipForTesting();

}  // namespace kiv::p2p
