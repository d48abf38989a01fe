// The peer-to-peer routes: the settings reload, the node status, the connected peers and the
// presence view.
#include "api/admin_auth.h"
#include "api/respond/respond.h"
#include "api/routes/installers.h"
#include "api/routes/views.h"
#include "p2p/node_status.h"
#include "p2p/presence.h"
#include "p2p/sync_config.h"

namespace kiv::api::routes {
namespace {

// Keeps the list's order; an empty list is written as [].
void WriteStrings(JsonText& j, const std::vector<std::string>& list) {
  j.w().StartArray();
  for (const std::string& s : list) j.String(s);
  j.w().EndArray();
}

// The settings file changes what the node accepts from peers and whom it dials, so a web page
// must not be able to trigger it: the admin token, or a local client that is no browser.
Response Reload(const Request& req, const std::string& admin_token) {
  // Either check alone is enough. A request that passes neither gets 403, and the reload is not
  // attempted.
  if (!HasAdminToken(req, admin_token) && !IsLocalNonBrowserClient(req))
    return ErrorTokenAnswer(403);
  // A failed reload answers 500, with the status message as the envelope's message.
  if (Status s = p2p::ReloadConfig(); !s.ok()) {
    respond::ApiResponse r;
    r.code = 500;
    r.message = s.message();
    return r.ToResponse(500);
  }
  return respond::SuccessJson(R"({"status":"reloaded"})");
}

// The status is read once through GetStatus, and every member comes from that one result.
// syncProgress is always written as 0, whatever the status holds.
Response NodeStatusAnswer() {
  const p2p::NodeStatus s = p2p::GetStatus();
  JsonText j{JsonText::AsSuccessData{}};
  j.w().StartObject();
  j.Key("peerCount");
  j.w().Int64(s.PeerCount);
  j.Key("syncProgress");
  j.w().Int(0);
  j.Key("dataSource");
  j.String(s.DataSource);
  j.Key("storageLimitReached");
  j.w().Bool(s.StorageLimitReached);
  j.Key("storageUsedBytes");
  j.w().Uint64(s.StorageUsedBytes);
  j.Key("syncMode");
  j.String(s.SyncMode);
  j.Key("runtimeMode");
  j.String(s.RuntimeMode);
  j.Key("peerId");
  j.String(s.PeerId);
  j.Key("listenAddrs");
  WriteStrings(j, s.ListenAddrs);
  j.w().EndObject();
  return j.TakeSuccess();
}

Response PeersAnswer() {
  JsonText j{JsonText::AsSuccessData{}};
  WriteStrings(j, p2p::GetPeers());
  return j.TakeSuccess();
}

// Optional members are left out rather than written empty: unhealthyReason and
// lastConfigReloadError appear only when non-empty. onlineBots is an object keyed by bot id. Each
// bot's lastSeenSec and expiresAtSec appear only when nonzero, while peerIds is always written.
Response PresenceAnswer() {
  const p2p::PresenceStatus s = p2p::GetPresenceStatus();
  JsonText j{JsonText::AsSuccessData{}};
  j.w().StartObject();
  j.Key("healthy");
  j.w().Bool(s.Healthy);
  j.Key("peerCount");
  j.w().Int64(s.PeerCount);
  if (!s.UnhealthyReason.empty()) {
    j.Key("unhealthyReason");
    j.String(s.UnhealthyReason);
  }
  if (!s.LastConfigReloadError.empty()) {
    j.Key("lastConfigReloadError");
    j.String(s.LastConfigReloadError);
  }
  j.Key("nowSec");
  j.w().Int64(s.NowSec);
  j.Key("onlineBots");
  j.w().StartObject();
  for (const auto& [id, bot] : s.OnlineBots) {
    j.Key(id);
    j.w().StartObject();
    if (bot.LastSeenSec != 0) {
      j.Key("lastSeenSec");
      j.w().Int64(bot.LastSeenSec);
    }
    if (bot.ExpiresAtSec != 0) {
      j.Key("expiresAtSec");
      j.w().Int64(bot.ExpiresAtSec);
    }
    j.Key("peerIds");
    WriteStrings(j, bot.PeerIds);
    j.w().EndObject();
  }
  j.w().EndObject();
  j.w().EndObject();
  return j.TakeSuccess();
}

}  // namespace

// Only the reload route is a POST and checks the admin token, which is captured by value at
// install time. The three read routes need neither the store nor a token.
void InstallP2PRoutes(ApiRoutes& routes, const ApiContext& ctx) {
  routes.api.Post("/config/reload",
                  [token = ctx.admin_token](const Request& req) { return Reload(req, token); });
  routes.api.Get("/p2p/status", [](const Request&) { return NodeStatusAnswer(); });
  routes.api.Get("/p2p/peers", [](const Request&) { return PeersAnswer(); });
  routes.api.Get("/p2p/presence", [](const Request&) { return PresenceAnswer(); });
}

}  // namespace kiv::api::routes
