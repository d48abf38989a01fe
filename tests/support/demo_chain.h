// A regtest chain that shows what the node reads: each block carries new PINs of every kind
// (text and JSON bodies, pictures, names, bios and avatars of a few owners, modifies and
// revokes of earlier PINs, envelopes in OP_RETURN outputs), moves an earlier PIN to another
// owner, and holds a few envelopes that give no PIN. Owners are paid in key-hash outputs
// (base58 addresses). After each block a few PINs wait in the mempool; the next block confirms
// them.
#pragma once

#include <cstdint>
#include <vector>

#include "support/chain_builder.h"
#include "support/fake_chain_node.h"

namespace kiv::testing {

class DemoChain {
 public:
  // Puts an empty genesis block on `node`, dated `genesis_time`.
  DemoChain(FakeChainNode& node, uint32_t genesis_time);

  // The next block, dated `time`: what the mempool holds, `pins` new transactions and a move;
  // then `mempool_pins` new ones into the mempool.
  void AddBlock(uint32_t time, int pins = 6, int mempool_pins = 2);

  int64_t tip_height() const { return builder_.tip_height(); }
  // PINs in blocks so far, and in the mempool now.
  int64_t confirmed_pins() const { return confirmed_; }
  int64_t mempool_pins() const;

 private:
  struct Made {
    chain::Transaction tx;
    bool pin;              // false: an envelope that must give no PIN
    bool movable = false;  // the PIN sits in output 0, which a later spend can move
  };
  Made Next();

  FakeChainNode& node_;
  ChainBuilder builder_;
  std::vector<chain::Transaction> pins_;     // PIN transactions in blocks, oldest first
  std::vector<chain::Transaction> movable_;  // those whose PIN sits in output 0
  std::vector<Made> mempool_;
  int made_ = 0;
  int moves_ = 0;
  int64_t confirmed_ = 0;
};

}  // namespace kiv::testing
