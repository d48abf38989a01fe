/*
 * Turns PINs from peers into stored records. StoreFullPin and StoreMetadataOnlyPin both end in
 * IngestP2PPin. It fills missing fields, writes the PIN at its height, then runs the same
 * path-operation and profile steps as indexed PINs. FetchStoredPin answers peers from the store.
 * MetadataOnlyPin and IsMetadataOnly define a record with only announcement fields, which keeps a
 * bare announcement from replacing stored content.
 */
#include "kiv/pin_ingest.h"

#include <ctime>

#include "common/mime_sniff.h"
#include "common/zorbit_hash.h"
#include "kiv/operations.h"
#include "p2p/seen_time.h"

namespace kiv::indexer {
namespace {

int64_t Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

Status IngestP2PPin(store::Database* db, const pin::PinInscription* record) {
  if (record == nullptr) return Status::InvalidArgument("missing pin payload");
  if (db == nullptr) return Status::Unavailable("pebble database not initialized");
  // Copied so the caller's record stays as it is; the handlers below change the shared copy.
  auto p = std::make_shared<pin::PinInscription>(*record);
  const Bytes& body = pin::BytesOf(p->ContentBody);
  if (p->Zorbit.empty() && !p->Address.empty()) p->Zorbit = GetZorbitByAddress(p->Address);
  if (p->Timestamp == 0) p->Timestamp = Now();
  if (p->ContentLength == 0 && !body.empty()) p->ContentLength = body.size();
  if (p->ContentTypeDetect.empty() && !body.empty()) p->ContentTypeDetect = DetectContentType(body);
  // First seen here: when a copy is stored, its time; else what the peer says, else now.
  if (const int64_t stored = p2p::getExistingSeenTime(db, p->Id); stored > 0) {
    p->SeenTime = stored;
  } else if (p->SeenTime == 0) {
    p->SeenTime = Now();
  }

  const store::PinList pins{p};
  // A negative height is unconfirmed. The writes run only if no confirmed record is held, and
  // *written tells whether they did.
  if (p->GenesisHeight < 0) {
    auto written = db->WriteUnlessConfirmed(p->Id, [&] {
      KIV_RETURN_IF_ERROR(db->PinsMempoolDb().Put(p->Id, ""));
      return db->SetReceivedPins(p->GenesisHeight, pins);
    });
    if (!written.ok()) return written.status();
    // When skipped, the path operations and profile steps are skipped too.
    if (!*written) return Status::OK();  // the confirmed record we hold stays
  } else {
    KIV_RETURN_IF_ERROR(db->SetReceivedPins(p->GenesisHeight, pins));
  }
  handlePathAndOperation(*db, pins);
  handleZorbitInfo(*db, pins);
  return Status::OK();
}

pin::PinInscription MetadataOnlyPin(const p2p::PinAnnouncement& ann) {
  pin::PinInscription p;
  p.Id = ann.PinId;
  p.Path = ann.Path;
  p.Address = ann.Address;
  p.Zorbit = ann.Zorbit;
  p.ChainName = ann.ChainName;
  p.Timestamp = ann.Timestamp;
  p.GenesisHeight = ann.GenesisHeight;
  // A zero or negative announced size gives a length of 0.
  p.ContentLength = ann.SizeBytes > 0 ? static_cast<uint64_t>(ann.SizeBytes) : 0;
  return p;
}

bool IsMetadataOnly(const pin::PinInscription& record) {
  // What ingest fills in and the first-seen time are not content; everything else is compared.
  pin::PinInscription bare = MetadataOnlyPin(
      {record.Id, record.Path, record.Address, record.Zorbit, record.ChainName, record.Timestamp,
       record.GenesisHeight, false, static_cast<int64_t>(record.ContentLength), ""});
  // SeenTime and ContentTypeDetect are copied over so they never make the records differ; any
  // body, summary, status or other extra field does.
  bare.SeenTime = record.SeenTime;
  bare.ContentTypeDetect = record.ContentTypeDetect;
  return bare == record;
}

Result<p2p::PinResponse> FetchStoredPin(const store::Database* db, const std::string& pin_id) {
  // A null database is reported the same as a missing PIN.
  if (db == nullptr) return Status::NotFound("not found");
  pin::PinInscription p;
  if (!db->GetPinInscriptionByKey(pin_id, p).ok() || p.Id.empty())
    return Status::NotFound("not found");
  p2p::PinResponse response;
  response.Pin = std::move(p);
  return response;
}

Status StoreFullPin(store::Database* db, const p2p::PinResponse* response) {
  if (response == nullptr || !response->Pin) return Status::InvalidArgument("missing pin payload");
  return IngestP2PPin(db, &*response->Pin);
}

Status StoreMetadataOnlyPin(store::Database* db, const p2p::PinAnnouncement& ann) {
  if (db != nullptr) {
    pin::PinInscription stored;
    // A stored record is kept only when it holds more than an announcement; a failed lookup falls
    // through to ingest.
    if (db->GetPinInscriptionByKey(ann.PinId, stored).ok() && !stored.Id.empty() &&
        !IsMetadataOnly(stored)) {
      return Status::OK();  // the content we hold stays
    }
  }
  const pin::PinInscription p = MetadataOnlyPin(ann);
  return IngestP2PPin(db, &p);
}

}  // namespace kiv::indexer
