// The node's entry point: start-up in its fixed order, then the indexing loop until SIGTERM or
// SIGINT; then the current block is finished, the HTTP server drained and the stores flushed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "api/api_server.h"
#include "common/config.h"
#include "common/files.h"
#include "common/flags.h"
#include "common/log.h"
#include "kiv/mempool.h"
#include "kiv/notification.h"
#include "kiv/peer_sync.h"
#include "kiv/process_end.h"
#include "kiv/runtime.h"
#include "kiv/stop.h"
#include "kiv/token_ledger.h"
#include "p2p/gossip_factory.h"
#include "p2p/host_node.h"
#include "p2p/host_reachability.h"
#include "p2p/peer_runtime.h"
#include "p2p/presence_membership.h"
#include "p2p/runtime_mode.h"
#include "p2p/sync_config.h"

namespace {

void PrintBanner() {
  kiv::log::Print(
      " _  __ _____ __      __\n"
      "| |/ /|_   _|\\ \\    / /\n"
      "| ' /   | |   \\ \\  / / \n"
      "| . \\  _| |_   \\ \\/ /  \n"
      "|_|\\_\\|_____|   \\__/    v2.0.1\n");
}

void LogSummary() {
  const kiv::AllConfig& cfg = kiv::Config();
  const kiv::RunOptions& opt = kiv::Options();
  kiv::log::Printf("KivIndex,chain=%s,fullnode=%s,test=%s,db=%s,server=%s,config=%s%s,sulvar=%s",
                   opt.Chain.c_str(), cfg.Sync.IsFullNode ? "true" : "false", opt.Test.c_str(),
                   opt.Database.c_str(), opt.Server.c_str(), opt.ConfigPath.c_str(),
                   cfg.Sync.Vyn20Only ? ",mode=VYN20-ONLY" : "", cfg.Statistics.SulvarHost.c_str());
}

// What the HTTP server has left to answer when the node stops.
constexpr std::chrono::seconds kHttpDrainGrace{3};

[[noreturn]] void End(int status) {
  kiv::indexer::EndProcess(status, kiv::indexer::GetRuntime().db());
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread leaves the stop signals to their own one.
  // The second signal waits for nothing, not even a flush under way: every write is in the
  // stores' logs already.
  kiv::indexer::InstallStopSignals([] { End(0); },
                                   [](int sig) {
                                     std::fflush(nullptr);
                                     _exit(128 + sig);
                                   });
  kiv::SetCommandLine(argc, argv);

  // 1-3: banner, the entry point's own options, then the configuration (which parses
  // the whole command line once).
  PrintBanner();
  kiv::FlagSet& flags = kiv::GlobalFlags();
  const std::string* p2p_config =
      flags.Register("p2p-config", "", "path to p2p sync config JSON file");
  const std::string* data_dir_flag = flags.Register(
      "data-dir", "./kiv_p2p_data", "data directory for the p2p host (identity key, storage use)");
  kiv::InitConfig("./config.toml");

  // 4-5: peer-to-peer settings and the chain-sources flag. Every successful load, this one
  // included, rebuilds the identities presence announces.
  kiv::p2p::InstallPresenceMembershipReload();
  if (!p2p_config->empty()) {
    kiv::p2p::SetConfigPath(*p2p_config);
    if (kiv::Status s = kiv::p2p::ReloadConfig(); !s.ok())
      kiv::log::Printf("warn: failed to load p2p config: %s", s.message().c_str());
  }
  const bool chain_sources = kiv::p2p::ChainSourceEnabled(kiv::p2p::GetConfig());
  kiv::p2p::FixRuntimeMode(chain_sources);

  // 6: stores, chain adapters and indexers. The node cannot run without its stores or with a
  // chain it does not know, so either stops it here with the reason.
  const kiv::RunOptions& opt = kiv::Options();
  kiv::indexer::Runtime& runtime = kiv::indexer::GetRuntime();
  if (kiv::Status s =
          runtime.InitRuntime(opt.Chain, opt.Database, opt.Test, opt.Server, chain_sources);
      !s.ok()) {
    kiv::log::Printf("[ERROR] start-up failed: %s", s.message().c_str());
    End(1);
  }

  // The token ledger's block steps.
  kiv::indexer::InstallTokenLedger(runtime);

  // 8: the peer host's own directory.
  const std::string data_dir = data_dir_flag->empty() ? "./kiv_p2p_data" : *data_dir_flag;
  if (kiv::Status s = kiv::MkdirAll(data_dir, 0700); !s.ok())
    kiv::log::Printf("warn: cannot create data dir %s: %s", data_dir.c_str(), s.message().c_str());

  // 9: the peer callbacks over the stores, and the block loop's announcements.
  kiv::indexer::configureP2PCallbacks(runtime.db());
  kiv::indexer::AnnounceIndexedPins(runtime);
  // Notifications and the mempool's share of the block loop.
  kiv::indexer::InstallNotifcations(runtime);
  kiv::indexer::GetMempoolTracker().InstallHooks();
  // Unconfirmed token operations; the block that confirms them is what makes them final.
  kiv::indexer::GetMempoolTracker().handleMempoolVyn20 = [](const kiv::pin::PinInscription& p) {
    if (kiv::Status s = kiv::indexer::handleMempoolVyn20(p); !s.ok())
      kiv::log::Printf("[Mempool] vyn20 %s: %s", p.Id.c_str(), s.message().c_str());
  };

  // 10-13: the peer host, then gossip, presence and the pin-sync handler on it, then the
  // storage monitor. Without a host the node still indexes and serves HTTP; without gossip it
  // still answers fetches. PINs from peers land in the stores, so the monitor measures the
  // store directory besides the host's own.
  if (kiv::Status s = kiv::p2p::StartPeerHost(data_dir); !s.ok()) {
    kiv::log::Printf("warn: p2p host init failed: %s", s.message().c_str());
  } else {
    if (kiv::Status g = kiv::p2p::StartPinSync(kiv::p2p::DefaultGossipFactory(data_dir)); !g.ok()) {
      kiv::log::Printf("warn: p2p gossip init failed: %s", g.message().c_str());
    } else if (kiv::Status p = kiv::p2p::StartPresence(); !p.ok()) {
      kiv::log::Printf("warn: p2p presence init failed: %s", p.message().c_str());
    }
    kiv::p2p::StartStorageMonitoring({runtime.db()->base_dir(), data_dir});
    kiv::log::Printf("P2P node started: %s", kiv::p2p::currentNode()->id().ToString().c_str());
  }

  // 14: the summary line.
  LogSummary();

  // 15: the HTTP server, only when -server is exactly "1". Its thread, once it serves, waits
  // for the stop and then drains it; a server that could not start has nothing to drain.
  std::thread http_thread;
  if (opt.Server == "1") {
    http_thread = std::thread([&runtime] {
      (void)kiv::api::StartApiServer(runtime, {}, {}, [](kiv::api::Server& s) {
        while (!kiv::indexer::SleepUnlessStopped(std::chrono::hours(1))) {
        }
        s.Drain(kHttpDrainGrace);
      });
    });
  }

  // 16: the mempool listeners, one per chain.
  if (chain_sources) kiv::indexer::GetMempoolTracker().ZmqRun();

  // 17: the statistics loops, for the life of the process.
  std::thread([&runtime] { kiv::store::StatZorbit(*runtime.db()); }).detach();
  std::thread([&runtime] { kiv::store::StatPinSort(*runtime.db()); }).detach();

  // The main loop: one indexing pass over all chains when chain sources are on, then sleep.
  while (!kiv::indexer::StopRequested()) {
    if (chain_sources) {
      runtime.IndexerRun(opt.Test);
      if (!kiv::indexer::StopRequested()) runtime.CheckNewBlock();
    }
    kiv::indexer::SleepUnlessStopped(std::chrono::seconds(10));
  }
  kiv::log::Printf("[INFO] indexing stopped");
  // The gateway would keep forwarding the port to us until the mapping's lifetime ends.
  kiv::p2p::RemovePortMapping(std::chrono::seconds(2));
  if (http_thread.joinable()) http_thread.join();
  End(0);
}
