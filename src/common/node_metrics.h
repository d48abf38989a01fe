// The node's metric families, made together so that a scrape lists each of them from the
// start, and the few helpers that the measured code calls.
#pragma once

#include <string_view>

#include "common/metrics.h"

namespace kiv::metrics {

struct NodeMetrics {
  GaugeFamily& indexed_height;     // chain
  GaugeFamily& best_height;        // chain
  CounterFamily& blocks_indexed;   // chain
  CounterFamily& pins_indexed;     // chain
  HistogramFamily& block_fetch;    // chain
  HistogramFamily& block_index;    // chain
  CounterFamily& rpc_calls;        // chain, method
  CounterFamily& rpc_failures;     // chain, method
  CounterFamily& http_requests;    // route, status
  HistogramFamily& http_duration;  // route
  GaugeFamily& store_bytes;        // store
  GaugeFamily& peers_connected;    // (none)
};

NodeMetrics& Node();

// One call to the chain node and whether it failed.
void CountRpcCall(std::string_view chain, std::string_view method, bool failed);
// One answered request, by the pattern of the route that answered it ("" when none did).
void CountHttpRequest(std::string_view route, int status, std::chrono::steady_clock::duration took);

}  // namespace kiv::metrics
