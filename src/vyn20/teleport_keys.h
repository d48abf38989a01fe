// Key layouts of the teleport records in the token store.
#pragma once

#include <string>
#include <string_view>

namespace kiv::vyn20::keys {

std::string Arrival(std::string_view pin_id);                 // "arrival_<pinId>"
std::string ArrivalAsset(std::string_view asset_outpoint);    // "arrival_asset_<outpoint>"
std::string ArrivalPending(std::string_view chain, std::string_view tick_id,
                           std::string_view pin_id);          // "arrival_pending_<c>_<id>_<pin>"
std::string PendingTeleport(std::string_view coord);          // "pending_teleport_<coord>"
inline constexpr char kPendingTeleportPrefix[] = "pending_teleport_";
std::string TeleportTx(std::string_view id);                  // "teleport_tx_v2_<id>"
inline constexpr char kTeleportTxPrefix[] = "teleport_tx_v2_";
// The teleport transactions not yet in a final state, each holding its coord, so a block reads
// only those instead of decoding every teleport ever made.
std::string TeleportOpen(std::string_view id);                // "tpv2_open_<id>"
inline constexpr char kTeleportOpenPrefix[] = "tpv2_open_";
std::string Teleport(std::string_view pin_id);                // "teleport_<pinId>"
std::string TeleportCoord(std::string_view coord);            // "teleport_coord_<coord>"
std::string TeleportAsset(std::string_view outpoint);         // "teleport_asset_<outpoint>"
std::string TeleportPendingIn(std::string_view coord);        // "teleport_pending_in_<coord>"
std::string TeleportPendingInByAddress(std::string_view to_address, std::string_view coord);

}  // namespace kiv::vyn20::keys
