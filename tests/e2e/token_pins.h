// What the token end-to-end tests write on their Bitcoin chain (owners paid in witness key-hash
// outputs, token PINs revealed in a taproot witness) and read back from the token store.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/strings.h"

namespace kiv::testing {

std::string TokenOwnerAddress(const std::string& owner);  // regtest
Bytes PayTokenOwner(const std::string& owner);
// The witness revealing a JSON PIN at the path.
std::vector<Bytes> TokenPinWitness(const std::string& seed, const std::string& path,
                                   const std::string& body);

using TokenContents = std::map<std::string, std::string>;

// Every key and value of the token store a stopped node left, with "meta:<chain>_vyn20_sync_height"
// for each chain; `adjust` may rewrite a value before it is kept. Adds a failure for each broken
// ledger invariant.
TokenContents ReadTokenStore(
    const std::string& stores, const std::vector<std::string>& chains,
    const std::function<void(std::string_view key, std::string& value)>& adjust = {});

// Adds a failure for every key missing, extra or different in `got`.
void ExpectSameTokenStore(const TokenContents& want, const TokenContents& got);

}  // namespace kiv::testing
