/*
 * Walks a raw Dogecoin block to where its transactions start, decodes them, and writes such blocks
 * back. parseDogeBlockTransactions reads the header; when its version carries the merge-mining
 * bit, ReadAuxPow steps over the parent coinbase, the parent hash, two branches (via ReadBranch)
 * and the parent header, recording their offsets. Every step checks the bytes left before moving,
 * so a short or implausible block becomes a Corruption status. EncodeDogeBlock lays the same parts
 * out in the same order.
 */
#include "chain/auxpow.h"

#include <algorithm>

#include "common/log.h"

namespace kiv::chain {
namespace {

constexpr size_t kHashSize = 32;
constexpr size_t kIndexSize = 4;
// The smallest transaction on the wire: version, two empty counts, lock time.
constexpr size_t kMinTransactionSize = 4 + 1 + 1 + 4;

// A compact size read as it stands (no canonical-form or size rule: the bounds below judge the
// value). Nothing when the bytes it announces are missing.
std::optional<uint64_t> ReadVarint(ByteView data, size_t* at) {
  ByteReader r(data, *at);
  uint8_t first = 0;
  if (!r.ReadU8(&first)) return std::nullopt;
  uint64_t v = first;
  bool ok = true;
  // A first byte of 0xfd, 0xfe or 0xff announces a 2-, 4- or 8-byte value; any smaller first byte
  // is the value itself.
  if (first == 0xfd) {
    uint16_t w = 0;
    ok = r.ReadU16(&w);
    v = w;
  } else if (first == 0xfe) {
    uint32_t w = 0;
    ok = r.ReadU32(&w);
    v = w;
  } else if (first == 0xff) {
    ok = r.ReadU64(&v);
  }
  if (!ok) return std::nullopt;
  *at = r.pos();
  return v;
}

unsigned long long U(uint64_t v) {
  return static_cast<unsigned long long>(v);
}

Status TooShort(const char* what, size_t offset, size_t len) {
  return Status::Corruption(
      log::Format("AuxPoW block too short for %s at offset %zu (len=%zu)", what, offset, len));
}

// One merkle branch: count, hashes, index. `what` names the branch in messages ("merkle" or
// "aux merkle"). On success *at is past the index.
Status ReadBranch(ByteView data, const char* what, size_t* at, uint64_t* count, uint32_t* index) {
  const size_t len = data.size();
  const size_t start = *at;
  const std::string branch = std::string(what) + " branch";
  // An empty remainder is reported as a cut-off branch before any read is tried.
  if (start >= len) return TooShort(branch.c_str(), start, len);
  size_t pos = start;
  std::optional<uint64_t> n = ReadVarint(data, &pos);
  if (!n) return TooShort(branch.c_str(), start, len);  // the count itself is cut off
  if (*n > kMaxAuxPowBranch)
    return Status::Corruption(log::Format("AuxPoW %s count implausibly large: %llu (offset=%zu)",
                                          branch.c_str(), U(*n), start));
  // This compares the hash bytes against the bytes left rather than computing pos + n*32, so
  // neither side can overflow. Here n is at most 256, for example 256 * 32 = 8192 bytes needed.
  if (*n * kHashSize > len - pos)
    return Status::Corruption(
        log::Format("AuxPoW block too short for %s branches at offset %zu (count=%llu, len=%zu)",
                    what, start, U(*n), len));
  pos += static_cast<size_t>(*n) * kHashSize;
  if (kIndexSize > len - pos) return TooShort((std::string(what) + " index").c_str(), pos, len);
  // The result goes unchecked because the line above proved that four bytes remain.
  ByteReader(data, pos).ReadU32(index);
  *at = pos + kIndexSize;
  *count = *n;
  return Status::OK();
}

// The proof after the header; *at is left at the transaction count.
Status ReadAuxPow(const SharedBytes& buf, size_t* at, DogeBlockTransactions* out) {
  const ByteView data = View(*buf);
  const size_t len = data.size();
  size_t pos = BlockHeader::kSize;
  // The coinbase is tried with witness data first. If that fails, it is reread from the end of the
  // header as a legacy transaction, and both errors are reported if neither form parses.
  Result<Transaction> coinbase = Transaction::DecodeAt(buf, &pos, TxFormat::kWitness);
  if (!coinbase.ok()) {
    pos = BlockHeader::kSize;
    Result<Transaction> base = Transaction::DecodeAt(buf, &pos, TxFormat::kLegacy);
    if (!base.ok())
      return Status::Corruption(log::Format("failed to parse AuxPoW coinbase: witness=%s base=%s",
                                            coinbase.status().message().c_str(),
                                            base.status().message().c_str()));
    coinbase = std::move(base);
  }
  out->parent_coinbase = std::move(coinbase).value();

  AuxPowLayout layout;
  layout.parent_hash_offset = pos;
  if (kHashSize > len - pos) return TooShort("block hash", pos, len);
  pos += kHashSize;
  layout.coinbase_branch_offset = pos;
  KIV_RETURN_IF_ERROR(
      ReadBranch(data, "merkle", &pos, &layout.coinbase_branch_count, &layout.coinbase_index));
  layout.aux_branch_offset = pos;
  KIV_RETURN_IF_ERROR(
      ReadBranch(data, "aux merkle", &pos, &layout.aux_branch_count, &layout.aux_index));
  layout.parent_header_offset = pos;
  // The parent header is only bounds-checked, not decoded; *at simply skips its size.
  if (BlockHeader::kSize > len - pos) return TooShort("parent header", pos, len);
  *at = pos + BlockHeader::kSize;
  out->auxpow = layout;
  return Status::OK();
}

}  // namespace

Result<DogeBlockTransactions> parseDogeBlockTransactions(const SharedBytes& buf,
                                                         uint64_t expected_count) {
  // A null buffer is treated as an argument error, not as corruption.
  if (!buf) return Status::InvalidArgument("parse block: no buffer");
  const ByteView data = View(*buf);
  const size_t len = data.size();
  if (len < BlockHeader::kSize)
    return Status::Corruption(log::Format("block too short: %zu bytes", len));
  Result<BlockHeader> header = BlockHeader::Decode(data);
  if (!header.ok()) return header.status();

  DogeBlockTransactions out;
  size_t pos = BlockHeader::kSize;
  if (IsMergeMined(*header)) KIV_RETURN_IF_ERROR(ReadAuxPow(buf, &pos, &out));
  out.tx_count_offset = pos;

  // Checking pos < len guards the count read; when no byte is left, the error reports the count's
  // offset.
  const std::optional<uint64_t> count = pos < len ? ReadVarint(data, &pos) : std::nullopt;
  if (!count)
    return Status::Corruption(log::Format("block too short for tx count at offset %zu (len=%zu)",
                                          out.tx_count_offset, len));
  // A mismatch is only logged; the loop decodes the count found in the bytes.
  if (*count != expected_count)
    log::Printf("Warning: parsed tx count %llu differs from expected %llu", U(*count),
                U(expected_count));

  // Room for what the bytes left can hold at most, whatever the count claims.
  out.transactions.reserve(
      static_cast<size_t>(std::min<uint64_t>(*count, (len - pos) / kMinTransactionSize)));
  for (uint64_t i = 0; i < *count; ++i) {
    // Block transactions are read in the legacy form only, and each DecodeAt advances pos past the
    // transaction it read.
    Result<Transaction> tx = Transaction::DecodeAt(buf, &pos, TxFormat::kLegacy);
    if (!tx.ok())
      return Status::Corruption(
          log::Format("failed to parse tx %llu: %s", U(i), tx.status().message().c_str()));
    out.transactions.push_back(std::move(tx).value());
  }
  return out;
}

namespace {

void EncodeBranch(ByteWriter& w, const std::vector<Hash256>& branch, uint32_t index) {
  w.CompactSize(branch.size());
  for (const Hash256& h : branch) w.Raw(h);
  w.U32(index);
}

}  // namespace

Bytes EncodeDogeBlock(const BlockHeader& header, const AuxPow* auxpow,
                      const std::vector<Transaction>& transactions) {
  Bytes out = header.Encode();
  ByteWriter w(&out);
  if (auxpow) {
    // parent_coinbase is already serialized, so it is copied raw rather than re-encoded.
    w.Raw(auxpow->parent_coinbase);
    w.Raw(auxpow->parent_block_hash);
    EncodeBranch(w, auxpow->coinbase_branch, auxpow->coinbase_index);
    EncodeBranch(w, auxpow->aux_branch, auxpow->aux_index);
    auxpow->parent_header.EncodeTo(&out);
  }
  w.CompactSize(transactions.size());
  // Transactions are written without witness data, matching the legacy-only reading above.
  for (const Transaction& tx : transactions) w.Raw(tx.Encode(false));
  return out;
}

}  // namespace kiv::chain
