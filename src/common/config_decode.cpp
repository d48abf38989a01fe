// TOML decoding of AllConfig with case-insensitive table and key names.
#include <toml++/toml.h>

#include "common/config.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"

namespace kiv {
namespace {

// Names a node's TOML type for the mismatch message; types not listed report "none".
const char* TypeName(toml::node_type t) {
  switch (t) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "bool";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "datetime";
    default: return "none";
  }
}

// Walks one table, remembering the first type error with the key's dotted path and line.
class Decoder {
 public:
  // `source` only labels error messages.
  explicit Decoder(std::string source) : source_(std::move(source)) {}

  // The exact-case key is tried first. Otherwise the first key whose lower-cased form matches is
  // taken, found by a linear scan of the table.
  const toml::node* Find(const toml::table& t, std::string_view key) const {
    if (const toml::node* exact = t.get(key)) return exact;
    const std::string want = ToLower(key);
    for (const auto& [k, v] : t)
      if (ToLower(k.str()) == want) return &v;
    return nullptr;
  }

  // An absent key gives nullptr silently. A present value that is not a table records a failure
  // and also gives nullptr, so the caller skips that section and decoding goes on.
  const toml::table* Table(const toml::table& t, std::string_view key, const std::string& path) {
    const toml::node* n = Find(t, key);
    if (n == nullptr) return nullptr;
    if (!n->is_table()) {
      Fail(*n, path, "table");
      return nullptr;
    }
    return n->as_table();
  }

  // An absent key leaves `out` as it was, so the struct's default stays. A value of another type
  // records a failure and also leaves `out` unchanged.
  void Str(const toml::table& t, std::string_view key, const std::string& path, std::string& out) {
    if (const toml::node* n = Find(t, key)) Str(*n, path, out);
  }
  void Int(const toml::table& t, std::string_view key, const std::string& path, int64_t& out) {
    if (const toml::node* n = Find(t, key)) Int(*n, path, out);
  }
  // Only a TOML boolean is accepted; an integer such as 1 is a type failure, not true.
  void Bool(const toml::table& t, std::string_view key, const std::string& path, bool& out) {
    const toml::node* n = Find(t, key);
    if (n == nullptr) return;
    if (auto v = n->value_exact<bool>()) out = *v;
    else Fail(*n, path, "bool");
  }
  // A present array replaces the whole list. An element that is not a string records a failure and
  // still adds an empty string.
  void StrList(const toml::table& t, std::string_view key, const std::string& path,
               std::vector<std::string>& out) {
    const toml::node* n = Find(t, key);
    if (n == nullptr) return;
    const toml::array* a = n->as_array();
    if (a == nullptr) return Fail(*n, path, "array");
    out.clear();
    for (const toml::node& item : *a) {
      std::string s;
      Str(item, path, s);
      out.push_back(std::move(s));
    }
  }

  // Arrays of tables: calls fn(table, path) for each element.
  template <typename Fn>
  void TableList(const toml::table& t, std::string_view key, const std::string& path, Fn fn) {
    const toml::node* n = Find(t, key);
    if (n == nullptr) return;
    const toml::array* a = n->as_array();
    if (a == nullptr) return Fail(*n, path, "array");
    // An element that is not a table is reported under its indexed path, such as fields[2], and
    // skipped; later elements are still decoded.
    for (size_t i = 0; i < a->size(); ++i) {
      const toml::node& item = *a->get(i);
      const std::string item_path = path + "[" + std::to_string(i) + "]";
      if (!item.is_table()) Fail(item, item_path, "table");
      else fn(*item.as_table(), item_path);
    }
  }

  Status status() const { return status_; }

 private:
  // These private overloads work on a node already found; the public ones above look the key up
  // first.
  void Str(const toml::node& n, const std::string& path, std::string& out) {
    if (auto v = n.value_exact<std::string>()) out = *v;
    else Fail(n, path, "string");
  }
  // value_exact<int64_t> accepts only TOML integers, so 10.0 for a count is a type failure.
  void Int(const toml::node& n, const std::string& path, int64_t& out) {
    if (auto v = n.value_exact<int64_t>()) out = *v;
    else Fail(n, path, "integer");
  }
  // Only the first failure is kept and later ones are dropped, though decoding continues to the
  // end.
  void Fail(const toml::node& n, const std::string& path, const char* want) {
    if (!status_.ok()) return;
    // The value itself is never quoted: it may be a password.
    status_ = Status::InvalidArgument(log::Format(
        "%s: line %u: key %s: incompatible types: TOML value has type %s; destination has type %s",
        source_.c_str(), n.source().begin.line, path.c_str(), TypeName(n.type()), want));
  }

  // Prefixes every failure message.
  std::string source_;
  // Holds the first failure, once one occurs.
  Status status_;
};

// A missing chain table leaves every field at its struct default, such as PrefetchBlocks 8. A
// present prefetchBlocks of 0 stays 0 and turns prefetching off.
void DecodeChain(Decoder& d, const toml::table* t, const std::string& name, ChainConfig& c) {
  if (t == nullptr) return;
  // Paths are built as "<chain>.<key>", so a failure names a key such as btc.popCutNum.
  d.Int(*t, "initialHeight", name + ".initialHeight", c.InitialHeight);
  d.Int(*t, "vyn20Height", name + ".vyn20Height", c.Vyn20Height);
  d.Str(*t, "rpcHost", name + ".rpcHost", c.RpcHost);
  d.Str(*t, "rpcUser", name + ".rpcUser", c.RpcUser);
  d.Str(*t, "rpcPass", name + ".rpcPass", c.RpcPass);
  d.Bool(*t, "rpcHttpPostMode", name + ".rpcHttpPostMode", c.RpcHttpPostMode);
  d.Bool(*t, "rpcDisableTLS", name + ".rpcDisableTLS", c.RpcDisableTLS);
  d.Str(*t, "zmqHost", name + ".zmqHost", c.ZmqHost);
  d.Int(*t, "popCutNum", name + ".popCutNum", c.PopCutNum);
  d.Int(*t, "prefetchBlocks", name + ".prefetchBlocks", c.PrefetchBlocks);
}

void DecodeProtocols(Decoder& d, const toml::table& root, AllConfig& cfg) {
  const toml::table* protocols = d.Table(root, "protocols", "protocols");
  if (protocols == nullptr) return;
  // Every key under [protocols] is one protocol. A non-table entry is reported and skipped, and
  // the rest are still decoded.
  for (const auto& [k, v] : *protocols) {
    const std::string path = "protocols." + std::string(k.str());
    // Looked up again by the iterated key, which matches exactly, so Find returns this same node.
    const toml::table* t = d.Table(*protocols, k.str(), path);
    if (t == nullptr) continue;
    ProtocolConfig p;
    d.Str(*t, "key", path + ".key", p.Key);
    // The lambdas append into p, which is stored only after both lists are read.
    d.TableList(*t, "fields", path + ".fields", [&](const toml::table& f, const std::string& fp) {
      ProtocolFieldConfig field;
      d.Str(f, "name", fp + ".name", field.Name);
      d.Str(f, "class", fp + ".class", field.Class);
      d.Int(f, "length", fp + ".length", field.Length);
      p.Fields.push_back(std::move(field));
    });
    d.TableList(*t, "indexes", path + ".indexes", [&](const toml::table& f, const std::string& fp) {
      ProtocolIndexConfig index;
      d.StrList(f, "fields", fp + ".fields", index.Fields);
      // An index without a unique key stays non-unique.
      d.Bool(f, "unique", fp + ".unique", index.Unique);
      p.Indexes.push_back(std::move(index));
    });
    // Stored under the key as spelled in the file, so two spellings of a name stay two entries.
    cfg.Protocols[std::string(k.str())] = std::move(p);
  }
}

// Reads the fixed root keys first, then each section. A missing section keeps every default of its
// struct.
void DecodeRoot(Decoder& d, const toml::table& root, AllConfig& cfg) {
  d.Str(root, "protocolID", "protocolID", cfg.ProtocolID);
  d.StrList(root, "module", "module", cfg.Module);
  d.StrList(root, "syncHost", "syncHost", cfg.SyncHost);
  d.StrList(root, "blockedHost", "blockedHost", cfg.BlockedHost);
  d.Str(root, "adminToken", "adminToken", cfg.AdminToken);
  d.Str(root, "cacheUrl", "cacheUrl", cfg.CacheUrl);
  d.Str(root, "syncDB", "syncDB", cfg.SyncDB);
  // Protocols are decoded before the sections, so a type failure there is the one reported over
  // any later one.
  DecodeProtocols(d, root, cfg);

  if (const toml::table* t = d.Table(root, "sync", "sync")) {
    d.Bool(*t, "isFullNode", "sync.isFullNode", cfg.Sync.IsFullNode);
    d.Bool(*t, "vyn20Only", "sync.vyn20Only", cfg.Sync.Vyn20Only);
    d.StrList(*t, "syncProtocols", "sync.syncProtocols", cfg.Sync.SyncProtocols);
    d.Bool(*t, "syncAllData", "sync.syncAllData", cfg.Sync.SyncAllData);
    d.Str(*t, "syncBeginTime", "sync.syncBeginTime", cfg.Sync.SyncBeginTime);
    d.Str(*t, "syncEndTime", "sync.syncEndTime", cfg.Sync.SyncEndTime);
    d.Int(*t, "reSyncNum", "sync.reSyncNum", cfg.Sync.ReSyncNum);
    // A reorgDepth of 0 is kept as 0; only [web] values map 0 to a default.
    d.Int(*t, "reorgDepth", "sync.reorgDepth", cfg.Sync.ReorgDepth);
    d.Bool(*t, "journalEveryBlock", "sync.journalEveryBlock", cfg.Sync.JournalEveryBlock);
  }
  DecodeChain(d, d.Table(root, "btc", "btc"), "btc", cfg.Btc);
  DecodeChain(d, d.Table(root, "oxa", "oxa"), "oxa", cfg.Oxa);
  DecodeChain(d, d.Table(root, "doge", "doge"), "doge", cfg.Doge);
  if (const toml::table* t = d.Table(root, "pebble", "pebble")) {
    d.Str(*t, "dir", "pebble.dir", cfg.Pebble.Dir);
    d.Int(*t, "num", "pebble.num", cfg.Pebble.Num);
  }
  if (const toml::table* t = d.Table(root, "web", "web")) {
    d.Str(*t, "port", "web.port", cfg.Web.Port);
    d.Str(*t, "pemFile", "web.pemFile", cfg.Web.PemFile);
    d.Str(*t, "keyFile", "web.keyFile", cfg.Web.KeyFile);
    d.Str(*t, "host", "web.host", cfg.Web.Host);
    d.Int(*t, "maxPageSize", "web.maxPageSize", cfg.Web.MaxPageSize);
    // Each 0-to-default check follows its read, so an explicit 0 in the file and an absent [web]
    // key both end at the default. A negative value passes here and is refused by ValidateConfig.
    if (cfg.Web.MaxPageSize == 0) cfg.Web.MaxPageSize = WebConfig::kDefaultMaxPageSize;
    d.Str(*t, "sourceUrl", "web.sourceUrl", cfg.Web.SourceUrl);
    d.Str(*t, "communityUrl", "web.communityUrl", cfg.Web.CommunityUrl);
    d.Int(*t, "maxConnsPerAddr", "web.maxConnsPerAddr", cfg.Web.MaxConnsPerAddr);
    if (cfg.Web.MaxConnsPerAddr == 0) cfg.Web.MaxConnsPerAddr = WebConfig::kDefaultMaxConnsPerAddr;
    d.Int(*t, "requestLineTimeoutSeconds", "web.requestLineTimeoutSeconds",
          cfg.Web.RequestLineTimeoutSeconds);
    if (cfg.Web.RequestLineTimeoutSeconds == 0)
      cfg.Web.RequestLineTimeoutSeconds = WebConfig::kDefaultRequestLineTimeoutSeconds;
    d.Int(*t, "maxBuildHeights", "web.maxBuildHeights", cfg.Web.MaxBuildHeights);
    if (cfg.Web.MaxBuildHeights == 0) cfg.Web.MaxBuildHeights = WebConfig::kDefaultMaxBuildHeights;
  }
  if (const toml::table* t = d.Table(root, "quenda", "quenda")) {
    QuendaConfig& q = cfg.Quenda;
    d.Str(*t, "onlyHost", "quenda.onlyHost", q.OnlyHost);
    // The key is spelled exactly as written here; Find only relaxes case, so a differently spelled
    // key is not found.
    d.StrList(*t, "notifcationBlackedHost", "quenda.notifcationBlackedHost", q.NotifcationBlackedHost);
    d.Str(*t, "pubkey", "quenda.pubkey", q.Pubkey);
    d.Str(*t, "prikey", "quenda.prikey", q.Prikey);
    d.Str(*t, "mongoNodeURI", "quenda.mongoNodeURI", q.MongoNodeURI);
    d.Str(*t, "syncMode", "quenda.syncMode", q.SyncMode);
    d.Str(*t, "feeRateHost", "quenda.feeRateHost", q.FeeRateHost);
    d.Int(*t, "feeLimit", "quenda.feeLimit", q.FeeLimit);
  }
  if (const toml::table* t = d.Table(root, "mongoDb", "mongoDb")) {
    d.Str(*t, "mongoURI", "mongoDb.mongoURI", cfg.MongoDb.MongoURI);
    d.Str(*t, "dbName", "mongoDb.dbName", cfg.MongoDb.DbName);
    d.Int(*t, "poolSize", "mongoDb.poolSize", cfg.MongoDb.PoolSize);
    d.Int(*t, "timeOut", "mongoDb.timeOut", cfg.MongoDb.TimeOut);
  }
  if (const toml::table* t = d.Table(root, "statistics", "statistics")) {
    d.Str(*t, "sulvarHost", "statistics.sulvarHost", cfg.Statistics.SulvarHost);
    d.StrList(*t, "allowHost", "statistics.allowHost", cfg.Statistics.AllowHost);
    d.StrList(*t, "allowProtocols", "statistics.allowProtocols", cfg.Statistics.AllowProtocols);
  }
}

}  // namespace

// Syntax errors arrive from toml::parse as an exception and become a status with line and column.
// Type errors come from the Decoder afterwards.
Result<AllConfig> DecodeConfig(const std::string& toml_text, const std::string& source) {
  toml::table root;
  try {
    root = toml::parse(toml_text, std::string_view(source));
  } catch (const toml::parse_error& e) {
    return Status::InvalidArgument(log::Format("%s: line %u, column %u: %s", source.c_str(),
                                               e.source().begin.line, e.source().begin.column,
                                               std::string(e.description()).c_str()));
  }
  AllConfig cfg;
  Decoder d(source);
  DecodeRoot(d, root, cfg);
  // A type failure discards everything decoded, including values read after it.
  if (!d.status().ok()) return d.status();
  return cfg;
}

// The path doubles as the source name, so messages begin with the file's path. A read failure is
// returned unchanged.
Result<AllConfig> DecodeConfigFile(const std::string& path) {
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) return text.status();
  return DecodeConfig(*text, path);
}

}  // namespace kiv
