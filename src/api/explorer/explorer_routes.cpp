/*
 * Maps the explorer's page URLs to handlers. Store-backed pages are wrapped by routes::WithStore
 * with FailAnswer as its failure answer, the transaction page gets the runtime pointer instead,
 * and three paths answer an empty 200 page.
 */
#include "api/explorer/explorer_routes.h"

#include "api/explorer/page_render.h"
#include "api/explorer/pages.h"
#include "api/routes/installers.h"

namespace kiv::api::explorer {
namespace {

using PageHandler = Response (*)(const Request&, const store::PebbleData&);

Handler StorePage(const ApiContext& ctx, PageHandler page) {
  return routes::WithStore(ctx, FailAnswer, page);
}

// Still sets the page security headers, so even these empty answers carry the same policy as
// rendered pages.
Response Empty(const Request&) {
  Response r(200);
  SetPageHeaders(r);
  return r;
}

}  // namespace

void InstallExplorerRoutes(ApiRoutes& routes, const ApiContext& ctx) {
  Router& r = routes.router;
  r.Get("/", StorePage(ctx, IndexPage));
  r.Get("/pin/list/:page", StorePage(ctx, PinListPage));
  r.Get("/mempool/:page", StorePage(ctx, MempoolPage));
  r.Get("/zorbit/:page", StorePage(ctx, ZorbitPage));
  r.Get("/blocks/:page", StorePage(ctx, BlocksPage));
  r.Get("/pin/:number", StorePage(ctx, PinPage));
  indexer::Runtime* runtime = ctx.runtime;
  r.Get("/tx/:chain/:txid", [runtime](const Request& req) { return TxPage(req, runtime); });
  r.Get("/search/:key", Empty);
  r.Get("/block/:height", Empty);
  r.Get("/node/:rootid", Empty);
}

}  // namespace kiv::api::explorer
