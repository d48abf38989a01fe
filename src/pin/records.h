// The PIN records every subsystem shares. They are stored and exchanged as JSON through the
// field tables in records.cpp: kiv::json::Encode(rec) and kiv::json::Decode<T>(text).
//
// A list declared std::optional distinguishes a list never filled (written as null) from one
// set empty (written as []).
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/decimal.h"
#include "common/json_codec.h"
#include "common/strings.h"

namespace kiv::pin {

using OptionalBytes = std::optional<Bytes>;
using OptionalTextList = std::optional<std::vector<std::string>>;

// The bytes of an optional byte list, empty when it was never filled.
inline const Bytes& BytesOf(const OptionalBytes& b) {
  static const Bytes kEmpty;
  return b ? *b : kEmpty;
}

// One PIN as parsed from a transaction envelope, before enrichment.
struct PersonalInformationNode {
  std::string Operation;
  std::string Path;
  std::string Encryption;
  std::string Version;  // JSON key "cersion"
  std::string ContentType;
  OptionalBytes ContentBody;
  uint64_t ContentLength = 0;
  std::string ParentPath;
  bool Protocols = false;

  bool operator==(const PersonalInformationNode&) const = default;
};

// PIN status values.
inline constexpr int32_t kPinStatusNormal = 0;
inline constexpr int32_t kPinStatusModified = 1;
inline constexpr int32_t kPinStatusRevoked = -1;
inline constexpr int32_t kPinStatusMeltdown = -2;

// The full indexed PIN, as the PIN store holds it.
struct PinInscription {
  std::string Id;
  int64_t Number = 0;
  std::string Zorbit;
  std::string Address;
  std::string CreateAddress;  // JSON key "creator"
  std::string CreateZorbit;
  std::string GlobalZorbit;
  std::string InitialOwner;
  std::string Output;
  int64_t OutputValue = 0;
  int64_t Timestamp = 0;
  int64_t SeenTime = 0;  // left out of the JSON when 0
  int64_t GenesisFee = 0;
  int64_t GenesisHeight = 0;
  std::string GenesisTransaction;
  int64_t TxIndex = 0;
  uint32_t TxInIndex = 0;
  uint64_t Offset = 0;
  std::string Location;
  std::string Operation;
  std::string Path;
  std::string ParentPath;
  std::string OriginalPath;
  std::string Encryption;
  std::string Version;
  std::string ContentType;
  std::string ContentTypeDetect;
  OptionalBytes ContentBody;
  uint64_t ContentLength = 0;
  std::string ContentSummary;
  OptionalBytes OriginalContentBody;
  std::string OriginalContentSummary;
  int32_t Status = kPinStatusNormal;
  std::string OriginalId;
  bool IsTransfered = false;
  std::string Preview;
  std::string Content;
  std::string Pop;
  int64_t PopLv = 0;
  Decimal PoPScore;
  Decimal PoPScoreV1;
  std::string ChainName;
  int64_t DataValue = 0;
  OptionalTextList Vyn20MintId;
  std::string Host;
  bool Blocked = false;
  bool IsRecommended = false;      // JSON key "is_recommended"
  OptionalTextList ModifyHistory;  // JSON key "modify_history"

  bool operator==(const PinInscription&) const = default;
};

// The compact list view of a PIN.
struct PinMsg {
  std::string Content;
  int64_t Number = 0;
  std::string Operation;
  int64_t Height = 0;
  std::string Id;
  std::string Type;
  std::string Path;
  std::string Zorbit;
  std::string Pop;
  int64_t PopLv = 0;
  std::string ChainName;
  std::string Address;
  std::string CreateAddress;  // JSON key "creator"
  std::string InitialOwner;
  int64_t Timestamp = 0;
  int64_t SeenTime = 0;  // left out of the JSON when 0

  bool operator==(const PinMsg&) const = default;
};

// The profile of one identity.
struct ZorbitInfo {
  std::string ChainName;
  int64_t Number = 0;
  std::string PinId;
  std::string Zorbit;
  std::string Name;
  std::string NameId;
  std::string Address;
  std::string GlobalZorbit;
  std::string Avatar;
  std::string AvatarId;
  std::string NftAvatar;
  std::string NftAvatarId;
  std::string Bio;
  std::string BioId;
  std::string SoulbondToken;
  bool IsInit = false;
  int64_t FollowCount = 0;
  int64_t Pdv = 0;
  int64_t Fdv = 0;
  std::string Background;
  std::string ChatPubKey;    // JSON key "chatpubkey"
  std::string ChatPubKeyId;  // JSON key "chatpubkeyId"

  bool operator==(const ZorbitInfo&) const = default;
};

// Where a PIN moved.
struct PinTransferInfo {
  std::string Address;
  std::string Output;
  int64_t OutputValue = 0;
  uint64_t Offset = 0;
  std::string Location;
  std::string FromAddress;
  bool IsMeltdown = false;

  bool operator==(const PinTransferInfo&) const = default;
};

// One recorded ownership transfer.
struct PinTransferHistory {
  std::string PinId;
  int64_t TransferTime = 0;
  int64_t TransferHeight = 0;
  std::string TransferBlock;
  std::string TransferTx;
  std::string ChainName;
  std::string FromAddress;
  std::string ToAddress;

  bool operator==(const PinTransferHistory&) const = default;
};

// Block summary for the API.
struct BlockMsg {
  std::string BlockHash;
  std::string Target;
  std::string Timestamp;
  int64_t Size = 0;
  int64_t Weight = 0;
  int64_t TransactionNum = 0;
  OptionalTextList Transaction;

  bool operator==(const BlockMsg&) const = default;
};

// One notification; "Notifcation" is the spelling of the stored format.
struct NotifcationData {
  int64_t NotifcationId = 0;
  std::string NotifcationType;
  std::string FromPinId;
  std::string FromAddress;
  std::string FromPinHost;
  std::string FromPinChain;
  std::string NotifcationPin;
  int64_t NotifcationTime = 0;
  std::string NotifcationHost;

  bool operator==(const NotifcationData&) const = default;
};

// Global counters.
struct PinCount {
  int64_t Block = 0;
  int64_t Pin = 0;  // JSON key "Pin"
  int64_t Zorbit = 0;
  int64_t App = 0;

  bool operator==(const PinCount&) const = default;
};

// From a chain's mempool listener to the mempool tracker; in process only, never serialised.
struct MempollChanMsg {
  std::vector<std::shared_ptr<PinInscription>> PinList;
  std::any Tx;  // the chain's raw transaction object; the tracker does not read it
};

}  // namespace kiv::pin

KIV_JSON_SCHEMA(kiv::pin::PersonalInformationNode);
KIV_JSON_SCHEMA(kiv::pin::PinInscription);
KIV_JSON_SCHEMA(kiv::pin::PinMsg);
KIV_JSON_SCHEMA(kiv::pin::ZorbitInfo);
KIV_JSON_SCHEMA(kiv::pin::PinTransferInfo);
KIV_JSON_SCHEMA(kiv::pin::PinTransferHistory);
KIV_JSON_SCHEMA(kiv::pin::BlockMsg);
KIV_JSON_SCHEMA(kiv::pin::NotifcationData);
KIV_JSON_SCHEMA(kiv::pin::PinCount);

namespace kiv::pin {

// The members of a stored PIN record that a list item shows (see the list views of the API),
// with the record's own keys: list pages decode only these.
std::span<const json::FieldSpec<PinInscription>> PinListItemFields();

}  // namespace kiv::pin
