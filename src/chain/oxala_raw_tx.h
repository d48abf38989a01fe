// The raw record of an Oxala transaction and its transaction id. Transactions of version 10 and
// above are not named by the hash of their serialization but by the hash of a fixed-size digest
// of their fields, so a transaction keeps its id however large its scripts are.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chain/serialize.h"
#include "common/status.h"
#include "common/strings.h"

namespace kiv::chain {

// The fields as they stand in the serialization, byte for byte.
struct RawTxInput {
  std::array<uint8_t, 32> PrevTxID{};  // serialization (internal) byte order
  std::array<uint8_t, 4> PrevIndex{};
  Bytes UnlockingScript;
  std::array<uint8_t, 4> Sequence{};
};

struct RawTxOutput {
  std::array<uint8_t, 8> Amount{};
  Bytes LockingScript;
};

struct RawTransaction {
  std::array<uint8_t, 4> Version{};
  uint64_t inSize = 0;
  std::vector<RawTxInput> Inputs;
  uint64_t outSize = 0;
  std::vector<RawTxOutput> Outputs;
  std::array<uint8_t, 4> LockTime{};
  std::string TxID;  // display form

  // What a node's verbose answer adds; the decoder leaves them empty.
  int64_t Size = 0;
  std::string Hex;
  std::string BlockHash;
  int64_t BlockHeight = 0;
  int64_t Confirmations = 0;
  int64_t Blocktime = 0;
  std::vector<Bytes> Witness;

  // The version read as a little-endian unsigned number (so 0x80000000 and above count high).
  uint32_t VersionNumber() const;
  // Whether the id is built from the field digest rather than the whole serialization.
  bool UsesNewTxId() const { return VersionNumber() > 9; }
};

// Length of the bytes a new-style id is the double SHA-256 of.
inline constexpr size_t kNewTxIdPreimageSize = 4 + 4 + 4 + 4 + 32 + 32 + 32;

// Decodes one whole transaction and computes its id. Failures: "invalid transaction data" for
// no bytes, no inputs, no outputs or an empty locking script; "invalid transaction data
// length" for fewer than 6 bytes or a field running past the end; "too much transaction data"
// for bytes after the lock time. Counts are checked against the bytes left before anything
// is stored for them.
Result<RawTransaction> DecodeRawTransaction(ByteView raw);

// The 112 bytes a new-style id hashes: version, lock time, input and output counts as 32-bit
// little-endian numbers, then SHA-256 of all outpoints with their sequences, SHA-256 of the
// concatenated SHA-256 of each unlocking script, and SHA-256 of every amount followed by the
// SHA-256 of its locking script.
Bytes GetTxNewRawByte(const RawTransaction& tx);

// The display form (reversed hex of the double SHA-256) of the bytes given as hex.
Result<std::string> GetTxID(std::string_view hex);

}  // namespace kiv::chain
