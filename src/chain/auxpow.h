// Dogecoin blocks as the node serializes them: the 80-byte header, for a merge-mined block the
// auxiliary proof of work (the parent chain's coinbase, two merkle branches and the parent
// header), then the transactions in the Bitcoin form without witness data.
//
// The proof is read only to find where the transactions start; nothing in it is verified.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "chain/block.h"
#include "chain/transaction.h"
#include "common/status.h"

namespace kiv::chain {

// Bit of the header's version word that marks a merge-mined block.
inline constexpr uint32_t kAuxPowVersionBit = 0x100;
// The most hashes either merkle branch of a proof may hold.
inline constexpr uint64_t kMaxAuxPowBranch = 256;

inline bool IsMergeMined(const BlockHeader& h) {
  return (static_cast<uint32_t>(h.version) & kAuxPowVersionBit) != 0;
}

// Where the parts of a block's proof stand (offsets into the raw block).
struct AuxPowLayout {
  size_t parent_hash_offset = 0;      // right after the parent coinbase
  size_t coinbase_branch_offset = 0;  // its count, then the hashes
  uint64_t coinbase_branch_count = 0;
  uint32_t coinbase_index = 0;
  size_t aux_branch_offset = 0;
  uint64_t aux_branch_count = 0;
  uint32_t aux_index = 0;  // the chain's slot in the parent's auxiliary merkle tree
  size_t parent_header_offset = 0;
};

struct DogeBlockTransactions {
  std::vector<Transaction> transactions;
  size_t tx_count_offset = 0;  // BlockHeader::kSize without a proof
  // Set for a merge-mined block.
  std::optional<Transaction> parent_coinbase;
  std::optional<AuxPowLayout> auxpow;
};

// Reads the transactions of a raw Dogecoin block (its views point into buf). expected_count
// is the node's number of txids; a different count in the bytes is logged and the bytes win.
// Every length and count is checked against the bytes left before it is used.
Result<DogeBlockTransactions> parseDogeBlockTransactions(const SharedBytes& buf,
                                                         uint64_t expected_count);

// A proof of work to serialize into a merge-mined block.
struct AuxPow {
  Bytes parent_coinbase;  // a serialized transaction
  Hash256 parent_block_hash{};
  std::vector<Hash256> coinbase_branch;
  uint32_t coinbase_index = 0;
  std::vector<Hash256> aux_branch;
  uint32_t aux_index = 0;
  BlockHeader parent_header;
};

// The node's serialization of a Dogecoin block: the proof follows the header exactly when one
// is given, and the header's version bit must then be set (the caller's part).
Bytes EncodeDogeBlock(const BlockHeader& header, const AuxPow* auxpow,
                      const std::vector<Transaction>& transactions);

}  // namespace kiv::chain
