// What the JSON API routes read: the stores, the runtime and the public host name. Built once
// by the server's start and copied into every route, so tests can point it at their own stores.
#pragma once

#include <string>

#include "common/config.h"
#include "store/pebble_data.h"

namespace kiv::indexer {
class Runtime;
}

namespace kiv::api {

struct ApiContext {
  // The stores; while it has no open database the routes answer their failure.
  const store::PebbleData* pebble = nullptr;
  // The indexing runtime (chain adapters, sync state), for routes that read the chains; may be
  // null.
  indexer::Runtime* runtime = nullptr;
  // The `host` of the [web] section; links to a PIN's page and content start with it.
  std::string host;
  // The largest `size` of a paged list; a larger one answers the parameter error.
  int64_t max_page_size = WebConfig::kDefaultMaxPageSize;
  // The `adminToken` of the configuration; empty: no request presents the right one.
  std::string admin_token;

  const store::Database* db() const { return pebble ? pebble->database() : nullptr; }
};

}  // namespace kiv::api
