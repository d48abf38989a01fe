// What "modify" and "revoke" PINs do to the PINs they name, and how "/info/..." PINs build
// the per-identity profile. Run on every list of PINs just stored: a confirmed block, an
// unconfirmed PIN, PINs received from peers.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "pin/records.h"
#include "store/database.h"

namespace kiv::indexer {

// Fills empty zorbits, then applies the list's modifies and revokes to their targets.
void handlePathAndOperation(store::Database& db, const store::PinList& pins);

// Applies modify PINs in list order; targets and the modify PINs are written in one batch.
void handleModifyPin(store::Database& db, const store::PinList& modifies);

// Marks the targets of revoke PINs as revoked; the revoke PINs themselves are not written.
void handleRevokePin(store::Database& db, const store::PinList& revokes);

// The stored PIN an operation names: when the PIN found is itself an operation of the same
// kind, its own target is followed instead. None when the walk finds nothing.
std::optional<pin::PinInscription> findModifyTargetPin(const store::Database& db,
                                                       const std::string& id,
                                                       const std::string& operation);

// Folds the list's "/info/..." PINs into the owners' profiles and writes them in one batch.
void handleZorbitInfo(store::Database& db, const store::PinList& pins);

// Updates the batch table (owner address -> profile) with one PIN. path_override, when not
// empty, is used instead of the PIN's path.
void zorbitInfoParse(const store::Database& db, const pin::PinInscription& pin,
                     const std::string& path_override, std::map<std::string, pin::ZorbitInfo>& batch);

}  // namespace kiv::indexer
