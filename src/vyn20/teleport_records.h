// The cross-chain teleport's records: arrivals, the queue of transfers that came before their
// arrival, the persistent teleport transaction with its lock and retry fields, finished
// teleports and the incoming amount announced to a teleport's receiver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/decimal.h"
#include "common/json_codec.h"

namespace kiv::vyn20 {

// Arrival statuses.
inline constexpr int kArrivalPending = 0;
inline constexpr int kArrivalCompleted = 1;
inline constexpr int kArrivalInvalid = 2;

// An arrival PIN's content; the amount is the text of a JSON string or number.
struct Vyn20ArrivalData {
  std::string AssetOutpoint;
  std::string Amount;
  std::string TickId;
  int64_t LocationIndex = 0;
  std::string Metadata;
};

struct Vyn20Arrival {
  std::string PinId;
  std::string TxId;
  std::string AssetOutpoint;
  Decimal Amount;
  std::string TickId;
  std::string Tick;
  int LocationIndex = 0;
  std::string ToAddress;
  std::string Chain;
  std::string SourceChain;
  int Status = kArrivalPending;
  std::string Msg;
  int64_t BlockHeight = 0;
  int64_t Timestamp = 0;
  std::string TeleportPinId;
  std::string TeleportChain;
  std::string TeleportTxId;
  int64_t CompletedAt = 0;

  bool operator==(const Vyn20Arrival&) const = default;
};

// One item of a transfer PIN's content.
struct Vyn20TeleportTransferData {
  std::string Amount;
  int64_t Vout = 0;
  std::string Id;
  std::string Coord;
  std::string Chain;
  std::string Type;
};

// A teleport transfer seen before its arrival.
struct PendingTeleport {
  std::string Coord;
  std::string Type;
  std::string SourceTxId;
  std::string SourcePinId;
  std::string SourceChain;
  std::string TargetChain;
  Vyn20TeleportTransferData Data;
  std::string PinNodeJson;
  int64_t CreatedAt = 0;
  int64_t ExpireAt = 0;  // 0: never (the transfer is confirmed)
  int RetryCount = 0;
  int64_t LastCheckAt = 0;
};

struct Vyn20Teleport {
  std::string PinId;
  std::string TxId;
  std::string TickId;
  std::string Tick;
  Decimal Amount;
  std::string Coord;
  std::string FromAddress;
  std::string SourceChain;
  std::string TargetChain;
  std::string SpentUtxoPoint;
  int Status = 0;
  std::string Msg;
  int64_t BlockHeight = 0;
  int64_t Timestamp = 0;
};

struct TeleportPendingIn {
  std::string Coord;
  std::string ToAddress;
  std::string TickId;
  std::string Tick;
  Decimal Amount;
  std::string Chain;
  std::string SourceChain;
  std::string FromAddress;
  std::string TeleportTx;
  std::string ArrivalTx;
  int64_t BlockHeight = 0;
  int64_t Timestamp = 0;
};

// States of a teleport transaction.
inline constexpr int kTeleportCreated = 0;
inline constexpr int kTeleportSourceLocked = 1;
inline constexpr int kTeleportArrivalVerified = 2;
inline constexpr int kTeleportSourceSpent = 3;
inline constexpr int kTeleportTargetCreated = 4;
inline constexpr int kTeleportBalanceUpdated = 5;
inline constexpr int kTeleportCompleted = 6;
inline constexpr int kTeleportFailed = -1;
inline constexpr int kTeleportRolledBack = -2;

const char* TeleportStateName(int state);
bool TeleportTerminal(int state);

struct TeleportStateChange {
  int FromState = 0;
  int ToState = 0;
  int64_t Timestamp = 0;
  int64_t BlockHeight = 0;
  bool Success = false;
  std::string Error;
  std::string Operator;
  bool operator==(const TeleportStateChange&) const = default;
};

struct TeleportTransaction {
  std::string ID;
  std::string Coord;
  std::string SourceChain;
  std::string TargetChain;
  std::string SourceTxId;
  std::string SourcePinId;
  std::string SourceOutpoint;
  std::string TargetOutpoint;
  Decimal Amount;
  std::string TickId;
  std::string Tick;
  std::string FromAddress;
  std::string ToAddress;
  std::string AssetOutpoint;
  int State = kTeleportCreated;
  std::vector<TeleportStateChange> StateHistory;
  std::string FailureReason;
  int RetryCount = 0;
  int64_t LastRetryAt = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t CompletedAt = 0;
  int64_t SourceBlockHeight = 0;
  int64_t TargetBlockHeight = 0;
  std::string LockedBy;
  int64_t LockExpiresAt = 0;

  // Every time is Unix seconds on the caller's clock, so tests can move it.
  bool IsLocked(int64_t now) const;
  bool AcquireLock(const std::string& holder, int64_t duration, int64_t now);
  void ReleaseLock(const std::string& holder);
  bool ShouldRetry(int64_t now) const;
  void AddStateChange(int to, bool success, const std::string& error, const std::string& op,
                      int64_t now);
  // The last attempt failed and left the state where it was.
  bool LastAttemptFailed() const;
};

inline constexpr int64_t kTeleportLockSeconds = 300;
inline constexpr int kTeleportMaxRetries = 10;

// SHA-256 of "<coord>|<sourceTxId>" in lower-case hex.
std::string GenerateTeleportID(const std::string& coord, const std::string& source_txid);

}  // namespace kiv::vyn20

KIV_JSON_SCHEMA(kiv::vyn20::Vyn20Arrival);
KIV_JSON_SCHEMA(kiv::vyn20::Vyn20TeleportTransferData);
KIV_JSON_SCHEMA(kiv::vyn20::PendingTeleport);
KIV_JSON_SCHEMA(kiv::vyn20::Vyn20Teleport);
KIV_JSON_SCHEMA(kiv::vyn20::TeleportPendingIn);
KIV_JSON_SCHEMA(kiv::vyn20::TeleportStateChange);
KIV_JSON_SCHEMA(kiv::vyn20::TeleportTransaction);
