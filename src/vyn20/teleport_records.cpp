/*
 * Maps each teleport record to the JSON names it is stored under, and implements the teleport
 * transaction's state names, final-state test, lock, retry back-off and state history.
 * AddStateChange moves State only when its step succeeded. A failed step leaves State unchanged
 * and adds a history entry, and LastAttemptFailed reads that entry. Locking and back-off compare
 * stored times with the now the caller passes in. The transaction ID is a hash of the coord and
 * the source txid, so one pair always gives the same ID.
 */
#include "vyn20/teleport_records.h"

#include "common/hash.h"

using kiv::json::Field;
using kiv::json::FieldSpec;

KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::Vyn20Arrival) {
  using R = kiv::vyn20::Vyn20Arrival;
  // The quoted strings are the JSON keys each member is written and read under, so they must stay
  // stable for records already stored.
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::PinId>("pinId"),
      Field<&R::TxId>("txId"),
      Field<&R::AssetOutpoint>("assetOutpoint"),
      Field<&R::Amount>("amount"),
      Field<&R::TickId>("tickId"),
      Field<&R::Tick>("tick"),
      Field<&R::LocationIndex>("locationIndex"),
      Field<&R::ToAddress>("toAddress"),
      Field<&R::Chain>("chain"),
      Field<&R::SourceChain>("sourceChain"),
      Field<&R::Status>("status"),
      Field<&R::Msg>("msg"),
      Field<&R::BlockHeight>("blockHeight"),
      Field<&R::Timestamp>("timestamp"),
      Field<&R::TeleportPinId>("teleportPinId"),
      Field<&R::TeleportChain>("teleportChain"),
      Field<&R::TeleportTxId>("teleportTxId"),
      Field<&R::CompletedAt>("completedAt"),
  };
  return kFields;
}

KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::Vyn20TeleportTransferData) {
  using R = kiv::vyn20::Vyn20TeleportTransferData;
  // Amount stays text here, as it appears in the item, and is parsed as a number later rather than
  // by the codec.
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Amount>("amount"), Field<&R::Vout>("vout"),   Field<&R::Id>("id"),
      Field<&R::Coord>("coord"),   Field<&R::Chain>("chain"), Field<&R::Type>("type"),
  };
  return kFields;
}

KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::PendingTeleport) {
  using R = kiv::vyn20::PendingTeleport;
  // Data nests a whole transfer item as a JSON object under "data", beside the PIN's JSON.
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Coord>("coord"),
      Field<&R::Type>("type"),
      Field<&R::SourceTxId>("sourceTxId"),
      Field<&R::SourcePinId>("sourcePinId"),
      Field<&R::SourceChain>("sourceChain"),
      Field<&R::TargetChain>("targetChain"),
      Field<&R::Data>("data"),
      Field<&R::PinNodeJson>("pinNodeJson"),
      Field<&R::CreatedAt>("createdAt"),
      Field<&R::ExpireAt>("expireAt"),
      Field<&R::RetryCount>("retryCount"),
      Field<&R::LastCheckAt>("lastCheckAt"),
  };
  return kFields;
}

KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::Vyn20Teleport) {
  using R = kiv::vyn20::Vyn20Teleport;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::PinId>("pinId"),
      Field<&R::TxId>("txId"),
      Field<&R::TickId>("tickId"),
      Field<&R::Tick>("tick"),
      Field<&R::Amount>("amount"),
      Field<&R::Coord>("coord"),
      Field<&R::FromAddress>("fromAddress"),
      Field<&R::SourceChain>("sourceChain"),
      Field<&R::TargetChain>("targetChain"),
      Field<&R::SpentUtxoPoint>("spentUtxoPoint"),
      Field<&R::Status>("status"),
      Field<&R::Msg>("msg"),
      Field<&R::BlockHeight>("blockHeight"),
      Field<&R::Timestamp>("timestamp"),
  };
  return kFields;
}

KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::TeleportPendingIn) {
  using R = kiv::vyn20::TeleportPendingIn;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::Coord>("coord"),
      Field<&R::ToAddress>("toAddress"),
      Field<&R::TickId>("tickId"),
      Field<&R::Tick>("tick"),
      Field<&R::Amount>("amount"),
      Field<&R::Chain>("chain"),
      Field<&R::SourceChain>("sourceChain"),
      Field<&R::FromAddress>("fromAddress"),
      Field<&R::TeleportTx>("teleportTx"),
      Field<&R::ArrivalTx>("arrivalTx"),
      Field<&R::BlockHeight>("blockHeight"),
      Field<&R::Timestamp>("timestamp"),
  };
  return kFields;
}

KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::TeleportStateChange) {
  using R = kiv::vyn20::TeleportStateChange;
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::FromState>("fromState"),     Field<&R::ToState>("toState"),
      Field<&R::Timestamp>("timestamp"),     Field<&R::BlockHeight>("blockHeight"),
      Field<&R::Success>("success"),         Field<&R::Error>("error"),
      Field<&R::Operator>("operator"),
  };
  return kFields;
}

KIV_JSON_SCHEMA_FIELDS(kiv::vyn20::TeleportTransaction) {
  using R = kiv::vyn20::TeleportTransaction;
  // StateHistory is stored as an array of state changes, and the lock fields are stored too, so a
  // lock survives a restart until it lapses.
  static constexpr FieldSpec<R> kFields[] = {
      Field<&R::ID>("id"),
      Field<&R::Coord>("coord"),
      Field<&R::SourceChain>("sourceChain"),
      Field<&R::TargetChain>("targetChain"),
      Field<&R::SourceTxId>("sourceTxId"),
      Field<&R::SourcePinId>("sourcePinId"),
      Field<&R::SourceOutpoint>("sourceOutpoint"),
      Field<&R::TargetOutpoint>("targetOutpoint"),
      Field<&R::Amount>("amount"),
      Field<&R::TickId>("tickId"),
      Field<&R::Tick>("tick"),
      Field<&R::FromAddress>("fromAddress"),
      Field<&R::ToAddress>("toAddress"),
      Field<&R::AssetOutpoint>("assetOutpoint"),
      Field<&R::State>("state"),
      Field<&R::StateHistory>("stateHistory"),
      Field<&R::FailureReason>("failureReason"),
      Field<&R::RetryCount>("retryCount"),
      Field<&R::LastRetryAt>("lastRetryAt"),
      Field<&R::CreatedAt>("createdAt"),
      Field<&R::UpdatedAt>("updatedAt"),
      Field<&R::CompletedAt>("completedAt"),
      Field<&R::SourceBlockHeight>("sourceBlockHeight"),
      Field<&R::TargetBlockHeight>("targetBlockHeight"),
      Field<&R::LockedBy>("lockedBy"),
      Field<&R::LockExpiresAt>("lockExpiresAt"),
  };
  return kFields;
}

namespace kiv::vyn20 {

// Any state number outside the listed states gives "Unknown" instead of failing, so any stored
// value can be printed.
const char* TeleportStateName(int state) {
  switch (state) {
    case kTeleportCreated: return "Created";
    case kTeleportSourceLocked: return "SourceLocked";
    case kTeleportArrivalVerified: return "ArrivalVerified";
    case kTeleportSourceSpent: return "SourceSpent";
    case kTeleportTargetCreated: return "TargetCreated";
    case kTeleportBalanceUpdated: return "BalanceUpdated";
    case kTeleportCompleted: return "Completed";
    case kTeleportFailed: return "Failed";
    case kTeleportRolledBack: return "RolledBack";
    default: return "Unknown";
  }
}

// Completed, Failed and RolledBack are final; every other state, Created (0) included, can still
// advance.
bool TeleportTerminal(int state) {
  return state == kTeleportCompleted || state == kTeleportFailed || state == kTeleportRolledBack;
}

// An empty holder means unlocked; otherwise the lock holds through LockExpiresAt. With expiry 1000
// it still holds at now 1000 and lapses at 1001.
bool TeleportTransaction::IsLocked(int64_t now) const {
  if (LockedBy.empty()) return false;
  // A lock without an expiry never lapses.
  return !(LockExpiresAt > 0 && LockExpiresAt < now);
}

// Fails while any live lock exists, even one held by the same holder. Once the lock lapses, any
// holder takes it and the expiry restarts: at now 1000 with kTeleportLockSeconds (300) it becomes
// 1300.
bool TeleportTransaction::AcquireLock(const std::string& holder, int64_t duration, int64_t now) {
  if (IsLocked(now)) return false;
  LockedBy = holder;
  LockExpiresAt = now + duration;
  return true;
}

// Only the recorded holder can release the lock; a call from anyone else is ignored, even after
// the lock has expired.
void TeleportTransaction::ReleaseLock(const std::string& holder) {
  if (LockedBy != holder) return;
  LockedBy.clear();
  LockExpiresAt = 0;
}

// No retry once the state is final or RetryCount reaches kTeleportMaxRetries. Otherwise it waits
// 60 << RetryCount seconds after LastRetryAt: 60 s at count 0, 480 s at 3, 30720 s at 9. A
// LastRetryAt of 0 means there is no wait.
bool TeleportTransaction::ShouldRetry(int64_t now) const {
  if (TeleportTerminal(State)) return false;
  if (RetryCount >= kTeleportMaxRetries) return false;
  if (LastRetryAt > 0 && now - LastRetryAt < (int64_t{60} << RetryCount)) return false;
  return true;
}

void TeleportTransaction::AddStateChange(int to, bool success, const std::string& error,
                                         const std::string& op, int64_t now) {
  // Every call appends an entry, successful or not, with the current State as FromState and
  // SourceBlockHeight as its height.
  StateHistory.push_back({State, to, now, SourceBlockHeight, success, error, op});
  // A failure keeps State and UpdatedAt and only records the reason, so the same step can run
  // again from the same state.
  if (!success) {
    FailureReason = error;
    return;
  }
  State = to;
  UpdatedAt = now;
  // CompletedAt is set on reaching any final state, Failed and RolledBack included.
  if (TeleportTerminal(to)) CompletedAt = now;
}

// Only the newest entry counts: one success after earlier failures makes this false.
bool TeleportTransaction::LastAttemptFailed() const {
  return !StateHistory.empty() && !StateHistory.back().Success;
}

// The "|" separator keeps coord and txid apart in the hashed text; the same pair always yields the
// same ID, so a rerun of the same item addresses the same record.
std::string GenerateTeleportID(const std::string& coord, const std::string& source_txid) {
  return Sha256Hex(coord + "|" + source_txid);
}

}  // namespace kiv::vyn20
