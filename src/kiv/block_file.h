// Block files: a block's PINs as JSON documents in a protobuf list, zstd-compressed, in parts
// of at most kBlockFilePartPins under "<store dir>/blockFiles", and the range of exported
// heights per chain in the meta store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "store/database.h"

namespace kiv::indexer {

inline constexpr size_t kBlockFilePartPins = 20000;

// "<root>/<height / 1000000>/<(height % 1000000) / 1000>/<chain>_<height>_<part>.dat.zst".
std::string GetBlockFilePath(const std::string& root, const std::string& chain, int64_t height,
                             int64_t part);
// The directory of block files: "blockFiles" under the stores' base directory.
std::string BlockFileRoot(const store::Database& db);

// Writes one part: encoded, compressed, written to a temporary file beside the final one and
// renamed over it, so a reader never sees half a file.
Status SaveFBlockPart(const std::string& root, const std::vector<std::string>& items,
                      const std::string& chain, int64_t height, int64_t part);

// Widens "blockFile_minHeight_<chain>" / "blockFile_maxHeight_<chain>" to cover the height.
// Callers serialise it per chain (it reads, then writes).
Status updateLastBlockHeight(store::Database& db, const std::string& chain, int64_t height);

struct BlockFileRange {
  int64_t min = 0;
  int64_t max = 0;
};
// The recorded range; an absent minimum gives (0, 0), an absent maximum (min, 0), and text
// that does not parse reads as 0. A read that fails otherwise sets `error` and leaves what
// was not read yet at 0.
BlockFileRange GetFileMetaHeight(const store::Database& db, const std::string& chain,
                                 Status* error = nullptr);

// The number of part files of one block in its directory.
int64_t CountBlockFileParts(const std::string& root, const std::string& chain, int64_t height);

}  // namespace kiv::indexer
