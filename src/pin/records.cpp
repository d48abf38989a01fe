// Field tables of the PIN records: the JSON keys, in the order they are written.
#include "pin/records.h"

#include <algorithm>
#include <vector>

using kiv::json::Field;
using kiv::json::FieldSpec;
using kiv::json::Omit;

// Each table pairs a record's members with their JSON keys, and the entry order is the order the
// keys are written. The array is a static constexpr, so the returned table stays valid for the
// whole program. Here Version is keyed "cersion", while PinInscription keys its Version as
// "version", so the two records do not share a key for that value.
KIV_JSON_SCHEMA_FIELDS(kiv::pin::PersonalInformationNode) {
  using R = kiv::pin::PersonalInformationNode;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Operation>("operation"),         Field<&R::Path>("path"),
      Field<&R::Encryption>("encryption"),       Field<&R::Version>("cersion"),
      Field<&R::ContentType>("contentType"),     Field<&R::ContentBody>("contentBody"),
      Field<&R::ContentLength>("contentLength"), Field<&R::ParentPath>("parentPath"),
      Field<&R::Protocols>("protocols"),
  };
  return kFields;
}

// The table has 48 entries, one for each member of PinInscription, and each key appears once.
// PinListItemFields filters this table, so renaming a key here also changes which members a list
// page decodes.
KIV_JSON_SCHEMA_FIELDS(kiv::pin::PinInscription) {
  using R = kiv::pin::PinInscription;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Id>("id"),
      Field<&R::Number>("number"),
      Field<&R::Zorbit>("zorbit"),
      Field<&R::Address>("address"),
      Field<&R::CreateAddress>("creator"),
      Field<&R::CreateZorbit>("createZorbit"),
      Field<&R::GlobalZorbit>("globalZorbit"),
      Field<&R::InitialOwner>("initialOwner"),
      Field<&R::Output>("output"),
      Field<&R::OutputValue>("outputValue"),
      Field<&R::Timestamp>("timestamp"),
      Field<&R::SeenTime>("seenTime", Omit::kWhenZero),
      Field<&R::GenesisFee>("genesisFee"),
      Field<&R::GenesisHeight>("genesisHeight"),
      Field<&R::GenesisTransaction>("genesisTransaction"),
      Field<&R::TxIndex>("txIndex"),
      Field<&R::TxInIndex>("txInIndex"),
      Field<&R::Offset>("offset"),
      Field<&R::Location>("location"),
      Field<&R::Operation>("operation"),
      Field<&R::Path>("path"),
      Field<&R::ParentPath>("parentPath"),
      Field<&R::OriginalPath>("originalPath"),
      Field<&R::Encryption>("encryption"),
      Field<&R::Version>("version"),
      Field<&R::ContentType>("contentType"),
      Field<&R::ContentTypeDetect>("contentTypeDetect"),
      Field<&R::ContentBody>("contentBody"),
      Field<&R::ContentLength>("contentLength"),
      Field<&R::ContentSummary>("contentSummary"),
      Field<&R::OriginalContentBody>("originalContentBody"),
      Field<&R::OriginalContentSummary>("originalContentSummary"),
      Field<&R::Status>("status"),
      Field<&R::OriginalId>("originalId"),
      Field<&R::IsTransfered>("isTransfered"),
      Field<&R::Preview>("preview"),
      Field<&R::Content>("content"),
      Field<&R::Pop>("pop"),
      Field<&R::PopLv>("popLv"),
      Field<&R::PoPScore>("popScore"),
      Field<&R::PoPScoreV1>("popScoreV1"),
      Field<&R::ChainName>("chainName"),
      Field<&R::DataValue>("dataValue"),
      Field<&R::Vyn20MintId>("vyn20MintId"),
      Field<&R::Host>("host"),
      Field<&R::Blocked>("blocked"),
      Field<&R::IsRecommended>("is_recommended"),
      Field<&R::ModifyHistory>("modify_history"),
  };
  return kFields;
}

// Builds the list-item field set once, on the first call, by filtering the full PinInscription
// table with the keys below. A function-local static is initialised only once, even when first
// calls run at the same time, and the returned span points into it for the rest of the program.
std::span<const FieldSpec<kiv::pin::PinInscription>> kiv::pin::PinListItemFields() {
  // Taken from the record's own table, so keys and readers are the record's.
  static const std::vector<FieldSpec<PinInscription>> kFields = [] {
    // Only membership in this array matters. Entries come out in the order of the record's table,
    // not this array's, and a key missing from the table is dropped without notice. With the
    // current table all 14 keys match, which gives 14 entries.
    static constexpr std::string_view kKeys[] = {
        "id",        "number",    "zorbit",    "address", "creator",           "initialOwner",
        "timestamp", "seenTime",  "operation", "path",    "contentTypeDetect", "contentSummary",
        "pop",       "chainName",
    };
    std::vector<FieldSpec<PinInscription>> fields;
    // Each of the 48 entries is searched for among the 14 keys with a linear find. This runs once,
    // so the cost is paid only on the first call.
    for (const FieldSpec<PinInscription>& f : json::Schema<PinInscription>::Fields()) {
      if (std::find(std::begin(kKeys), std::end(kKeys), f.key) != std::end(kKeys)) {
        fields.push_back(f);
      }
    }
    return fields;
  }();
  return kFields;
}

// Keys this record shares with PinInscription are spelled the same way, including "creator" for
// CreateAddress and the omit-when-zero rule on seenTime. Height and type are its own.
KIV_JSON_SCHEMA_FIELDS(kiv::pin::PinMsg) {
  using R = kiv::pin::PinMsg;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Content>("content"),
      Field<&R::Number>("number"),
      Field<&R::Operation>("operation"),
      Field<&R::Height>("height"),
      Field<&R::Id>("id"),
      Field<&R::Type>("type"),
      Field<&R::Path>("path"),
      Field<&R::Zorbit>("zorbit"),
      Field<&R::Pop>("pop"),
      Field<&R::PopLv>("popLv"),
      Field<&R::ChainName>("chainName"),
      Field<&R::Address>("address"),
      Field<&R::CreateAddress>("creator"),
      Field<&R::InitialOwner>("initialOwner"),
      Field<&R::Timestamp>("timestamp"),
      Field<&R::SeenTime>("seenTime", Omit::kWhenZero),
  };
  return kFields;
}

// All 22 members have an entry and none carries an Omit rule, so zero and empty values are written
// like any others.
KIV_JSON_SCHEMA_FIELDS(kiv::pin::ZorbitInfo) {
  using R = kiv::pin::ZorbitInfo;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::ChainName>("chainName"),
      Field<&R::Number>("number"),
      Field<&R::PinId>("pinId"),
      Field<&R::Zorbit>("zorbit"),
      Field<&R::Name>("name"),
      Field<&R::NameId>("nameId"),
      Field<&R::Address>("address"),
      Field<&R::GlobalZorbit>("globalZorbit"),
      Field<&R::Avatar>("avatar"),
      Field<&R::AvatarId>("avatarId"),
      Field<&R::NftAvatar>("nftAvatar"),
      Field<&R::NftAvatarId>("nftAvatarId"),
      Field<&R::Bio>("bio"),
      Field<&R::BioId>("bioId"),
      Field<&R::SoulbondToken>("soulbondToken"),
      Field<&R::IsInit>("isInit"),
      Field<&R::FollowCount>("followCount"),
      Field<&R::Pdv>("pdv"),
      Field<&R::Fdv>("fdv"),
      Field<&R::Background>("background"),
      Field<&R::ChatPubKey>("chatpubkey"),
      Field<&R::ChatPubKeyId>("chatpubkeyId"),
  };
  return kFields;
}

// The address, output, outputValue, offset and location keys match the ones PinInscription uses,
// so a PIN's new location is written under the same names as in the full record.
KIV_JSON_SCHEMA_FIELDS(kiv::pin::PinTransferInfo) {
  using R = kiv::pin::PinTransferInfo;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Address>("address"),         Field<&R::Output>("output"),
      Field<&R::OutputValue>("outputValue"), Field<&R::Offset>("offset"),
      Field<&R::Location>("location"),       Field<&R::FromAddress>("fromAddress"),
      Field<&R::IsMeltdown>("isMeltdown"),
  };
  return kFields;
}

KIV_JSON_SCHEMA_FIELDS(kiv::pin::PinTransferHistory) {
  using R = kiv::pin::PinTransferHistory;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::PinId>("pinId"),
      Field<&R::TransferTime>("transferTime"),
      Field<&R::TransferHeight>("transferHeight"),
      Field<&R::TransferBlock>("transferBlock"),
      Field<&R::TransferTx>("transferTx"),
      Field<&R::ChainName>("chainName"),
      Field<&R::FromAddress>("fromAddress"),
      Field<&R::ToAddress>("toAddress"),
  };
  return kFields;
}

// Timestamp is a string member here, so its JSON value is text, unlike the integer timestamp in
// PinInscription and PinMsg.
KIV_JSON_SCHEMA_FIELDS(kiv::pin::BlockMsg) {
  using R = kiv::pin::BlockMsg;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::BlockHash>("blockHash"),     Field<&R::Target>("target"),
      Field<&R::Timestamp>("timestamp"),     Field<&R::Size>("size"),
      Field<&R::Weight>("weight"),           Field<&R::TransactionNum>("transactionNum"),
      Field<&R::Transaction>("transaction"),
  };
  return kFields;
}

// The keys keep the "notifcation" spelling of the member names. Correcting it would change the
// stored keys, and records already written would no longer match them.
KIV_JSON_SCHEMA_FIELDS(kiv::pin::NotifcationData) {
  using R = kiv::pin::NotifcationData;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::NotifcationId>("notifcationId"),
      Field<&R::NotifcationType>("notifcationType"),
      Field<&R::FromPinId>("fromPinId"),
      Field<&R::FromAddress>("fromAddress"),
      Field<&R::FromPinHost>("fromPinHost"),
      Field<&R::FromPinChain>("fromPinChain"),
      Field<&R::NotifcationPin>("notifcationPin"),
      Field<&R::NotifcationTime>("notifcationTime"),
      Field<&R::NotifcationHost>("notifcationHost"),
  };
  return kFields;
}

// All four counters are 64-bit integers with no Omit rule.
KIV_JSON_SCHEMA_FIELDS(kiv::pin::PinCount) {
  using R = kiv::pin::PinCount;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Block>("block"),
      Field<&R::Pin>("Pin"),
      Field<&R::Zorbit>("zorbit"),
      Field<&R::App>("app"),
  };
  return kFields;
}
