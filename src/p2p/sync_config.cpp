/*
 * Decodes the peer-to-peer JSON settings into a P2PSyncConfig and holds the current record, the
 * file path, the last reload error and two reload hooks in one lazily built State. ReloadConfig
 * reads the path, reads and decodes the file with no lock held, swaps the record in, clears the
 * error, then runs the hooks. The record has its own shared lock so GetConfig readers share it,
 * while path, error and hooks sit under a separate mutex. No function holds both locks at once, so
 * there is no lock order to keep.
 */
#include "p2p/sync_config.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <mutex>
#include <shared_mutex>

#include "common/files.h"
#include "common/log.h"
#include "common/strings.h"

namespace kiv::p2p {
namespace {

struct State {
  std::shared_mutex mu;  // guards cfg
  P2PSyncConfig cfg;
  std::mutex meta_mu;  // guards the rest
  std::string path;
  std::string last_error;
  ReloadHook presence_hook;
  ReloadHook bootstrap_hook;
};

// A function-local static is built on first call, and C++ makes that first construction
// thread-safe, so any caller may reach it first.
State& S() {
  static State s;
  return s;
}

Status TypeError(const char* key, const char* want) {
  return Status::InvalidArgument(
      log::Format("json: cannot unmarshal value of key %s: expected %s", key, want));
}

// Appends rather than replacing; elements before a bad one stay in out, but the caller then drops
// the whole record.
Status ReadStrings(const rapidjson::Value& v, const char* key, std::vector<std::string>& out) {
  if (v.IsNull()) return Status::OK();
  if (!v.IsArray()) return TypeError(key, "a list of strings");
  for (const auto& item : v.GetArray()) {
    if (!item.IsString()) return TypeError(key, "a list of strings");
    out.emplace_back(item.GetString(), item.GetStringLength());
  }
  return Status::OK();
}

Status ReadString(const rapidjson::Value& v, const char* key, std::string& out) {
  if (v.IsNull()) return Status::OK();
  if (!v.IsString()) return TypeError(key, "a string");
  out.assign(v.GetString(), v.GetStringLength());
  return Status::OK();
}

// A fractional number such as 1.5, or one outside the int64 range, is a type error here, not
// truncated.
Status ReadInt(const rapidjson::Value& v, const char* key, int64_t& out) {
  if (v.IsNull()) return Status::OK();
  if (!v.IsInt64()) return TypeError(key, "an integer");
  out = v.GetInt64();
  return Status::OK();
}

Status ReadBool(const rapidjson::Value& v, const char* key, bool& out) {
  if (v.IsNull()) return Status::OK();
  if (!v.IsBool()) return TypeError(key, "a boolean");
  out = v.GetBool();
  return Status::OK();
}

}  // namespace

bool ChainSourceEnabled(const P2PSyncConfig& cfg) {
  return cfg.EnableChainSource.value_or(true);
}

Result<P2PSyncConfig> DecodeP2PSyncConfig(const std::string& json) {
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  if (doc.HasParseError())
    return Status::InvalidArgument(log::Format("invalid JSON at offset %zu: %s",
                                               doc.GetErrorOffset(),
                                               rapidjson::GetParseError_En(doc.GetParseError())));
  // A top-level array, string or number is rejected even when it parses.
  if (!doc.IsObject()) return Status::InvalidArgument("json: p2p config must be a JSON object");

  P2PSyncConfig c;
  for (const auto& m : doc.GetObject()) {
    const std::string key(m.name.GetString(), m.name.GetStringLength());
    const rapidjson::Value& v = m.value;
    const char* k = key.c_str();
    Status s;
    if (key == "p2p_sync_mode")
      s = ReadString(v, k, c.SyncMode);
    else if (key == "p2p_selective_addresses")
      s = ReadStrings(v, k, c.SelectiveAddresses);
    else if (key == "p2p_selective_paths")
      s = ReadStrings(v, k, c.SelectivePaths);
    else if (key == "p2p_block_addresses")
      s = ReadStrings(v, k, c.BlockAddresses);
    else if (key == "p2p_block_paths")
      s = ReadStrings(v, k, c.BlockPaths);
    else if (key == "p2p_max_content_size_kb")
      s = ReadInt(v, k, c.MaxContentSizeKB);
    else if (key == "p2p_bootstrap_nodes")
      s = ReadStrings(v, k, c.BootstrapNodes);
    else if (key == "p2p_enable_relay")
      s = ReadBool(v, k, c.EnableRelay);
    else if (key == "p2p_listen_port")
      s = ReadInt(v, k, c.ListenPort);
    else if (key == "p2p_announce_addrs")
      s = ReadStrings(v, k, c.AnnounceAddrs);
    else if (key == "p2p_storage_limit_gb") {
      // Integers are accepted too and read as doubles; null leaves the zero default.
      if (!v.IsNull() && !v.IsNumber())
        s = TypeError(k, "a number");
      else if (v.IsNumber())
        c.StorageLimitGB = v.GetDouble();
    } else if (key == "p2p_own_addresses")
      s = ReadStrings(v, k, c.OwnAddresses);
    else if (key == "p2p_enable_chain_source") {
      // Only an explicit boolean sets the optional, so null keeps it absent and ChainSourceEnabled
      // falls back to true.
      bool b = false;
      s = ReadBool(v, k, b);
      if (s.ok() && !v.IsNull()) c.EnableChainSource = b;
    } else if (key == "p2p_presence_global_zorbits")
      s = ReadStrings(v, k, c.PresenceGlobalZorbits);
    else if (key == "p2p_presence_interval_ms")
      s = ReadInt(v, k, c.PresenceIntervalMs);
    else if (key == "p2p_fetch_timeout_seconds")
      s = ReadInt(v, k, c.FetchTimeoutSeconds);
    else if (key == "p2p_fetch_max_response_kb")
      s = ReadInt(v, k, c.FetchMaxResponseKB);
    else if (key == "p2p_serve_request_timeout_seconds")
      s = ReadInt(v, k, c.ServeRequestTimeoutSeconds);
    // The first bad key ends decoding.
    KIV_RETURN_IF_ERROR(s);
  }
  // Zero or negative bounds take the defaults, e.g. a FetchMaxResponseKB of -1 becomes 16384 and a
  // FetchTimeoutSeconds of 0 becomes 30.
  const P2PSyncConfig defaults;
  for (auto [value, fallback] :
       {std::pair{&c.FetchTimeoutSeconds, defaults.FetchTimeoutSeconds},
        std::pair{&c.FetchMaxResponseKB, defaults.FetchMaxResponseKB},
        std::pair{&c.ServeRequestTimeoutSeconds, defaults.ServeRequestTimeoutSeconds}}) {
    if (*value <= 0) *value = fallback;
  }
  return c;
}

void SetConfigPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(S().meta_mu);
  S().path = path;
}

std::string ConfigPath() {
  std::lock_guard<std::mutex> lock(S().meta_mu);
  return S().path;
}

Status ReloadConfig() {
  State& s = S();
  std::string path;
  {
    std::lock_guard<std::mutex> lock(s.meta_mu);
    // With no file configured, a reload succeeds, leaves the record untouched and clears any old
    // error.
    if (s.path.empty()) {
      s.last_error.clear();
      return Status::OK();
    }
    path = s.path;
  }
  // Records the trimmed message for LastReloadError and passes the status through unchanged.
  auto fail = [&s](Status st) {
    std::lock_guard<std::mutex> lock(s.meta_mu);
    s.last_error = std::string(TrimSpace(st.message()));
    return st;
  };

  // The read and decode run with no lock held, so slow file access never blocks GetConfig or the
  // setters.
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) return fail(text.status());
  Result<P2PSyncConfig> cfg = DecodeP2PSyncConfig(*text);
  if (!cfg.ok()) return fail(cfg.status());
  {
    std::unique_lock<std::shared_mutex> lock(s.mu);
    s.cfg = *cfg;
  }
  // Hooks are copied under the lock and called after it is released, so a hook may call GetConfig,
  // LastReloadError or a Set hook without deadlocking on the non-recursive mutex.
  ReloadHook presence, bootstrap;
  {
    std::lock_guard<std::mutex> lock(s.meta_mu);
    s.last_error.clear();
    presence = s.presence_hook;
    bootstrap = s.bootstrap_hook;
  }
  // Hooks get the record this reload decoded, not a fresh GetConfig, so they see these values even
  // if another reload has since replaced s.cfg; presence runs before bootstrap.
  if (presence) presence(*cfg);
  if (bootstrap) bootstrap(*cfg);
  return Status::OK();
}

P2PSyncConfig GetConfig() {
  std::shared_lock<std::shared_mutex> lock(S().mu);
  return S().cfg;
}

std::string LastReloadError() {
  std::lock_guard<std::mutex> lock(S().meta_mu);
  return S().last_error;
}

void SetPresenceRebuildHook(ReloadHook hook) {
  std::lock_guard<std::mutex> lock(S().meta_mu);
  S().presence_hook = std::move(hook);
}

void SetBootstrapReconnectHook(ReloadHook hook) {
  std::lock_guard<std::mutex> lock(S().meta_mu);
  S().bootstrap_hook = std::move(hook);
}

// The two locks are taken one after the other, never together, matching the rest of this file.
void ResetForTesting() {
  {
    std::unique_lock<std::shared_mutex> lock(S().mu);
    S().cfg = P2PSyncConfig{};
  }
  std::lock_guard<std::mutex> lock(S().meta_mu);
  S().path.clear();
  S().last_error.clear();
  S().presence_hook = nullptr;
  S().bootstrap_hook = nullptr;
}

}  // namespace kiv::p2p
