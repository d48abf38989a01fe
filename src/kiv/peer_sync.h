// Where the indexer and PIN sync meet: the peer callbacks over the runtime's stores, and the
// announcement of every PIN the block loop writes.
#pragma once

#include "kiv/runtime.h"

namespace kiv::indexer {

// Installs fetch-by-id, store-full-PIN and store-metadata-only over the stores.
void configureP2PCallbacks(store::Database* db);

// The block loop announces each PIN after its block is written; the result is not used.
void AnnounceIndexedPins(Runtime& runtime);

}  // namespace kiv::indexer
