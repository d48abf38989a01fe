/*
 * The JSON field tables of the PIN sync messages: each entry ties a struct member to the key it
 * has on the wire, and decoding and EncodeLine go through them.
 */
#include "p2p/pin_announcement.h"

using kiv::json::Field;
using kiv::json::FieldSpec;
using kiv::json::Omit;

KIV_JSON_SCHEMA_FIELDS(kiv::p2p::PinAnnouncement) {
  using R = kiv::p2p::PinAnnouncement;
  // Static so that the table the function returns outlives the call.
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::PinId>("pinId"),
      Field<&R::Path>("path"),
      Field<&R::Address>("address"),
      Field<&R::Zorbit>("zorbit"),
      Field<&R::ChainName>("chainName"),
      Field<&R::Timestamp>("timestamp"),
      Field<&R::GenesisHeight>("genesisHeight"),
      Field<&R::Confirmed>("confirmed"),
      Field<&R::SizeBytes>("sizeBytes"),
      Field<&R::PeerID>("peerId"),
  };
  return kFields;
}

KIV_JSON_SCHEMA_FIELDS(kiv::p2p::PinRequest) {
  using R = kiv::p2p::PinRequest;
  static constexpr FieldSpec<R> kFields[] = {Field<&R::PinId>("pinId")};
  return kFields;
}

KIV_JSON_SCHEMA_FIELDS(kiv::p2p::PinResponse) {
  using R = kiv::p2p::PinResponse;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Pin>("pin", Omit::kWhenZero),
      Field<&R::Error>("error", Omit::kWhenZero),
  };
  return kFields;
}
