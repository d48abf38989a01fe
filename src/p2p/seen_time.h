// First-seen times: when this node first saw a PIN (Unix seconds, `seenTime`). A PIN written
// again (a mempool PIN confirmed, a block indexed twice, a PIN received from a peer) keeps the
// time of its stored record.
#pragma once

#include <cstdint>
#include <string>

#include "store/database.h"

namespace kiv::p2p {

// The stored record's seenTime; 0 without open stores, for an empty id, and when the id is
// not stored or its record does not decode.
int64_t getExistingSeenTime(const store::Database* db, const std::string& id);

// Gives every PIN of the batch whose seenTime is below 1 the seenTime of its stored record
// (when that is above 0), else its own time stamp. The stored records are read in one batch;
// PINs that already carry a positive seenTime keep it.
void preserveSeenTimes(const store::Database* db, store::PinList& pins);

}  // namespace kiv::p2p
