/*
 * Helpers that build a fake regtest chain carrying pin operations and start node binaries that
 * index it. PinChain keeps its block builder and its FakeChainNode in step: every block built is
 * converted and added to the node, beginning with an empty block in the constructor. AddPinBlock
 * wraps an operation, path and body in a reveal transaction whose 546-unit output pays the owner's
 * witness program. StartPinNode writes TOML and JSON configs, launches the binary and waits for
 * its start marker and for /health. It returns a RunningNode whose Get, Holds and WaitForPin poll
 * the HTTP API.
 */
#include "support/pin_nodes.h"

#include <gtest/gtest.h>

#include <thread>

#include "chain/address.h"
#include "chain/network.h"
#include "support/chain_feed.h"
#include "support/loopback_http.h"

namespace kiv::testing {
namespace {

// AddPinBlock and OwnerAddress both derive the program through this one call, so an owner's
// address matches the outputs paid to it.
Bytes OwnerProgram(const std::string& owner) {
  return FakeBytes(owner, 20);
}

}  // namespace

PinChain::PinChain() {
  node_.AddBlock(FakeBlockFrom(builder_.AddBlock({}), chain::BitcoinRegtest()));
}

ChainPin PinChain::AddPinBlock(const std::string& owner, const std::string& op,
                               const std::string& path, const std::string& body) {
  Envelope env;
  env.operation = op;
  env.path = path;
  env.body = body;
  // The per-chain counter gives each reveal its own key and funding seeds; the first call uses
  // "key1" and "fund1".
  const std::string seed = std::to_string(++reveals_);
  Bytes tapscript = RevealTapscript(env, FakeBytes("key" + seed, 32));
  chain::Transaction tx = TxBuilder()
                              .AddInput(FakeHash("fund" + seed), 0, {}, RevealWitness(tapscript))
                              .AddOutput(546, P2wpkhScript(OwnerProgram(owner)))
                              .Build();
  node_.AddBlock(FakeBlockFrom(builder_.AddBlock({tx}), chain::BitcoinRegtest()));
  // The pin id is the reveal's txid followed by "i0".
  return {tx.TxidHex() + "i0", path};
}

std::string PinChain::OwnerAddress(const std::string& owner) {
  return chain::WitnessAddress(0, OwnerProgram(owner), chain::BitcoinRegtest()).text;
}

std::string RunningNode::Get(const std::string& route) const {
  return Curl(http + route);
}

std::string RunningNode::Multiaddr() const {
  return "/ip4/127.0.0.1/tcp/" + std::to_string(p2p_port) + "/p2p/" + peer_id;
}

bool RunningNode::Holds(const std::string& id) const {
  return Get("/api/pin/" + id).find("\"id\":\"" + id + "\"") != std::string::npos;
}

// Polls every 200 ms until the body contains the id or the timeout passes. The last body is
// returned either way, so the caller must check it.
std::string RunningNode::WaitForPin(const std::string& id, std::chrono::seconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::string body;
  do {
    body = Get("/api/pin/" + id);
    if (body.find("\"id\":\"" + id + "\"") != std::string::npos) return body;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < until);
  return body;
}

RunningNode StartPinNode(const TempDir& dir, const PinChain& chain, const std::string& name,
                         const std::string& p2p, bool chain_sources) {
  RunningNode n;
  n.p2p_port = FreePort();
  const int http_port = FreePort();
  n.http = "http://127.0.0.1:" + std::to_string(http_port);
  ChainConfig c = chain.node().Config();
  // rpcDisableTLS is always written, so the fake node must serve plain HTTP.
  const std::string toml =
      "protocolID = \"7a6f72626974\"\nsyncHost = [\"*\"]\n[btc]\nrpcHost = \"" + c.RpcHost +
      "\"\nrpcUser = \"" + c.RpcUser + "\"\nrpcPass = \"" + c.RpcPass +
      "\"\nrpcDisableTLS = true\n[pebble]\nnum = 2\ndir = \"" + dir.str() + "/" + name +
      "-stores\"\n";
  const std::string json = std::string("{\"p2p_listen_port\": ") + std::to_string(n.p2p_port) +
                           ", \"p2p_enable_chain_source\": " + (chain_sources ? "true" : "false") +
                           (p2p.empty() ? "" : ", " + p2p) + "}";
  n.proc = std::make_unique<ChildProcess>(
      NodeBinary(),
      std::vector<std::string>{"-config", dir.WriteFile(name + ".toml", toml), "-test=2",
                               "-server=1", "-server_port=" + std::to_string(http_port),
                               "-p2p-config", dir.WriteFile(name + ".json", json), "-data-dir",
                               dir.str() + "/" + name + "-p2p"},
      dir.str());
  // Waits up to 60 s for "KivIndex," in the output and prints the whole output if it never
  // appears.
  EXPECT_TRUE(n.proc->WaitForOutput("KivIndex,", std::chrono::seconds(60))) << n.proc->output();
  const std::string& out = n.proc->output();
  const std::string marker = "P2P node started: ";
  const size_t at = out.find(marker);
  EXPECT_NE(at, std::string::npos) << out;
  // The peer id is the text after the marker, up to the end of that line.
  if (at != std::string::npos)
    n.peer_id = out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
  EXPECT_EQ(out.find("warn: p2p gossip init failed"), std::string::npos) << out;
  // The HTTP server starts beside the loop; wait for its first answer.
  for (int i = 0; i < 100 && n.Get("/health").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return n;
}

}  // namespace kiv::testing
