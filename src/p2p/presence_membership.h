// The identities this node announces as present: the canonical forms of the configured list,
// rebuilt by each successful configuration reload.
#pragma once

#include <string>
#include <vector>

namespace kiv::p2p {

// From the current configuration's p2p_presence_global_zorbits.
void reloadPresenceLocalMembershipFromConfig();
// The set, ascending.
std::vector<std::string> LocalPresenceGlobalZorbits();
// Makes every successful reload rebuild the set (the entry point calls it before the first
// load).
void InstallPresenceMembershipReload();

}  // namespace kiv::p2p
