// Key texts of the index stores that belong to the storage layer itself (the PIN sort, path
// and address keys are built by the pin module).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::store {

// The placeholder block time in the keys of unconfirmed PINs (height -1).
inline constexpr int64_t kMempoolTime = 4096715623;

// Meta store.
inline constexpr std::string_view kStatCursorKey = "stat_cursor_key";
inline constexpr std::string_view kStatCursorHeightKey = "stat_cursor_height";
// "block_idx_<chain>_<height>": chain trimmed and lower-cased, height in plain decimal.
std::string BlockIndexKey(std::string_view chain, int64_t height);
// "block_hash_<chain>_<height>": the hash of the indexed block (display form), height in plain
// decimal.
std::string BlockHashKey(std::string_view chain, int64_t height);
// "reorg_rollback_<chain>": the rollback under way.
std::string RollbackMarkerKey(std::string_view chain);

// Count store.
inline constexpr std::string_view kCountPins = "pins";
inline constexpr std::string_view kCountBlocks = "blocks";
inline constexpr std::string_view kCountZorbits = "zorbits";
inline constexpr std::string_view kCountPinsConfirmed = "pins_confirmed";
inline constexpr std::string_view kCountedBlockPrefix = "counted_block_";
// The last sort key the statistics have counted, committed with the counters it moved.
inline constexpr std::string_view kCountedSortKey = "counted_sort_key";
inline constexpr std::string_view kConfirmedCountSuffix = "_confirmed_count";
inline constexpr std::string_view kCountSuffix = "_count";

// Transfer store: "<pin id>_<transfer tx>_<transfer time>".
std::string TransferKey(std::string_view pin_id, std::string_view transfer_tx,
                        int64_t transfer_time);

// Notification store: "<recipient>_<I>_<from pin id>", I = INT64_MAX - time in milliseconds
// as 19 zero-padded digits, so ascending keys of one recipient are newest first.
std::string NotifcationKey(std::string_view recipient, int64_t time_millis,
                           std::string_view from_pin_id);

// An output point "<txid>:<vout>" as the PIN id "<txid>i<vout>" (every ":" becomes "i").
std::string OutpointToPinId(std::string_view id);

// The fields of a key split at every `sep`.
std::vector<std::string_view> KeyFields(std::string_view key, char sep);
// Sets `out` to the text after the n-th `sep`; false when the key has fewer separators.
bool TextAfterNth(std::string_view key, char sep, int n, std::string_view& out);

}  // namespace kiv::store
