/*
 * Exports block PINs to block files and rebuilds id lists, with each range call holding a
 * per-chain mutex for its whole run. ExportRange takes the chain's lock, creates a fresh indexer
 * and calls SaveBlockFileFromChain for each height. That method reads the block, writes its PINs
 * as JSON in parts of kBlockFilePartPins, and widens the recorded height range only after every
 * part is written. Blocks that could not be fetched are counted and skipped, while any other error
 * ends the range.
 */
#include "kiv/block_file_export.h"

#include "common/json_codec.h"
#include "common/log.h"
#include "kiv/block_file.h"

namespace kiv::indexer {

// Entries are never erased, so the returned reference stays usable after locks_mu_ is released;
// locks_mu_ guards only the lookup, not the chain's lock itself.
std::mutex& BlockFileExporter::ChainLock(const std::string& chain) {
  std::lock_guard<std::mutex> lock(locks_mu_);
  auto& m = locks_[chain];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

Status BlockFileExporter::SaveBlockFileFromChain(const std::string& chain, int64_t height,
                                                 adapter::Indexer& indexer) {
  store::Database* db = runtime_.db();
  if (db == nullptr) return Status::Unavailable("pebble database not initialized");
  adapter::BlockPins block = indexer.ReadBlockPins(height);
  if (!block.node_failure.ok()) return block.node_failure;
  if (!block.block) return Status::Unavailable("block " + std::to_string(height) + " not fetched");
  const std::string root = BlockFileRoot(*db);
  const std::vector<pin::PinInscription>& pins = block.pins;
  // Example: 45000 pins give part 0 (0–19999), part 1 (20000–39999) and part 2 (40000–44999); a
  // block with no pins writes no part but still has its range widened.
  for (size_t start = 0, part = 0; start < pins.size(); start += kBlockFilePartPins, ++part) {
    const size_t end = std::min(pins.size(), start + kBlockFilePartPins);
    std::vector<std::string> items;
    items.reserve(end - start);
    for (size_t i = start; i < end; ++i) items.push_back(json::Encode(pins[i]));
    KIV_RETURN_IF_ERROR(SaveFBlockPart(root, items, chain, height, static_cast<int64_t>(part)));
  }
  log::Print(log::Format("==>SaveBlockFile from Chain done: %s %lld\n", chain.c_str(),
                         static_cast<long long>(height)));
  // Reached only when every part was saved, because a failed part returns above.
  return updateLastBlockHeight(*db, chain, height);
}

Result<BlockFileExportResult> BlockFileExporter::ExportRange(const std::string& chain, int64_t from,
                                                             int64_t to) {
  std::lock_guard<std::mutex> serial(ChainLock(chain));
  auto indexer = runtime_.NewIndexer(chain);
  if (!indexer.ok()) return indexer.status();
  BlockFileExportResult result;
  // A height the node did not give is counted and logged, and the loop goes on to the next height.
  for (int64_t h = from; h <= to; ++h) {
    Status s = SaveBlockFileFromChain(chain, h, **indexer);
    if (s.ok()) {
      ++result.exported;
    } else if (s.code() == StatusCode::kUnavailable || s.code() == StatusCode::kTimeout ||
               s.code() == StatusCode::kNotFound) {
      ++result.not_fetched;
      log::Printf("[WARN] %s: block %lld not exported, it could not be fetched: %s", chain.c_str(),
                  static_cast<long long>(h), s.message().c_str());
    } else {
      log::Printf("[ERROR] %s: block file of %lld not written: %s", chain.c_str(),
                  static_cast<long long>(h), s.message().c_str());
      // Heights before this one stay exported, and the counts gathered so far are not returned.
      return s;
    }
  }
  return result;
}

Status BlockFileExporter::SetPinIdListRange(const std::string& chain, int64_t from, int64_t to) {
  std::lock_guard<std::mutex> serial(ChainLock(chain));
  auto indexer = runtime_.NewIndexer(chain);
  if (!indexer.ok()) return indexer.status();
  // SetPinIdList only logs its failures, so once an indexer exists this returns OK.
  for (int64_t h = from; h <= to; ++h) runtime_.SetPinIdList(chain, h, **indexer);
  return Status::OK();
}

}  // namespace kiv::indexer
