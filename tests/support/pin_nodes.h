// Node binaries with peer-to-peer settings against a fake chain that grows one PIN block at a
// time: the pieces of the tests that sync PINs between processes.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "support/chain_builder.h"
#include "support/fake_chain_node.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kiv::testing {

struct ChainPin {
  std::string id;
  std::string path;
};

// A regtest chain on a fake node; the genesis block holds no PIN.
class PinChain {
 public:
  PinChain();
  // A block with one reveal of a PIN whose output pays `owner` (a seed for its key hash).
  ChainPin AddPinBlock(const std::string& owner, const std::string& op, const std::string& path,
                       const std::string& body);
  // The address a PIN of `owner` is indexed under.
  static std::string OwnerAddress(const std::string& owner);
  const FakeChainNode& node() const { return node_; }

 private:
  FakeChainNode node_;
  ChainBuilder builder_;
  int reveals_ = 0;
};

struct RunningNode {
  std::unique_ptr<ChildProcess> proc;
  std::string http;  // "http://127.0.0.1:<port>"
  int p2p_port = 0;
  std::string peer_id;

  std::string Get(const std::string& route) const;
  std::string Multiaddr() const;
  // The PIN's API answer once it holds the PIN (or the last answer after `timeout`).
  std::string WaitForPin(const std::string& id, std::chrono::seconds timeout) const;
  bool Holds(const std::string& id) const;
};

// Starts `kiv` named `name` (its stores and peer files under `dir`) on `chain`, with the HTTP
// server and peer host on free ports; `p2p` holds further members of its peer settings. Returns
// once the node printed its summary line.
RunningNode StartPinNode(const TempDir& dir, const PinChain& chain, const std::string& name,
                         const std::string& p2p, bool chain_sources);

}  // namespace kiv::testing
