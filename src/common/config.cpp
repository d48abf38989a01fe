/*
 * Builds the process-wide configuration from command-line options and the TOML file.
 * RegisterConfigFlags declares the fixed options plus one empty-default option per entry of the
 * override table. LoadConfig then decodes the file, lets non-empty overrides replace file values,
 * applies the test presets, validates, and gathers the notification blacklist into a set.
 * InitConfig runs this once under the global mutex and stores the result, which Config, Options
 * and BlacklistedNotificationHosts return without locking.
 */
#include "common/config.h"

#include <cstdlib>
#include <functional>
#include <mutex>

#include "common/log.h"
#include "common/strings.h"

namespace kiv {
namespace {

// One command-line option that, when given a non-empty value, writes that value into one field of
// AllConfig.
struct OverrideOption {
  const char* name;
  const char* help;
  std::function<void(AllConfig&, const std::string&)> apply;
};

// A height option that does not parse sets the height to 0.
int64_t HeightOrZero(const std::string& v) { return ParseInt64(v).value_or(0); }

// Each macro makes the setter lambda for one field: text is copied as given, and a height is
// parsed through HeightOrZero.
#define KIV_TEXT_FIELD(field) [](AllConfig& c, const std::string& v) { c.field = v; }
#define KIV_HEIGHT_FIELD(field) \
  [](AllConfig& c, const std::string& v) { c.field = HeightOrZero(v); }

const std::vector<OverrideOption>& OverrideOptions() {
  // Built once, on first use. Registration and override application walk the same list, so a new
  // override needs only an entry here.
  static const std::vector<OverrideOption> options = {
      {"btc_height", "btc starting block height", KIV_HEIGHT_FIELD(Btc.InitialHeight)},
      {"btc_rpc_host", "btc rpc host", KIV_TEXT_FIELD(Btc.RpcHost)},
      {"btc_rpc_user", "btc rpcuser", KIV_TEXT_FIELD(Btc.RpcUser)},
      {"btc_rpc_password", "btc rpc password", KIV_TEXT_FIELD(Btc.RpcPass)},
      {"btc_zmqpubrawtx", "btc zmqpubrawtx", KIV_TEXT_FIELD(Btc.ZmqHost)},
      {"oxa_height", "oxa starting block height", KIV_HEIGHT_FIELD(Oxa.InitialHeight)},
      {"oxa_rpc_host", "oxa rpc host", KIV_TEXT_FIELD(Oxa.RpcHost)},
      {"oxa_rpc_user", "oxa rpcuser", KIV_TEXT_FIELD(Oxa.RpcUser)},
      {"oxa_rpc_password", "oxa rpc password", KIV_TEXT_FIELD(Oxa.RpcPass)},
      {"oxa_zmqpubrawtx", "oxa zmqpubrawtx", KIV_TEXT_FIELD(Oxa.ZmqHost)},
      {"doge_height", "doge starting block height", KIV_HEIGHT_FIELD(Doge.InitialHeight)},
      {"doge_rpc_host", "doge rpc host", KIV_TEXT_FIELD(Doge.RpcHost)},
      {"doge_rpc_user", "doge rpcuser", KIV_TEXT_FIELD(Doge.RpcUser)},
      {"doge_rpc_password", "doge rpc password", KIV_TEXT_FIELD(Doge.RpcPass)},
      {"doge_zmqpubrawtx", "doge zmqpubrawtx", KIV_TEXT_FIELD(Doge.ZmqHost)},
      {"server_port", "server port", KIV_TEXT_FIELD(Web.Port)},
      {"https_pem_file", "http pem file", KIV_TEXT_FIELD(Web.PemFile)},
      {"https_key_file", "https key file", KIV_TEXT_FIELD(Web.KeyFile)},
      {"domain_name", "domain name", KIV_TEXT_FIELD(Web.Host)},
      {"mongo_uri", "mongodb uri", KIV_TEXT_FIELD(MongoDb.MongoURI)},
      {"mongo_db_name", "mongodb database name", KIV_TEXT_FIELD(MongoDb.DbName)},
      {"sync_mode", "quenda sync mode", KIV_TEXT_FIELD(Quenda.SyncMode)},
      {"mongo_node_uri", "mongo node uri", KIV_TEXT_FIELD(Quenda.MongoNodeURI)},
      {"only_host", "quenda only_host", KIV_TEXT_FIELD(Quenda.OnlyHost)},
      {"sulvar", "sulvar host", KIV_TEXT_FIELD(Statistics.SulvarHost)},
  };
  return options;
}

#undef KIV_TEXT_FIELD
#undef KIV_HEIGHT_FIELD

// PopCutNum values for btc, oxa and doge, in that order.
struct Preset {
  int64_t btc, oxa, doge;
};

// Writers take mu; the accessors below read `loaded` without taking it.
struct Globals {
  std::mutex mu;
  LoadedConfig loaded;
};

// A function-local static, so the globals are built on first use whatever the order of static
// initialisation.
Globals& G() {
  static Globals g;
  return g;
}

}  // namespace

// The pointer refers into this AllConfig and stays valid as long as it does.
const ChainConfig* AllConfig::Chain(const std::string& name) const {
  if (name == "btc") return &Btc;
  if (name == "doge") return &Doge;
  if (name == "oxa") return &Oxa;
  return nullptr;
}

bool AllConfig::HasModule(const std::string& name) const {
  for (const auto& m : Module)
    if (m == name) return true;
  return false;
}

void RegisterConfigFlags(FlagSet& flags) {
  flags.Register("chain", "btc", "Which chain to perform indexing");
  flags.Register("database", "mongo", "Which database to use");
  flags.Register("test", "", "Connect to testnet");
  flags.Register("server", "1", "Run the explorer service");
  flags.Register("config", "", "Config file");
  // Every override option defaults to empty, which ApplyOverrides reads as not given.
  for (const auto& o : OverrideOptions()) flags.Register(o.name, "", o.help);
  flags.Register("is_full_node", "0", "is full node");
}

void ApplyOverrides(const FlagSet& flags, AllConfig& cfg) {
  for (const auto& o : OverrideOptions()) {
    const std::string v = flags.Get(o.name);
    // An empty value leaves the file's value in place. For heights, a given but unparsable value
    // sets 0.
    if (!v.empty()) o.apply(cfg, v);
  }
  // The option's default "0" is not empty, so the file's isFullNode never survives.
  cfg.Sync.IsFullNode = flags.Get("is_full_node") == "1";
}

void ApplyTestPresets(const std::string& test, AllConfig& cfg) {
  // Anything other than exactly "0", "1" or "2" leaves the configuration untouched: "10" is caught
  // by its length and "3" by the final else.
  if (test.size() != 1) return;
  Preset p;
  if (test == "0") p = {21, 21, 21};
  else if (test == "1") p = {17, 8, 17};
  else if (test == "2") p = {0, 0, 0};
  else return;
  // The preset replaces the file's PopCutNum for all three chains and the protocol id, whatever
  // the file held.
  cfg.Btc.PopCutNum = p.btc;
  cfg.Oxa.PopCutNum = p.oxa;
  cfg.Doge.PopCutNum = p.doge;
  cfg.ProtocolID = "7a6f72626974";
}

Status ValidateConfig(const AllConfig& cfg) {
  if (cfg.Pebble.Num < 1)
    return Status::InvalidArgument(log::Format(
        "[pebble] num must be at least 1 (got %lld): the PIN store needs at least one shard",
        static_cast<long long>(cfg.Pebble.Num)));
  // The name comes first in each pair so the error names the chain's table.
  for (const auto& [name, chain] : {std::pair{"btc", &cfg.Btc}, std::pair{"doge", &cfg.Doge},
                                    std::pair{"oxa", &cfg.Oxa}}) {
    // 0 is allowed here and means prefetching is off; nothing maps it to the default.
    if (chain->PrefetchBlocks < 0 || chain->PrefetchBlocks > ChainConfig::kMaxPrefetchBlocks)
      return Status::InvalidArgument(log::Format(
          "[%s] prefetchBlocks must be between 0 and %lld (got %lld)", name,
          static_cast<long long>(ChainConfig::kMaxPrefetchBlocks),
          static_cast<long long>(chain->PrefetchBlocks)));
  }
  // A 0 from the file was already replaced with the default during decoding, so only a negative
  // value is refused here.
  if (cfg.Web.MaxPageSize < 0)
    return Status::InvalidArgument(log::Format(
        "[web] maxPageSize must be at least 1, or 0 for the default %lld (got %lld)",
        static_cast<long long>(WebConfig::kDefaultMaxPageSize),
        static_cast<long long>(cfg.Web.MaxPageSize)));
  for (const auto& [key, value] : {std::pair{"maxConnsPerAddr", cfg.Web.MaxConnsPerAddr},
                                   std::pair{"requestLineTimeoutSeconds",
                                             cfg.Web.RequestLineTimeoutSeconds}}) {
    if (value < 0)
      return Status::InvalidArgument(log::Format(
          "[web] %s must be at least 1, or 0 for the default (got %lld)", key,
          static_cast<long long>(value)));
  }
  if (cfg.Web.MaxBuildHeights < 0)
    return Status::InvalidArgument(log::Format(
        "[web] maxBuildHeights must be at least 1, or 0 for the default %lld (got %lld)",
        static_cast<long long>(WebConfig::kDefaultMaxBuildHeights),
        static_cast<long long>(cfg.Web.MaxBuildHeights)));
  return Status::OK();
}

Result<LoadedConfig> LoadConfig(const FlagSet& flags, const std::string& default_path) {
  LoadedConfig out;
  out.Options.Chain = flags.Get("chain");
  out.Options.Database = flags.Get("database");
  out.Options.Test = flags.Get("test");
  out.Options.Server = flags.Get("server");
  const std::string config_flag = flags.Get("config");
  out.Options.ConfigPath = config_flag.empty() ? default_path : config_flag;

  // A file that cannot be read or decoded ends loading before any override is applied.
  Result<AllConfig> cfg = DecodeConfigFile(out.Options.ConfigPath);
  if (!cfg.ok()) return cfg.status();
  out.Config = std::move(cfg).value();
  // Order matters: presets come after the file and the overrides, so their values win. Validation
  // comes last so it sees the final values.
  ApplyOverrides(flags, out.Config);
  ApplyTestPresets(out.Options.Test, out.Config);
  KIV_RETURN_IF_ERROR(ValidateConfig(out.Config));
  // The set removes duplicate host entries from the list.
  for (const auto& h : out.Config.Quenda.NotifcationBlackedHost)
    out.BlacklistedNotificationHosts.insert(h);
  return out;
}

void InitConfig(const std::string& default_path) {
  Globals& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  // Registration must come before parsing, and both before LoadConfig, which reads the parsed
  // values.
  RegisterConfigFlags(GlobalFlags());
  ParseGlobalFlagsOrExit();
  Result<LoadedConfig> loaded = LoadConfig(GlobalFlags(), default_path);
  // Any load error is printed and ends the process with status 1; no partial configuration is
  // stored.
  if (!loaded.ok()) {
    log::Printf("%s", loaded.status().message().c_str());
    std::exit(1);
  }
  g.loaded = std::move(loaded).value();
}

const AllConfig& Config() { return G().loaded.Config; }
const RunOptions& Options() { return G().loaded.Options; }
const std::set<std::string>& BlacklistedNotificationHosts() {
  return G().loaded.BlacklistedNotificationHosts;
}

// Takes the lock as InitConfig does, but readers of Config() take none.
void SetConfigForTesting(LoadedConfig loaded) {
  std::lock_guard<std::mutex> lock(G().mu);
  G().loaded = std::move(loaded);
}

}  // namespace kiv
