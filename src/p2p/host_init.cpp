/*
 * Runs peer host start-up in a fixed order. It loads the identity, reads the configuration, lists
 * interfaces to pick listen addresses and validates announce addresses. Then it creates the host
 * through the injected factory, stores it as the current node, creates and bootstraps the DHT, and
 * starts the background tasks. Any failure returns early with a wrapped status. Steps after
 * setNode can fail with the host already stored. The DHT handle lives in a mutex-guarded global
 * that tests clear with ResetHostForTesting.
 */
#include "p2p/host_init.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <mutex>

#include "common/log.h"
#include "p2p/host_bootstrap.h"
#include "p2p/host_identity.h"
#include "p2p/host_node.h"
#include "p2p/sync_config.h"

namespace kiv::p2p {
namespace {

// Guards only g_dht; callers get a shared copy of the handle and use it outside the lock.
std::mutex g_dht_mu;
std::shared_ptr<KadDht> g_dht;

void SetDht(std::shared_ptr<KadDht> dht) {
  std::lock_guard lock(g_dht_mu);
  g_dht = std::move(dht);
}

}  // namespace

std::shared_ptr<KadDht> currentDht() {
  std::lock_guard lock(g_dht_mu);
  return g_dht;
}

void ResetHostForTesting() {
  setNode(nullptr);
  SetDht(nullptr);
}

void InitMDNS(std::shared_ptr<RunContext>) {
  log::Line("mdns: skipped (zeroconf dependency not available)");
}

Status InitHost(std::shared_ptr<RunContext> ctx, const std::string& data_dir,
                const HostDeps& deps) {
  Result<Ed25519PrivateKey> identity = loadOrCreateIdentity(data_dir);
  // Identity errors stop start-up before any configuration or network work.
  if (!identity.ok()) return identity.status().Wrap("identity");

  const P2PSyncConfig cfg = GetConfig();
  HostOptions opts;
  opts.identity = *identity;
  opts.nat = NATOptions(cfg);
  opts.port_mapping = deps.port_mapping;

  Result<std::vector<InterfaceAddr>> interfaces = deps.list_interfaces();
  if (!interfaces.ok()) return interfaces.status().Wrap("ListInterfaceAddrs");
  const std::vector<std::string> listen = buildListenAddrStrings(*interfaces, cfg);

  Result<std::vector<Multiaddr>> announce = buildAnnounceAddrs(cfg);
  if (!announce.ok()) return announce.status().Wrap("announce addrs");
  // Only a non-empty list installs a factory, so the swarm otherwise advertises the addresses it
  // finds itself.
  if (!announce->empty()) opts.addr_factory = MakeAnnounceAddrFactory(*announce);

  // A listen entry that is not a multiaddress fails host creation, as the stack would.
  for (const std::string& text : listen) {
    Result<Multiaddr> addr = Multiaddr::Parse(text);
    if (!addr.ok()) return addr.status().Wrap("NewHost");
    opts.listen_addrs.push_back(std::move(addr).value());
  }
  // An empty factory gives an error instead of a call to an empty function.
  if (!deps.new_host) return Status::Unavailable("NewHost: no host implementation");
  Result<std::shared_ptr<Host>> host = deps.new_host(opts, ctx->executor());
  if (!host.ok()) return host.status().Wrap("NewHost");
  // Stored before the DHT steps, so their failures leave this host as the current node.
  setNode(*host);
  // Installed after setNode, so a reload that fires at once finds the node.
  InstallBootstrapReloadHook();

  Result<std::shared_ptr<KadDht>> dht = NewKadDht(*host, deps.kad);
  if (!dht.ok()) return dht.status().Wrap("NewKadDht");
  SetDht(*dht);
  // The DHT stays stored even if its bootstrap fails.
  if (Status st = (*dht)->Bootstrap(); !st.ok()) return st.Wrap("KadDht.Bootstrap");

  // Detached: the loop runs until ctx ends, and its outcome is never reported to the caller.
  boost::asio::co_spawn(ctx->executor(), connectBootstrapNodes(ctx), boost::asio::detached);
  // Posted rather than called, so InitMDNS runs on the executor after InitHost has returned.
  boost::asio::post(ctx->executor(), [ctx] { InitMDNS(ctx); });
  return Status::OK();
}

}  // namespace kiv::p2p
