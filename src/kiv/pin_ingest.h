// PINs that come from peers instead of the chain: stored through the same writes, path
// operations and profile updates as indexed ones, but never announced again, never notified
// and never handed to the token ledger.
#pragma once

#include <string>

#include "common/status.h"
#include "p2p/pin_announcement.h"
#include "pin/records.h"
#include "store/database.h"

namespace kiv::indexer {

// Fills what a peer may leave out (identity from the address, time stamp, content length and
// detected type from the body), keeps the first-seen time of a stored copy, and stores the PIN
// at its own height (-1 also lists it as unconfirmed).
Status IngestP2PPin(store::Database* db, const pin::PinInscription* record);

// The record an announcement alone describes: its fields, no content.
pin::PinInscription MetadataOnlyPin(const p2p::PinAnnouncement& ann);
// True for a record that holds no more than an announcement's fields.
bool IsMetadataOnly(const pin::PinInscription& record);

// The three peer callbacks over the stores. A metadata-only record never replaces a stored
// record that holds more.
Result<p2p::PinResponse> FetchStoredPin(const store::Database* db, const std::string& pin_id);
Status StoreFullPin(store::Database* db, const p2p::PinResponse* response);
Status StoreMetadataOnlyPin(store::Database* db, const p2p::PinAnnouncement& ann);

}  // namespace kiv::indexer
