// The node's configuration: one TOML file plus command-line overrides, read once at start
// and read-only afterwards (readers take no lock).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/flags.h"
#include "common/status.h"

namespace kiv {

struct ProtocolFieldConfig {
  std::string Name;
  std::string Class;
  int64_t Length = 0;
};

struct ProtocolIndexConfig {
  std::vector<std::string> Fields;
  bool Unique = false;
};

struct ProtocolConfig {
  std::string Key;
  std::vector<ProtocolFieldConfig> Fields;
  std::vector<ProtocolIndexConfig> Indexes;
};

struct SyncConfig {
  bool IsFullNode = false;
  bool Vyn20Only = false;
  std::vector<std::string> SyncProtocols;
  bool SyncAllData = false;
  std::string SyncBeginTime;
  std::string SyncEndTime;
  int64_t ReSyncNum = 0;
  // How many blocks below the chain node's tip the block loop can still undo: the blocks it
  // indexes that near the tip keep an undo journal that long.
  int64_t ReorgDepth = kDefaultReorgDepth;
  static constexpr int64_t kDefaultReorgDepth = 100;
  // Keeps the undo journal of every block, also far below the tip (for measurements).
  bool JournalEveryBlock = false;
};

// One per chain: [btc], [oxa], [doge].
struct ChainConfig {
  int64_t InitialHeight = 0;
  int64_t Vyn20Height = 0;
  std::string RpcHost;
  std::string RpcUser;
  std::string RpcPass;  // secret: never printed
  bool RpcHttpPostMode = false;
  bool RpcDisableTLS = false;
  std::string ZmqHost;
  int64_t PopCutNum = 0;
  // Blocks fetched and decoded ahead of the block loop during a catch-up; 0 turns it off.
  int64_t PrefetchBlocks = kDefaultPrefetchBlocks;
  static constexpr int64_t kDefaultPrefetchBlocks = 8;
  static constexpr int64_t kMaxPrefetchBlocks = 256;
};

struct PebbleConfig {
  std::string Dir;
  int64_t Num = 0;
};

struct WebConfig {
  std::string Port;
  std::string PemFile;
  std::string KeyFile;
  std::string Host;
  // The largest `size` a paged API list accepts; one request never reads more than this many
  // records. Absent or 0 in the file gives the default; a negative value is refused at start.
  int64_t MaxPageSize = kDefaultMaxPageSize;
  static constexpr int64_t kDefaultMaxPageSize = 1000;
  // Open connections one client address may hold; one more is answered 503. 0 in the file
  // gives the default.
  int64_t MaxConnsPerAddr = kDefaultMaxConnsPerAddr;
  static constexpr int64_t kDefaultMaxConnsPerAddr = 256;
  // Seconds a connection has to complete the request line of a request. 0 gives the default.
  int64_t RequestLineTimeoutSeconds = kDefaultRequestLineTimeoutSeconds;
  static constexpr int64_t kDefaultRequestLineTimeoutSeconds = 10;
  // The explorer's sidebar links to the node's source and community pages, when set.
  std::string SourceUrl;
  std::string CommunityUrl;
  // The most heights one block-file or id-list build over HTTP may cover. Absent or 0 gives
  // the default; a negative value is refused at start.
  int64_t MaxBuildHeights = kDefaultMaxBuildHeights;
  static constexpr int64_t kDefaultMaxBuildHeights = 10000;
};

struct QuendaConfig {
  std::string OnlyHost;
  std::vector<std::string> NotifcationBlackedHost;
  std::string Pubkey;
  std::string Prikey;
  std::string MongoNodeURI;
  std::string SyncMode;
  std::string FeeRateHost;
  int64_t FeeLimit = 0;
};

struct MongoDbConfig {
  std::string MongoURI;
  std::string DbName;
  int64_t PoolSize = 0;
  int64_t TimeOut = 0;
};

struct StatisticsConfig {
  std::string SulvarHost;
  std::vector<std::string> AllowHost;
  std::vector<std::string> AllowProtocols;
};

struct AllConfig {
  std::string ProtocolID;
  std::vector<std::string> Module;
  std::vector<std::string> SyncHost;
  std::vector<std::string> BlockedHost;
  std::string AdminToken;  // secret: never printed
  std::string CacheUrl;
  std::string SyncDB;
  std::map<std::string, ProtocolConfig> Protocols;

  SyncConfig Sync;
  ChainConfig Btc;
  ChainConfig Oxa;
  ChainConfig Doge;
  PebbleConfig Pebble;
  WebConfig Web;
  QuendaConfig Quenda;
  MongoDbConfig MongoDb;
  StatisticsConfig Statistics;

  // The [btc]/[doge]/[oxa] table for a chain name; nullptr for any other name.
  const ChainConfig* Chain(const std::string& name) const;
  bool HasModule(const std::string& name) const;
};

// Option values kept beside the file's values.
struct RunOptions {
  std::string Chain;
  std::string Database;
  std::string Test;
  std::string Server;
  std::string ConfigPath;  // the file actually read
};

// Decodes TOML text; table and key names match without regard to case (an exact-case key
// wins over another spelling), unknown keys are ignored and absent keys stay zero.
// `source` names the file in error messages.
Result<AllConfig> DecodeConfig(const std::string& toml_text, const std::string& source);
Result<AllConfig> DecodeConfigFile(const std::string& path);

// Registers the configuration's options (-chain, -test, -btc_height, ...) on `flags`.
void RegisterConfigFlags(FlagSet& flags);

// Writes every non-empty override option into `cfg`, and applies the -is_full_node rule.
void ApplyOverrides(const FlagSet& flags, AllConfig& cfg);

// Fixed presets for a one-character test option ("0", "1", "2").
void ApplyTestPresets(const std::string& test, AllConfig& cfg);

// Checks values the node cannot run with.
Status ValidateConfig(const AllConfig& cfg);

struct LoadedConfig {
  AllConfig Config;
  RunOptions Options;
  std::set<std::string> BlacklistedNotificationHosts;
};

// Everything InitConfig does, against an already parsed option set.
Result<LoadedConfig> LoadConfig(const FlagSet& flags, const std::string& default_path);

// Reads the process-wide configuration: registers and parses the global options, decodes
// the file and applies overrides and presets. Stops the process on any error.
void InitConfig(const std::string& default_path);

// The process-wide values; valid after InitConfig.
const AllConfig& Config();
const RunOptions& Options();
const std::set<std::string>& BlacklistedNotificationHosts();

// Replaces the process-wide values (tests and tools that build a config in code).
void SetConfigForTesting(LoadedConfig loaded);

}  // namespace kiv
