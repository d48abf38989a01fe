/*
 * Builds the node's metric families once, on the first call to Node(), and offers two helpers that
 * count chain RPC calls and HTTP requests into them. The families are made in the order listed,
 * which is the order Exposition writes them, and the object is never destroyed.
 */
#include "common/node_metrics.h"

#include <string>

namespace kiv::metrics {

NodeMetrics& Node() {
  static NodeMetrics* m = new NodeMetrics{
      NewGauge("kiv_indexed_height", "The last height indexed and recorded, per chain."),
      NewGauge("kiv_chain_best_height", "The chain node's best height when last asked."),
      NewCounter("kiv_blocks_indexed_total", "Blocks indexed since the start."),
      NewCounter("kiv_pins_indexed_total", "PINs stored from indexed blocks since the start."),
      NewHistogram("kiv_block_fetch_seconds",
                   "Reading one block from the chain node, with its PINs and lookups."),
      NewHistogram("kiv_block_index_seconds", "Writing one read block into the stores."),
      NewCounter("kiv_rpc_calls_total", "Calls to the chain node, by method."),
      NewCounter("kiv_rpc_failures_total",
                 "Calls to the chain node that failed (unreachable, error answer, bad reply)."),
      NewCounter("kiv_http_requests_total", "HTTP requests answered, by route pattern and status."),
      NewHistogram("kiv_http_request_duration_seconds",
                   "From a request read whole to its answer made, by route pattern."),
      NewGauge("kiv_store_size_bytes", "Bytes on disk of each store's directory."),
      NewGauge("kiv_p2p_peers_connected", "Peers the peer host is connected to."),
  };
  return *m;
}

void CountRpcCall(std::string_view chain, std::string_view method, bool failed) {
  // Both counters use the same label text, so each failure series lines up with its call series.
  const std::string labels = Labels("chain", chain, "method", method);
  Node().rpc_calls.With(labels).Add();
  if (failed) Node().rpc_failures.With(labels).Add();
}

void CountHttpRequest(std::string_view route, int status,
                      std::chrono::steady_clock::duration took) {
  // An empty route becomes one fixed label value, which keeps the series count bounded for
  // requests that matched no route.
  const std::string_view pattern = route.empty() ? std::string_view("unmatched") : route;
  Node().http_requests.With(Labels("route", pattern, "status", std::to_string(status))).Add();
  // The duration histogram is keyed by route only, without the status.
  Node().http_duration.With(Label("route", pattern)).Observe(took);
}

}  // namespace kiv::metrics
