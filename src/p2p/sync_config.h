// Peer-to-peer settings: one JSON file, reloadable at run time. The record is replaced
// whole by each successful reload; readers take a copy.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"

namespace kiv::p2p {

struct P2PSyncConfig {
  std::string SyncMode;                            // p2p_sync_mode
  std::vector<std::string> SelectiveAddresses;     // p2p_selective_addresses
  std::vector<std::string> SelectivePaths;         // p2p_selective_paths
  std::vector<std::string> BlockAddresses;         // p2p_block_addresses
  std::vector<std::string> BlockPaths;             // p2p_block_paths
  int64_t MaxContentSizeKB = 0;                    // p2p_max_content_size_kb
  std::vector<std::string> BootstrapNodes;         // p2p_bootstrap_nodes
  bool EnableRelay = false;                        // p2p_enable_relay
  int64_t ListenPort = 0;                          // p2p_listen_port
  std::vector<std::string> AnnounceAddrs;          // p2p_announce_addrs
  double StorageLimitGB = 0;                       // p2p_storage_limit_gb
  std::vector<std::string> OwnAddresses;           // p2p_own_addresses
  std::optional<bool> EnableChainSource;           // p2p_enable_chain_source (may be absent)
  std::vector<std::string> PresenceGlobalZorbits;  // p2p_presence_global_zorbits
  // The presence broadcast interval, read when presence starts; 0 or less: 20 s. The jitter
  // stays the same share of it (±15 %). Tests shorten it.
  int64_t PresenceIntervalMs = 0;  // p2p_presence_interval_ms
  // Bounds of the PIN fetch exchange, so one peer cannot hold up or flood the intake. Absent,
  // zero or negative values take the defaults.
  int64_t FetchTimeoutSeconds = kDefaultFetchTimeoutSeconds;  // p2p_fetch_timeout_seconds
  int64_t FetchMaxResponseKB = kDefaultFetchMaxResponseKB;    // p2p_fetch_max_response_kb
  int64_t ServeRequestTimeoutSeconds = kDefaultServeRequestTimeoutSeconds;
  // p2p_serve_request_timeout_seconds

  static constexpr int64_t kDefaultFetchTimeoutSeconds = 30;
  static constexpr int64_t kDefaultFetchMaxResponseKB = 16 * 1024;
  static constexpr int64_t kDefaultServeRequestTimeoutSeconds = 10;
};

// Chain indexing is on unless the file says otherwise.
bool ChainSourceEnabled(const P2PSyncConfig& cfg);

// Decodes the JSON text into a fresh record; unknown keys are ignored, absent keys keep
// their absent values, a value of the wrong type is an error.
Result<P2PSyncConfig> DecodeP2PSyncConfig(const std::string& json);

// The file named at start; "" means no file.
void SetConfigPath(const std::string& path);
std::string ConfigPath();

// Reads the file and replaces the configuration; on failure the old record stays and
// the error text is kept as the last reload error.
Status ReloadConfig();
P2PSyncConfig GetConfig();
std::string LastReloadError();

// Hooks run after each successful reload, registered by the subsystems that need them
// (presence membership rebuild, bootstrap reconnect).
using ReloadHook = std::function<void(const P2PSyncConfig&)>;
void SetPresenceRebuildHook(ReloadHook hook);
void SetBootstrapReconnectHook(ReloadHook hook);

// Restores the absent values and clears path, error and hooks.
void ResetForTesting();

}  // namespace kiv::p2p
