// The route files of the JSON API, each installing its own routes.
#pragma once

#include "api/api_context.h"
#include "api/start.h"

namespace kiv::api::routes {

// /api/pin/list, /api/mempool/list, /api/block/list, /api/pin/:numberOrId,
// /api/pin/ver/:pinid/:ver, /api/pin/path/list, /api/address/pin/list/:address,
// /api/zorbit/pin/list/:zorbit.
void InstallPinRoutes(ApiRoutes& routes, const ApiContext& ctx);
// /api/zorbit/list, /api/info/{address,zorbit}/..., /api/v1/users/info/{zorbit,address}/...
void InstallProfileRoutes(ApiRoutes& routes, const ApiContext& ctx);
// /api/notifcation/list.
void InstallNotifcationRoutes(ApiRoutes& routes, const ApiContext& ctx);
// /api/block/file, /api/block/file/partCount, /api/block/file/create, /api/block/id/create.
void InstallBlockFileRoutes(ApiRoutes& routes, const ApiContext& ctx);
// /content/:number, /stream/:number.
void InstallContentRoutes(ApiRoutes& routes, const ApiContext& ctx);
// /api/vyn20/...: the token store's records, read-only.
void InstallVyn20Routes(ApiRoutes& routes, const ApiContext& ctx);
// /debug/count, /debug/sync.
void InstallDebugRoutes(ApiRoutes& routes, const ApiContext& ctx);
// /metrics (the Prometheus text format).
void InstallMetricsRoutes(ApiRoutes& routes, const ApiContext& ctx);
// /api/admin/checkpoint: a copy of every store made while the node runs.
void InstallAdminRoutes(ApiRoutes& routes, const ApiContext& ctx);
// /api/config/reload, /api/p2p/status, /api/p2p/peers, /api/p2p/presence.
void InstallP2PRoutes(ApiRoutes& routes, const ApiContext& ctx);

// A handler that runs `fn(req, stores)` once the stores are open, and answers `unavailable()`
// while they are not.
template <class Unavailable, class Fn>
Handler WithStore(const ApiContext& ctx, Unavailable unavailable, Fn fn) {
  return [ctx, unavailable, fn](const Request& req) -> Response {
    if (!ctx.db()) return unavailable();
    return fn(req, *ctx.pebble);
  };
}

// As WithStore, for a paged list: runs `fn(req, stores, largest page size)`.
template <class Unavailable, class Fn>
Handler WithStorePaged(const ApiContext& ctx, Unavailable unavailable, Fn fn) {
  const int64_t max_page_size = ctx.max_page_size;
  return WithStore(ctx, unavailable,
                   [fn, max_page_size](const Request& req, const store::PebbleData& pebble) {
                     return fn(req, pebble, max_page_size);
                   });
}

}  // namespace kiv::api::routes
