// GET /metrics: the node's metrics in the Prometheus text format. The values that are states
// rather than events (heights recorded, store sizes, peers) are read when the scrape comes.
#include <filesystem>
#include <string>
#include <system_error>

#include "api/routes/installers.h"
#include "common/node_metrics.h"
#include "kiv/runtime.h"
#include "p2p/node_status.h"

namespace kiv::api::routes {
namespace {

constexpr char kExpositionType[] = "text/plain; version=0.0.4; charset=utf-8";

int64_t DirectoryBytes(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  int64_t total = 0;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    if (it->is_regular_file(size_ec)) {
      const auto n = it->file_size(size_ec);
      if (!size_ec) total += static_cast<int64_t>(n);
    }
  }
  return total;
}

void ReadStates(const ApiContext& ctx) {
  metrics::NodeMetrics& m = metrics::Node();
  if (ctx.runtime != nullptr) {
    for (const std::string& chain : ctx.runtime->chainList())
      m.indexed_height.With(metrics::Label("chain", chain))
          .Set(ctx.runtime->StoredSyncHeight(chain));
  }
  if (const store::Database* db = ctx.db()) {
    for (const auto& [name, kv] : db->Stores())
      m.store_bytes.With(metrics::Label("store", name)).Set(DirectoryBytes(kv->path()));
  }
  m.peers_connected.With("").Set(static_cast<int64_t>(p2p::GetPeers().size()));
}

}  // namespace

void InstallMetricsRoutes(ApiRoutes& routes, const ApiContext& ctx) {
  metrics::Node();  // every family listed from the first scrape on
  routes.router.Get("/metrics", [ctx](const Request&) {
    ReadStates(ctx);
    Response r = Response::Text(metrics::Exposition());
    r.SetContentType(kExpositionType);
    return r;
  });
}

}  // namespace kiv::api::routes
