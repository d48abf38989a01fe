// Exporting blocks to block files beside the block loop. Each export reads the chain through
// an indexer of its own (the loop's indexer holds the block the loop is working on), and the
// exports of one chain run one after the other, so two never write one chain's files or
// recorded range at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "adapter/indexer.h"
#include "common/status.h"
#include "kiv/runtime.h"

namespace kiv::indexer {

// What an export of a range did.
struct BlockFileExportResult {
  int64_t exported = 0;     // heights whose files (if any) were written and range recorded
  int64_t not_fetched = 0;  // heights the chain node did not give; their range is not widened
};

class BlockFileExporter {
 public:
  explicit BlockFileExporter(Runtime& runtime) : runtime_(runtime) {}

  // Exports every height from `from` to `to` inclusive. The error is a part that could not be
  // written (nothing after it is exported), or a chain without an indexer.
  Result<BlockFileExportResult> ExportRange(const std::string& chain, int64_t from, int64_t to);
  // Exports one block with the given indexer: its PINs in parts, then the recorded range. A
  // block the node did not give is the error, Unavailable, and widens nothing.
  Status SaveBlockFileFromChain(const std::string& chain, int64_t height,
                                adapter::Indexer& indexer);
  // Rebuilds the id lists of a range with an indexer of its own, one rebuild per chain at a
  // time like the exports.
  Status SetPinIdListRange(const std::string& chain, int64_t from, int64_t to);

 private:
  std::mutex& ChainLock(const std::string& chain);

  Runtime& runtime_;
  std::mutex locks_mu_;
  std::map<std::string, std::unique_ptr<std::mutex>> locks_;
};

}  // namespace kiv::indexer
