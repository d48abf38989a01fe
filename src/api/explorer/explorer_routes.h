// The explorer's HTML pages.
#pragma once

#include "api/api_context.h"
#include "api/start.h"

namespace kiv::api::explorer {

// `/`, `/pin/list/:page`, `/mempool/:page`, `/zorbit/:page`, `/blocks/:page`, `/pin/:number`,
// `/tx/:chain/:txid`, and the empty answers of `/search/:key`, `/block/:height` and
// `/node/:rootid`.
void InstallExplorerRoutes(ApiRoutes& routes, const ApiContext& ctx);

}  // namespace kiv::api::explorer
