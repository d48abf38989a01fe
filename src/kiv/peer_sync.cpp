/*
 * Connects PIN sync to the stores and the block loop. configureP2PCallbacks hands the peer layer
 * closures over db that fetch PINs or ingest them. AnnounceIndexedPins sets the runtime hook that
 * gossips each indexed PIN.
 */
#include "kiv/peer_sync.h"

#include "common/config.h"
#include "kiv/pin_ingest.h"
#include "p2p/pin_gossip.h"
#include "p2p/sync_callbacks.h"

namespace kiv::indexer {

void configureP2PCallbacks(store::Database* db) {
  p2p::SyncCallbacks callbacks;
  callbacks.FetchById = [db](const std::string& id) { return FetchStoredPin(db, id); };
  callbacks.StoreFullPin = [db](const p2p::PinResponse* r) { return StoreFullPin(db, r); };
  callbacks.StoreMetadataOnly = [db](const p2p::PinAnnouncement& a) {
    return StoreMetadataOnlyPin(db, a);
  };
  // The token ledger's writes keep their own order on disk, so with it every write is synced.
  if (!Config().HasModule("vyn20")) {
    callbacks.BeginIntakeGroup = [db] { db->DeferSyncs(); };
    callbacks.EndIntakeGroup = [db] { return db->SyncDeferred(); };
  }
  p2p::SetSyncCallbacks(std::move(callbacks));
}

void AnnounceIndexedPins(Runtime& runtime) {
  // A PIN is announced as confirmed only when its GenesisHeight is above zero.
  runtime.hooks().PublishPin = [](const pin::PinInscription& p) {
    (void)p2p::PublishPin(p.Id, p.Path, p.Address, p.Zorbit, p.ChainName, p.Timestamp,
                          p.GenesisHeight, p.GenesisHeight > 0,
                          static_cast<int64_t>(p.ContentLength));
  };
}

}  // namespace kiv::indexer
