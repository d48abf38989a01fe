// Bitcoin transactions in the wire format, with and without segregated witness data.
//
// A decoded Transaction does not copy its scripts and witness items: they are views into one
// shared, immutable buffer (the transaction's own bytes, or the whole block it came from),
// which every copy of the Transaction keeps alive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chain/serialize.h"
#include "common/hash.h"
#include "common/status.h"
#include "common/strings.h"

namespace kiv::chain {

using SharedBytes = std::shared_ptr<const Bytes>;

// Whether a decoder accepts the segwit serialization (marker 0x00, flag 0x01, witness stacks).
enum class TxFormat {
  kWitness,  // the marker is recognised when present
  kLegacy,   // the pre-segwit form only (for chains without segwit)
};

struct OutPoint {
  Hash256 hash{};  // txid of the spent transaction, internal byte order
  uint32_t index = 0;

  // All-zero hash and index 0xffffffff: the input of a coinbase transaction.
  bool IsNull() const;
  // "<txid>:<index>", the txid in display form.
  std::string ToString() const;
  bool operator==(const OutPoint&) const = default;
};

struct TxIn {
  OutPoint prevout;
  ByteView script_sig;
  // The witness stack, empty when the input has none. Like the scripts, a view: it stays valid
  // as long as the Transaction it came from (or a copy of it) lives.
  std::span<const ByteView> witness;
  uint32_t sequence = 0xffffffff;
};

struct TxOut {
  int64_t value = 0;  // base units
  ByteView script;
};

// An owned, editable transaction: what builders and converters fill in before encoding it.
struct MutableTxIn {
  OutPoint prevout;
  Bytes script_sig;
  std::vector<Bytes> witness;
  uint32_t sequence = 0xffffffff;
};
struct MutableTxOut {
  int64_t value = 0;
  Bytes script;
};
struct MutableTransaction {
  int32_t version = 2;
  std::vector<MutableTxIn> inputs;
  std::vector<MutableTxOut> outputs;
  uint32_t lock_time = 0;

  bool HasWitness() const;
  // The segwit form when any input has a witness stack, unless with_witness is false.
  Bytes Encode(bool with_witness = true) const;
};

class Transaction {
 public:
  Transaction() = default;
  Transaction(const Transaction& other);
  Transaction& operator=(const Transaction& other);
  Transaction(Transaction&&) noexcept = default;  // a moved vector keeps its storage
  Transaction& operator=(Transaction&&) noexcept = default;

  // Decodes exactly one transaction that fills the whole input; trailing bytes are an error.
  static Result<Transaction> Decode(Bytes raw, TxFormat format = TxFormat::kWitness);
  static Result<Transaction> Decode(ByteView raw, TxFormat format = TxFormat::kWitness);
  static Result<Transaction> DecodeHex(std::string_view hex, TxFormat format = TxFormat::kWitness);
  // Decodes one transaction starting at *offset of a shared buffer and moves *offset past it.
  // The result's views point into buf. On failure *offset is left unchanged.
  static Result<Transaction> DecodeAt(const SharedBytes& buf, size_t* offset, TxFormat format);
  // Encodes the draft and decodes the result (no witness marker when no input has a witness).
  static Result<Transaction> FromMutable(const MutableTransaction& tx);
  MutableTransaction ToMutable() const;

  int32_t version() const { return version_; }
  uint32_t lock_time() const { return lock_time_; }
  const std::vector<TxIn>& inputs() const { return inputs_; }
  const std::vector<TxOut>& outputs() const { return outputs_; }

  // True when the transaction was serialized in the segwit form.
  bool HasWitness() const { return has_witness_; }
  bool IsCoinbase() const { return inputs_.size() == 1 && inputs_[0].prevout.IsNull(); }

  // The bytes exactly as decoded (the segwit form when HasWitness()).
  ByteView raw() const { return raw_; }
  size_t size() const { return raw_.size(); }
  // Size of the serialization without witness data.
  size_t base_size() const;
  size_t weight() const { return base_size() * 3 + size(); }
  size_t vsize() const { return (weight() + 3) / 4; }

  // Hash of the serialization without witness data, and the display form of it.
  Hash256 Txid() const;
  std::string TxidHex() const { return ReversedHex(Txid()); }
  // Hash of the full serialization (equal to Txid() without witness data).
  Hash256 Wtxid() const;
  std::string WtxidHex() const { return ReversedHex(Wtxid()); }

  // Serializes the fields again; with_witness selects the segwit form when witness data exists.
  Bytes Encode(bool with_witness = true) const;

 private:
  friend class TxDecoder;

  SharedBytes buf_;  // owns every byte the views point at
  ByteView raw_;
  // With witness data, the txid covers version, raw_[body_begin_, body_end_) and lock time.
  size_t body_begin_ = 0;
  size_t body_end_ = 0;
  int32_t version_ = 0;
  uint32_t lock_time_ = 0;
  bool has_witness_ = false;
  std::vector<TxIn> inputs_;
  std::vector<TxOut> outputs_;
  std::vector<ByteView> witness_items_;  // every input's stack, back to back
};

}  // namespace kiv::chain
