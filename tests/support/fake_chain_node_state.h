// The fake node's chain, faults and counters, and how it answers one request body. Shared by
// the JSON-RPC logic (fake_chain_node.cpp) and the socket server (fake_chain_node_server.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/fake_chain_node.h"

namespace kiv::testing {

// What the server does with one HTTP request.
struct FakeAnswer {
  bool drop = false;  // close the connection without a reply
  std::chrono::milliseconds delay{0};
  unsigned status = 200;
  std::string body;
  bool challenge = false;  // add the WWW-Authenticate header of a 401
};

struct FakeNodeState {
  explicit FakeNodeState(FakeChainNodeOptions options);

  // Answers one POST body sent with the given Authorization header value.
  FakeAnswer Answer(std::string_view authorization, std::string_view body);

  struct FaultRule {
    std::string method;
    FakeFault fault;
    int remaining;  // -1: no limit
  };
  struct MempoolTx {
    FakeTx tx;
    FakeMempoolInfo info;
    int64_t height = 0;  // tip height when it entered
  };
  struct TxPlace {
    size_t block;  // index into blocks
    size_t index;  // position in the block
  };

  const FakeChainNodeOptions opt;
  const std::string expected_authorization;

  mutable std::mutex mu;          // guards everything below
  std::vector<FakeBlock> blocks;  // blocks[i] sits at height opt.first_height + i
  std::unordered_map<std::string, size_t> block_by_hash;
  std::unordered_map<std::string, TxPlace> tx_in_block;
  std::map<std::string, MempoolTx> mempool;
  std::vector<FaultRule> faults;
  std::map<std::string, int64_t> calls;
  std::map<std::pair<std::string, std::string>, int64_t> calls_by_first_param;
  int64_t total_calls = 0;

  std::atomic<int64_t> accepted{0};
  std::atomic<int64_t> open{0};
  std::atomic<int64_t> auth_failures{0};

  // Helpers of Answer; called with `mu` held.
  int64_t TipHeight() const { return opt.first_height + static_cast<int64_t>(blocks.size()) - 1; }
  // The fault for this call, counting it against its rule's remaining uses.
  std::optional<FakeFault> TakeFault(const std::string& method, const std::string& first_param);
};

}  // namespace kiv::testing
