// The storage monitor: once a minute it adds up what the node keeps on disk (the index stores,
// where PINs from peers land, and the peer host's own directory) and raises the storage-limit
// flag while that reaches p2p_storage_limit_gb, so announced PINs are dropped until it falls
// below again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "p2p/run_context.h"

namespace kiv::p2p {

// The apparent sizes of every entry below the directories that is not a directory; links are
// not followed, unreadable parts count as empty, a directory inside another is counted once.
uint64_t MeasureDirectories(const std::vector<std::string>& dirs);

// The limit in bytes (GiB of 2^30); 0, meaning none, for a value that is not finite, not above
// 0 or below one byte. A value too large for 64 bits gives the largest one.
uint64_t StorageLimitBytes(double limit_gb);

// One measurement: stores the used bytes and sets or clears the flag, logging when it is set.
void checkStorage(const std::vector<std::string>& dirs);

// Checks at once, then every `period` until the context ends. Returns at once.
void StartStorageMonitor(std::shared_ptr<RunContext> ctx, std::vector<std::string> dirs,
                         std::chrono::milliseconds period = std::chrono::seconds(60));

// The last measured total; 0 before the first.
uint64_t StorageUsedBytes();

void ResetStorageMonitorForTesting();

}  // namespace kiv::p2p
