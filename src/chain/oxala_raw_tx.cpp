/*
 * Parses one Oxala transaction into a RawTransaction whose fields keep their serialized bytes,
 * then computes its id. DecodeRawTransaction reads the version, the counted inputs, the counted
 * outputs and the lock time, and checks each count against the bytes left before resizing. It then
 * picks the id scheme by version: above 9 it hashes the 112-byte digest from GetTxNewRawByte,
 * otherwise the whole input. GetTxID hashes hex-given bytes without parsing them.
 */
#include "chain/oxala_raw_tx.h"

#include <cstring>

#include "common/hash.h"

namespace kiv::chain {
namespace {

// Smallest serialized input and output: an input with an empty unlocking script, an output
// with a one-byte locking script (an empty one is refused anyway).
constexpr size_t kMinInputSize = 32 + 4 + 1 + 4;
// 8 amount bytes, a one-byte length and at least one script byte.
constexpr size_t kMinOutputSize = 8 + 1 + 1;
constexpr size_t kMinTransactionSize = 6;

Status InvalidData() {
  return Status::Corruption("invalid transaction data");
}
Status InvalidLength() {
  return Status::Corruption("invalid transaction data length");
}

template <size_t N>
bool ReadArray(ByteReader& r, std::array<uint8_t, N>* out) {
  ByteView v;
  if (!r.ReadView(N, &v)) return false;
  std::memcpy(out->data(), v.data(), N);
  return true;
}

// Any of the compact-size forms, canonical or not: the record keeps what the bytes say.
bool ReadVarInt(ByteReader& r, uint64_t* out) {
  uint8_t first = 0;
  if (!r.ReadU8(&first)) return false;
  // Below 0xfd the byte is the value; 0xfd, 0xfe and 0xff introduce 16-, 32- and 64-bit values.
  // The non-canonical 0xfd 05 00 still gives 5.
  if (first < 0xfd) {
    *out = first;
    return true;
  }
  if (first == 0xfd) {
    uint16_t v = 0;
    if (!r.ReadU16(&v)) return false;
    *out = v;
    return true;
  }
  if (first == 0xfe) {
    uint32_t v = 0;
    if (!r.ReadU32(&v)) return false;
    *out = v;
    return true;
  }
  return r.ReadU64(out);
}

// A count whose elements take at least min_size bytes each must fit in what is left.
bool ReadCount(ByteReader& r, size_t min_size, uint64_t* n) {
  // With 100 bytes left and 41-byte inputs, a count above 2 is refused.
  return ReadVarInt(r, n) && *n <= r.remaining() / min_size;
}

bool ReadScript(ByteReader& r, Bytes* out) {
  uint64_t len = 0;
  ByteView v;
  // ReadView fails when len exceeds what remains, including huge 64-bit lengths.
  if (!ReadVarInt(r, &len) || !r.ReadView(len, &v)) return false;
  out->assign(v.begin(), v.end());
  return true;
}

void AppendU32(Bytes* out, uint64_t v) {
  // Only the low 32 bits of the count are written.
  ByteWriter(out).U32(static_cast<uint32_t>(v));
}

}  // namespace

uint32_t RawTransaction::VersionNumber() const {
  uint32_t v = 0;
  // The four version bytes are read as a little-endian number; for example 0a 00 00 00 gives 10.
  ByteReader(ByteView(Version)).ReadU32(&v);
  return v;
}

Result<RawTransaction> DecodeRawTransaction(ByteView raw) {
  if (raw.empty()) return InvalidData();
  if (raw.size() < kMinTransactionSize) return InvalidLength();
  ByteReader r(raw);
  RawTransaction tx;
  if (!ReadArray(r, &tx.Version)) return InvalidLength();

  if (!ReadCount(r, kMinInputSize, &tx.inSize)) return InvalidLength();
  // The count is read before the zero check, so a truncated count reports a length error, not a
  // data error.
  if (tx.inSize == 0) return InvalidData();
  tx.Inputs.resize(static_cast<size_t>(tx.inSize));
  for (RawTxInput& in : tx.Inputs) {
    if (!ReadArray(r, &in.PrevTxID) || !ReadArray(r, &in.PrevIndex) ||
        !ReadScript(r, &in.UnlockingScript) || !ReadArray(r, &in.Sequence))
      return InvalidLength();
  }

  if (!ReadCount(r, kMinOutputSize, &tx.outSize)) return InvalidLength();
  if (tx.outSize == 0) return InvalidData();
  tx.Outputs.resize(static_cast<size_t>(tx.outSize));
  for (RawTxOutput& out : tx.Outputs) {
    if (!ReadArray(r, &out.Amount) || !ReadScript(r, &out.LockingScript)) return InvalidLength();
    // An empty locking script is refused even though its length field was valid.
    if (out.LockingScript.empty()) return InvalidData();
  }

  if (!ReadArray(r, &tx.LockTime)) return InvalidLength();
  // Bytes after the lock time are refused rather than ignored.
  if (!r.empty()) return Status::Corruption("too much transaction data");

  // For example, version 10 hashes the 112-byte digest, while version 2 hashes the full raw input.
  tx.TxID = tx.UsesNewTxId() ? ReversedHex(DoubleSha256(GetTxNewRawByte(tx)))
                             : ReversedHex(DoubleSha256(raw.data(), raw.size()));
  return tx;
}

Bytes GetTxNewRawByte(const RawTransaction& tx) {
  Bytes outpoints;
  Bytes script_hashes;
  // Each input adds 40 bytes to this part: a 32-byte outpoint hash, 4 index bytes and 4 sequence
  // bytes.
  outpoints.reserve(tx.Inputs.size() * (32 + 4 + 4));
  script_hashes.reserve(tx.Inputs.size() * 32);
  for (const RawTxInput& in : tx.Inputs) {
    outpoints.insert(outpoints.end(), in.PrevTxID.begin(), in.PrevTxID.end());
    outpoints.insert(outpoints.end(), in.PrevIndex.begin(), in.PrevIndex.end());
    outpoints.insert(outpoints.end(), in.Sequence.begin(), in.Sequence.end());
    const Hash256 h = Sha256(in.UnlockingScript);
    script_hashes.insert(script_hashes.end(), h.begin(), h.end());
  }
  Bytes amounts;
  amounts.reserve(tx.Outputs.size() * (8 + 32));
  for (const RawTxOutput& out : tx.Outputs) {
    amounts.insert(amounts.end(), out.Amount.begin(), out.Amount.end());
    const Hash256 h = Sha256(out.LockingScript);
    amounts.insert(amounts.end(), h.begin(), h.end());
  }

  Bytes pre;
  // 4 + 4 + 4 + 4 + 3 × 32 = 112.
  pre.reserve(kNewTxIdPreimageSize);
  pre.insert(pre.end(), tx.Version.begin(), tx.Version.end());
  pre.insert(pre.end(), tx.LockTime.begin(), tx.LockTime.end());
  AppendU32(&pre, tx.Inputs.size());
  AppendU32(&pre, tx.Outputs.size());
  // The three digests follow in fixed order: outpoints, script hashes, amounts.
  for (const Bytes* part : {&outpoints, &script_hashes, &amounts}) {
    const Hash256 h = Sha256(*part);
    pre.insert(pre.end(), h.begin(), h.end());
  }
  return pre;
}

Result<std::string> GetTxID(std::string_view hex) {
  Result<Bytes> bytes = HexDecode(hex);
  if (!bytes.ok()) return bytes.status();
  // The bytes are hashed as given, with no decoding, so any hex string gets an id.
  return ReversedHex(DoubleSha256(*bytes));
}

}  // namespace kiv::chain
