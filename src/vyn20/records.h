// The token ledger's records: token outputs, definitions, shovels, history entries, balance
// snapshots and pending incoming amounts as they are stored, and the payloads read from token
// PINs. Every stored record is JSON with its keys in the order of its field table.
#pragma once

#include <cstdint>
#include <string>

#include "common/decimal.h"
#include "common/json_codec.h"

namespace kiv::vyn20 {

// Status codes of a token output.
inline constexpr int kSpent = -1;
inline constexpr int kAvailable = 0;
inline constexpr int kTeleportPending = 1;
inline constexpr int kMempoolPending = 2;
inline constexpr int kMintPending = 3;

struct Vyn20Utxo {
  std::string Tick;
  std::string Vyn20Id;
  std::string TxPoint;
  uint64_t PointValue = 0;
  std::string PinId;
  std::string PinContent;
  bool Verify = false;
  int64_t BlockHeight = 0;
  std::string VynOption;
  std::string FromAddress;
  std::string ToAddress;
  std::string Msg;
  Decimal AmtChange;
  int Status = kAvailable;
  std::string Chain;
  int Index = 0;
  int64_t Timestamp = 0;
  std::string OperationTx;
  int64_t SpentAtHeight = 0;

  bool operator==(const Vyn20Utxo&) const = default;
};

struct Vyn20DeployQual {
  std::string Creator;
  std::string Lv;
  std::string Path;
  std::string Count;
  bool operator==(const Vyn20DeployQual&) const = default;
};

struct Vyn20DeployPayCheck {
  std::string PayTo;
  std::string PayAmount;
  bool operator==(const Vyn20DeployPayCheck&) const = default;
};

// The same two members under lower-case keys, as the deploy validator reads them.
struct Vyn20DeployPayCheckLower {
  std::string PayTo;
  std::string PayAmount;
};

struct Vyn20DeployInfo {
  std::string Tick;
  std::string TokenName;
  std::string Decimals;
  std::string AmtPerMint;
  uint64_t MintCount = 0;
  std::string BeginHeight;
  std::string EndHeight;
  std::string Metadata;
  std::string DeployType;
  uint64_t PremineCount = 0;
  Vyn20DeployQual PinCheck;
  Vyn20DeployPayCheck PayCheck;
  uint64_t TotalMinted = 0;
  std::string Vyn20Id;
  int64_t PinNumber = 0;
  std::string Chain;
  uint64_t Holders = 0;
  uint64_t TxCount = 0;
  std::string Zorbit;
  std::string Address;
  int64_t DeployTime = 0;

  bool operator==(const Vyn20DeployInfo&) const = default;
};

// A deploy PIN's content; the validator reads the lower-cased content into the same members
// under lower-case keys (Vyn20DeployLow).
template <typename PayCheckT>
struct DeployContent {
  std::string Tick;
  std::string TokenName;
  std::string Decimals;
  std::string AmtPerMint;
  std::string MintCount;
  std::string BeginHeight;
  std::string EndHeight;
  std::string Metadata;
  std::string DeployType;
  std::string PremineCount;
  Vyn20DeployQual PinCheck;
  PayCheckT PayCheck;
};
using Vyn20Deploy = DeployContent<Vyn20DeployPayCheck>;
using Vyn20DeployLow = DeployContent<Vyn20DeployPayCheckLower>;

// A mint PIN's content.
struct Vyn20MintData {
  std::string Id;
  std::string Vout;
};

// One item of a transfer PIN's content (a JSON array of them).
struct Vyn20TranferData {
  std::string Amount;
  int64_t Vout = 0;
  std::string Id;
};

struct Vyn20Shovel {
  std::string Id;
  std::string Vyn20MintPin;
  bool operator==(const Vyn20Shovel&) const = default;
};

struct Vyn20Transaction {
  std::string TxId;
  std::string TxPoint;
  int64_t TxIndex = 0;
  std::string PinId;
  std::string TickId;
  std::string Tick;
  std::string TxType;
  std::string Direction;
  std::string Address;
  std::string FromAddress;
  std::string ToAddress;
  Decimal Amount;
  bool IsChange = false;
  std::string Chain;
  int64_t BlockHeight = 0;
  int64_t Timestamp = 0;
  std::string RelatedTxId;
  std::string RelatedChain;
  std::string RelatedPinId;
  std::string SpentUtxos;
  std::string CreatedUtxos;
  std::string Msg;
  int Status = 0;

  bool operator==(const Vyn20Transaction&) const = default;
};

struct Vyn20AccountBalance {
  std::string Address;
  std::string TickId;
  std::string Tick;
  Decimal Balance;
  Decimal PendingOut;
  Decimal PendingIn;
  std::string Chain;
  std::string LastUpdateTx;
  int64_t LastUpdateHeight = 0;
  int64_t LastUpdateTime = 0;
  int UtxoCount = 0;

  bool operator==(const Vyn20AccountBalance&) const = default;
};

struct TransferPendingIn {
  std::string TxPoint;
  std::string TxId;
  std::string ToAddress;
  std::string TickId;
  std::string Tick;
  Decimal Amount;
  std::string Chain;
  std::string FromAddress;
  std::string TxType;
  int64_t BlockHeight = 0;
  int64_t Timestamp = 0;
};

}  // namespace kiv::vyn20

KIV_JSON_SCHEMA(kiv::vyn20::Vyn20Utxo);
KIV_JSON_SCHEMA(kiv::vyn20::Vyn20DeployQual);
KIV_JSON_SCHEMA(kiv::vyn20::Vyn20DeployPayCheck);
KIV_JSON_SCHEMA(kiv::vyn20::Vyn20DeployPayCheckLower);
KIV_JSON_SCHEMA(kiv::vyn20::Vyn20DeployInfo);
KIV_JSON_SCHEMA(kiv::vyn20::Vyn20Deploy);
KIV_JSON_SCHEMA(kiv::vyn20::Vyn20DeployLow);
KIV_JSON_SCHEMA(kiv::vyn20::Vyn20MintData);
KIV_JSON_SCHEMA(kiv::vyn20::Vyn20TranferData);
KIV_JSON_SCHEMA(kiv::vyn20::Vyn20Shovel);
KIV_JSON_SCHEMA(kiv::vyn20::Vyn20Transaction);
KIV_JSON_SCHEMA(kiv::vyn20::Vyn20AccountBalance);
KIV_JSON_SCHEMA(kiv::vyn20::TransferPendingIn);
