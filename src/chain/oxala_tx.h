// Oxala's transaction and block forms: the Bitcoin serialization without witness data, each
// transaction named by GetNewHash.
#pragma once

#include <string>
#include <string_view>

#include "chain/block.h"
#include "chain/oxala_raw_tx.h"
#include "chain/transaction.h"

namespace kiv::chain {

// The id of a transaction on Oxala: for versions above 9 the double SHA-256 of the field
// digest (GetTxNewRawByte), otherwise the ordinary txid, both in display form. An error when
// the serialization is not a valid Oxala transaction (DecodeRawTransaction's errors).
Result<std::string> GetNewHash(const Transaction& tx);

// A decoded Oxala transaction. A distinct type, so that the chain-neutral code can tell it from
// the Bitcoin form it shares a layout with.
class OxalaTransaction {
 public:
  OxalaTransaction() = default;
  // tx must have been decoded without witness data.
  explicit OxalaTransaction(Transaction tx) : tx_(std::move(tx)) {}

  static Result<OxalaTransaction> Decode(ByteView raw);
  static Result<OxalaTransaction> DecodeHex(std::string_view hex);

  const Transaction& tx() const { return tx_; }
  int32_t version() const { return tx_.version(); }
  uint32_t lock_time() const { return tx_.lock_time(); }
  const std::vector<TxIn>& inputs() const { return tx_.inputs(); }
  const std::vector<TxOut>& outputs() const { return tx_.outputs(); }
  ByteView raw() const { return tx_.raw(); }
  Result<std::string> NewHash() const { return GetNewHash(tx_); }

 private:
  Transaction tx_;
};

// A decoded Oxala block: the Bitcoin header, then transactions without witness data.
struct OxalaBlock {
  Block block;

  static Result<OxalaBlock> Decode(Bytes raw);
  static Result<OxalaBlock> DecodeHex(std::string_view hex);
};

}  // namespace kiv::chain
