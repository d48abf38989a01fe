// Bitcoin blocks: the 80-byte header followed by the transactions, and merkle roots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chain/transaction.h"

namespace kiv::chain {

struct BlockHeader {
  static constexpr size_t kSize = 80;

  int32_t version = 0;
  Hash256 prev_block{};   // internal byte order
  Hash256 merkle_root{};  // internal byte order
  uint32_t time = 0;      // Unix seconds
  uint32_t bits = 0;
  uint32_t nonce = 0;

  // Reads the first 80 bytes of the input.
  static Result<BlockHeader> Decode(ByteView raw);
  void EncodeTo(Bytes* out) const;
  Bytes Encode() const;
  Hash256 Hash() const;
  // Display form of the block hash.
  std::string HashHex() const { return ReversedHex(Hash()); }
};

struct Block {
  BlockHeader header;
  std::vector<Transaction> transactions;

  // Decodes a whole block; the transactions' views point into the (moved) input buffer.
  static Result<Block> Decode(Bytes raw, TxFormat format = TxFormat::kWitness);
  static Result<Block> Decode(ByteView raw, TxFormat format = TxFormat::kWitness);
  static Result<Block> DecodeHex(std::string_view hex, TxFormat format = TxFormat::kWitness);
  // Decodes a whole block held in a shared buffer, without copying it.
  static Result<Block> DecodeShared(const SharedBytes& buf, TxFormat format = TxFormat::kWitness);
  // Reads a transaction count and that many transactions from *offset of buf, moving *offset
  // past them. For block layouts with extra data between header and transactions.
  static Result<std::vector<Transaction>> DecodeTransactions(const SharedBytes& buf,
                                                             size_t* offset, TxFormat format);

  Hash256 Hash() const { return header.Hash(); }
  std::string HashHex() const { return header.HashHex(); }

  // Merkle root over the txids, as the header commits to it.
  Hash256 ComputeMerkleRoot() const;
  // Merkle root over the wtxids, the coinbase counting as all zeros (the segwit commitment's
  // input).
  Hash256 ComputeWitnessMerkleRoot() const;

  Bytes Encode() const;
};

// Bitcoin's merkle tree: pairs hashed with DoubleSha256, an odd last entry paired with itself.
// An empty list gives the all-zero hash.
Hash256 ComputeMerkleRoot(std::vector<Hash256> leaves);

}  // namespace kiv::chain
