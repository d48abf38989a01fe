/*
 * Builds each teleport store key by joining a fixed prefix with its parts; the pending-teleport,
 * teleport-tx and open prefixes come from shared constants so that scans by prefix and single-key
 * lookups agree.
 */
#include "vyn20/teleport_keys.h"

namespace kiv::vyn20::keys {
namespace {

// Joins the parts in order with no separator, so callers put "_" into the list wherever the key
// needs one.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out.append(p);
  return out;
}

}  // namespace

std::string Arrival(std::string_view p) {
  return Cat({"arrival_", p});
}
std::string ArrivalAsset(std::string_view o) {
  return Cat({"arrival_asset_", o});
}
// Chain "c1", tick id "t1" and pin "p1" give "arrival_pending_c1_t1_p1".
std::string ArrivalPending(std::string_view c, std::string_view id, std::string_view p) {
  return Cat({"arrival_pending_", c, "_", id, "_", p});
}
std::string PendingTeleport(std::string_view c) {
  return Cat({kPendingTeleportPrefix, c});
}
std::string TeleportTx(std::string_view id) {
  return Cat({kTeleportTxPrefix, id});
}
std::string TeleportOpen(std::string_view id) {
  return Cat({kTeleportOpenPrefix, id});
}
// "teleport_" also begins the coord, asset and pending-in keys below, so a scan over this prefix
// meets those too.
std::string Teleport(std::string_view p) {
  return Cat({"teleport_", p});
}
std::string TeleportCoord(std::string_view c) {
  return Cat({"teleport_coord_", c});
}
std::string TeleportAsset(std::string_view o) {
  return Cat({"teleport_asset_", o});
}
std::string TeleportPendingIn(std::string_view c) {
  return Cat({"teleport_pending_in_", c});
}
std::string TeleportPendingInByAddress(std::string_view a, std::string_view c) {
  return Cat({"teleport_pending_in_addr_", a, "_", c});
}

}  // namespace kiv::vyn20::keys
