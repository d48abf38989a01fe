// The indexed PIN record built from an envelope and the place the PIN was found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pin/records.h"

namespace kiv::adapter {

// Which output of which transaction carries the PIN, and who owns and made it.
struct PinPlacement {
  std::string_view txid;
  uint32_t owner_output = 0;
  int64_t output_value = 0;  // value of the owner output
  uint64_t sat_offset = 0;   // the location's offset
  std::string_view owner;    // owner address text
  std::string_view creator;
  // The creator's global identity when the caller has it without reading the creator's text
  // back (a block's scan, for every PIN); otherwise it is derived from `creator`.
  const std::string* creator_global_zorbit = nullptr;
  // Witness PINs: the carrier input; OP_RETURN PINs: the envelope output's index minus one.
  uint32_t tx_in_index = 0;
};

// The transaction's place in the chain. Mempool transactions carry height -1 and the block
// texts "none"; an empty block text gives no PoP.
struct BlockPlace {
  std::string_view chain_name;
  int64_t height = 0;
  int64_t timestamp = 0;
  std::string_view block_hash;
  std::string_view merkle_root;
  int64_t tx_index = 0;
};

// Bodies whose sniffed type is text are summarised by their first bytes; others by a link.
inline constexpr size_t kContentSummaryBytes = 150;

// The PoP text of a PIN id in a block: "" without block texts, "none" for the mempool.
std::string PinPop(std::string_view pin_id, std::string_view merkle_root,
                   std::string_view block_hash);

// The full record. The path's host part ("<host>:<path>") goes to `host`; the PoP level and
// scores use the chain's `popCutNum` from the configuration. `vyn20MintId` stays unfilled.
pin::PinInscription BuildPinRecord(const pin::PersonalInformationNode& node, const PinPlacement& at,
                                   const BlockPlace& place);

}  // namespace kiv::adapter
