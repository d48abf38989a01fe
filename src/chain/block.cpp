/*
 * Decodes and encodes blocks, which are an 80-byte header followed by a compact-size transaction
 * count and that many transactions, and computes their hashes and merkle roots. Every block decode
 * path ends in DecodeShared. DecodeShared reads the header, passes the shared buffer and an offset
 * to DecodeTransactions, and refuses any bytes left after the last transaction. Both merkle-root
 * methods build a leaf list and hand it to the free ComputeMerkleRoot, which hashes pairs level by
 * level until one hash remains.
 */
#include "chain/block.h"

#include "common/log.h"

namespace kiv::chain {

// The smallest transaction on the wire: version, two empty counts, lock time.
constexpr size_t kMinTransactionSize = 4 + 1 + 1 + 4;

Result<BlockHeader> BlockHeader::Decode(ByteView raw) {
  // This one length check covers every read below, since 4 + 32 + 32 + 4 + 4 + 4 = 80. Bytes after
  // the first 80 are ignored here.
  if (raw.size() < kSize)
    return Status::Corruption(
        log::Format("decode block: header needs %zu bytes, got %zu", kSize, raw.size()));
  ByteReader r(raw);
  BlockHeader h;
  uint32_t version = 0;
  // The version is read unsigned and then cast, so the bytes ff ff ff ff give -1.
  r.ReadU32(&version);
  h.version = static_cast<int32_t>(version);
  r.ReadHash(&h.prev_block);
  r.ReadHash(&h.merkle_root);
  r.ReadU32(&h.time);
  r.ReadU32(&h.bits);
  r.ReadU32(&h.nonce);
  return h;
}

void BlockHeader::EncodeTo(Bytes* out) const {
  ByteWriter w(out);
  // Casting back writes the same four bytes that were read, so decode and encode round-trip.
  w.U32(static_cast<uint32_t>(version));
  w.Raw(prev_block);
  w.Raw(merkle_root);
  w.U32(time);
  w.U32(bits);
  w.U32(nonce);
}

Bytes BlockHeader::Encode() const {
  Bytes out;
  out.reserve(kSize);
  EncodeTo(&out);
  return out;
}

// This is the double SHA-256 of the 80-byte encoding in internal byte order; HashHex reverses it
// for display.
Hash256 BlockHeader::Hash() const { return DoubleSha256(Encode()); }

Result<std::vector<Transaction>> Block::DecodeTransactions(const SharedBytes& buf, size_t* offset,
                                                           TxFormat format) {
  ByteReader r(View(*buf), *offset);
  uint64_t count = 0;
  if (r.ReadCompactSize(&count) != ByteReader::SizeError::kNone)
    return Status::Corruption(
        log::Format("decode block: unreadable transaction count at offset %zu", *offset));
  // Each transaction takes at least 10 bytes. With 95 bytes left, any count above 9 is refused
  // before the reserve, so a forged count cannot force a huge allocation.
  if (count > r.remaining() / kMinTransactionSize)
    return Status::Corruption(log::Format(
        "decode block: transaction count %llu exceeds the %zu bytes left",
        static_cast<unsigned long long>(count), r.remaining()));
  std::vector<Transaction> txs;
  txs.reserve(static_cast<size_t>(count));
  // Transactions start right after the count. *offset is written only on success, so on any error
  // the caller's offset is unchanged.
  size_t pos = r.pos();
  for (uint64_t i = 0; i < count; ++i) {
    Result<Transaction> tx = Transaction::DecodeAt(buf, &pos, format);
    if (!tx.ok())
      return tx.status().Wrap(log::Format("decode block: transaction %llu",
                                          static_cast<unsigned long long>(i)));
    txs.push_back(std::move(tx).value());
  }
  *offset = pos;
  return txs;
}

Result<Block> Block::Decode(Bytes raw, TxFormat format) {
  // The bytes move into one shared buffer, and every transaction is decoded from it without a
  // further copy.
  return DecodeShared(std::make_shared<const Bytes>(std::move(raw)), format);
}

Result<Block> Block::DecodeShared(const SharedBytes& buf, TxFormat format) {
  if (!buf) return Status::InvalidArgument("decode block: no buffer");
  Result<BlockHeader> header = BlockHeader::Decode(View(*buf));
  if (!header.ok()) return header.status();
  // The transaction count starts immediately after the header.
  size_t offset = BlockHeader::kSize;
  Result<std::vector<Transaction>> txs = DecodeTransactions(buf, &offset, format);
  if (!txs.ok()) return txs.status();
  // DecodeTransactions must have consumed the buffer exactly; leftover bytes are corruption, not
  // ignored padding.
  if (offset != buf->size())
    return Status::Corruption(log::Format("decode block: %zu trailing bytes at offset %zu",
                                          buf->size() - offset, offset));
  return Block{*header, std::move(txs).value()};
}

// The view is copied into owned bytes so the decoded block does not depend on the caller's memory.
Result<Block> Block::Decode(ByteView raw, TxFormat format) { return Decode(ToBytes(raw), format); }

Result<Block> Block::DecodeHex(std::string_view hex, TxFormat format) {
  Result<Bytes> raw = HexDecode(hex);
  if (!raw.ok()) return raw.status().Wrap("decode block");
  return Decode(std::move(raw).value(), format);
}

Hash256 Block::ComputeMerkleRoot() const {
  std::vector<Hash256> leaves;
  leaves.reserve(transactions.size());
  for (const Transaction& tx : transactions) leaves.push_back(tx.Txid());
  return chain::ComputeMerkleRoot(std::move(leaves));
}

Hash256 Block::ComputeWitnessMerkleRoot() const {
  std::vector<Hash256> leaves;
  leaves.reserve(transactions.size());
  for (size_t i = 0; i < transactions.size(); ++i)
    leaves.push_back(i == 0 ? Hash256{} : transactions[i].Wtxid());
  return chain::ComputeMerkleRoot(std::move(leaves));
}

Bytes Block::Encode() const {
  Bytes out = header.Encode();
  ByteWriter w(&out);
  w.CompactSize(transactions.size());
  for (const Transaction& tx : transactions) w.Raw(tx.Encode());
  return out;
}

Hash256 ComputeMerkleRoot(std::vector<Hash256> leaves) {
  // No leaves give the all-zero hash.
  if (leaves.empty()) return Hash256{};
  while (leaves.size() > 1) {
    // An odd count duplicates the last entry. For [a,b,c]: [a,b,c,c] becomes [H(ab),H(cc)], then
    // [H(H(ab)H(cc))].
    if (leaves.size() % 2 != 0) leaves.push_back(leaves.back());
    for (size_t i = 0; i < leaves.size() / 2; ++i)
      leaves[i] = DoubleSha256Concat({leaves[2 * i], leaves[2 * i + 1]});
    leaves.resize(leaves.size() / 2);
  }
  return leaves[0];
}

}  // namespace kiv::chain
