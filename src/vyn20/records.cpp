/*
 * Field tables for the token ledger's records. Each KIV_JSON_SCHEMA_FIELDS body pairs a member
 * pointer with the JSON key it is read from and written under, and returns that table. The key
 * string decides the JSON, not the member name: renaming a member leaves the JSON as it is, while
 * changing a key string changes the JSON that the record reads and writes. Two deploy tables
 * describe the same content layout, one under mixed-case keys and one under all-lower-case keys.
 */
#include "vyn20/records.h"

using kiv::json::Field;
using kiv::json::FieldSpec;

// Nineteen keys, one per member of Vyn20Utxo; Status is stored as its int code, from kSpent (-1)
// to kMintPending (3).
KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::Vyn20Utxo) {
  using R = kiv::vyn20::Vyn20Utxo;
  // Static storage keeps the table alive after the function returns, so what it returns never
  // refers to a destroyed local array; every table below follows this pattern.
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Tick>("tick"),
      Field<&R::Vyn20Id>("vyn20Id"),
      Field<&R::TxPoint>("txPoint"),
      Field<&R::PointValue>("pointValue"),
      Field<&R::PinId>("pinId"),
      Field<&R::PinContent>("pinContent"),
      Field<&R::Verify>("verify"),
      Field<&R::BlockHeight>("blockHeight"),
      Field<&R::VynOption>("vynOption"),
      Field<&R::FromAddress>("fromAddress"),
      Field<&R::ToAddress>("toAddress"),
      Field<&R::Msg>("msg"),
      Field<&R::AmtChange>("amtChange"),
      Field<&R::Status>("status"),
      Field<&R::Chain>("chain"),
      Field<&R::Index>("index"),
      Field<&R::Timestamp>("timestamp"),
      Field<&R::OperationTx>("operationTx"),
      Field<&R::SpentAtHeight>("spentAtHeight"),
  };
  return kFields;
}

// The member Lv is keyed "lvl", not "lv", so content that writes "lv" does not fill it.
KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::Vyn20DeployQual) {
  using R = kiv::vyn20::Vyn20DeployQual;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Creator>("creator"),
      Field<&R::Lv>("lvl"),
      Field<&R::Path>("path"),
      Field<&R::Count>("count"),
  };
  return kFields;
}

KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::Vyn20DeployPayCheck) {
  using R = kiv::vyn20::Vyn20DeployPayCheck;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::PayTo>("payTo"),
      Field<&R::PayAmount>("payAmount"),
  };
  return kFields;
}

// Lower-case twin of the pay-check table: the deploy validator lower-cases the whole content, so
// "payTo" arrives as "payto", the key used here.
KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::Vyn20DeployPayCheckLower) {
  using R = kiv::vyn20::Vyn20DeployPayCheckLower;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::PayTo>("payto"),
      Field<&R::PayAmount>("payamount"),
  };
  return kFields;
}

// The stored definition of a token. Its first twelve keys are those of a deploy PIN's content; the
// counters and identifiers after them are not part of that content. MintCount and PremineCount are
// numbers here but strings in DeployContent.
KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::Vyn20DeployInfo) {
  using R = kiv::vyn20::Vyn20DeployInfo;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Tick>("tick"),
      Field<&R::TokenName>("tokenName"),
      Field<&R::Decimals>("decimals"),
      Field<&R::AmtPerMint>("amtPerMint"),
      Field<&R::MintCount>("mintCount"),
      Field<&R::BeginHeight>("beginHeight"),
      Field<&R::EndHeight>("endHeight"),
      Field<&R::Metadata>("metadata"),
      Field<&R::DeployType>("type"),
      Field<&R::PremineCount>("premineCount"),
      Field<&R::PinCheck>("pinCheck"),
      Field<&R::PayCheck>("payCheck"),
      Field<&R::TotalMinted>("totalMinted"),
      Field<&R::Vyn20Id>("vyn20Id"),
      Field<&R::PinNumber>("pinNumber"),
      Field<&R::Chain>("chain"),
      Field<&R::Holders>("holders"),
      Field<&R::TxCount>("txCount"),
      Field<&R::Zorbit>("zorbit"),
      Field<&R::Address>("address"),
      Field<&R::DeployTime>("deployTime"),
  };
  return kFields;
}

// DeployType is keyed "type"; PinCheck and PayCheck are nested objects with their own tables
// above.
KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::Vyn20Deploy) {
  using R = kiv::vyn20::Vyn20Deploy;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Tick>("tick"),           Field<&R::TokenName>("tokenName"),
      Field<&R::Decimals>("decimals"),   Field<&R::AmtPerMint>("amtPerMint"),
      Field<&R::MintCount>("mintCount"), Field<&R::BeginHeight>("beginHeight"),
      Field<&R::EndHeight>("endHeight"), Field<&R::Metadata>("metadata"),
      Field<&R::DeployType>("type"),     Field<&R::PremineCount>("premineCount"),
      Field<&R::PinCheck>("pinCheck"),   Field<&R::PayCheck>("payCheck"),
  };
  return kFields;
}

// Same members as Vyn20Deploy, with each key lower-cased; keys that are already lower case (tick,
// decimals, metadata, type) are unchanged. PayCheck uses the lower-case pay-check table, and
// PinCheck keeps Vyn20DeployQual's keys, which are all lower case already.
KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::Vyn20DeployLow) {
  using R = kiv::vyn20::Vyn20DeployLow;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Tick>("tick"),           Field<&R::TokenName>("tokenname"),
      Field<&R::Decimals>("decimals"),   Field<&R::AmtPerMint>("amtpermint"),
      Field<&R::MintCount>("mintcount"), Field<&R::BeginHeight>("beginheight"),
      Field<&R::EndHeight>("endheight"), Field<&R::Metadata>("metadata"),
      Field<&R::DeployType>("type"),     Field<&R::PremineCount>("preminecount"),
      Field<&R::PinCheck>("pincheck"),   Field<&R::PayCheck>("paycheck"),
  };
  return kFields;
}

KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::Vyn20MintData) {
  using R = kiv::vyn20::Vyn20MintData;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Id>("id"),
      Field<&R::Vout>("vout"),
  };
  return kFields;
}

// Vout is an integer member here, while a mint's Vout is a string; Amount stays text.
KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::Vyn20TranferData) {
  using R = kiv::vyn20::Vyn20TranferData;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Amount>("amount"),
      Field<&R::Vout>("vout"),
      Field<&R::Id>("id"),
  };
  return kFields;
}

KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::Vyn20Shovel) {
  using R = kiv::vyn20::Vyn20Shovel;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Id>("id"),
      Field<&R::Vyn20MintPin>("vyn20MintPin"),
  };
  return kFields;
}

// SpentUtxos and CreatedUtxos are strings holding JSON array text, such as ["tx:0"] or [] as the
// teleport code writes them, not nested arrays.
KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::Vyn20Transaction) {
  using R = kiv::vyn20::Vyn20Transaction;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::TxId>("txId"),
      Field<&R::TxPoint>("txPoint"),
      Field<&R::TxIndex>("txIndex"),
      Field<&R::PinId>("pinId"),
      Field<&R::TickId>("tickId"),
      Field<&R::Tick>("tick"),
      Field<&R::TxType>("txType"),
      Field<&R::Direction>("direction"),
      Field<&R::Address>("address"),
      Field<&R::FromAddress>("fromAddress"),
      Field<&R::ToAddress>("toAddress"),
      Field<&R::Amount>("amount"),
      Field<&R::IsChange>("isChange"),
      Field<&R::Chain>("chain"),
      Field<&R::BlockHeight>("blockHeight"),
      Field<&R::Timestamp>("timestamp"),
      Field<&R::RelatedTxId>("relatedTxId"),
      Field<&R::RelatedChain>("relatedChain"),
      Field<&R::RelatedPinId>("relatedPinId"),
      Field<&R::SpentUtxos>("spentUtxos"),
      Field<&R::CreatedUtxos>("createdUtxos"),
      Field<&R::Msg>("msg"),
      Field<&R::Status>("status"),
  };
  return kFields;
}

KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::Vyn20AccountBalance) {
  using R = kiv::vyn20::Vyn20AccountBalance;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Address>("address"),
      Field<&R::TickId>("tickId"),
      Field<&R::Tick>("tick"),
      Field<&R::Balance>("balance"),
      Field<&R::PendingOut>("pendingOut"),
      Field<&R::PendingIn>("pendingIn"),
      Field<&R::Chain>("chain"),
      Field<&R::LastUpdateTx>("lastUpdateTx"),
      Field<&R::LastUpdateHeight>("lastUpdateHeight"),
      Field<&R::LastUpdateTime>("lastUpdateTime"),
      Field<&R::UtxoCount>("utxoCount"),
  };
  return kFields;
}

KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::TransferPendingIn) {
  using R = kiv::vyn20::TransferPendingIn;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::TxPoint>("txPoint"),     Field<&R::TxId>("txId"),
      Field<&R::ToAddress>("toAddress"), Field<&R::TickId>("tickId"),
      Field<&R::Tick>("tick"),           Field<&R::Amount>("amount"),
      Field<&R::Chain>("chain"),         Field<&R::FromAddress>("fromAddress"),
      Field<&R::TxType>("txType"),       Field<&R::BlockHeight>("blockHeight"),
      Field<&R::Timestamp>("timestamp"),
  };
  return kFields;
}
