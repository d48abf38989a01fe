// What the token end-to-end tests write on their Bitcoin chain: owners paid in witness key-hash
// outputs and token PINs revealed in a taproot witness.
#pragma once

#include <string>
#include <vector>

#include "common/strings.h"

namespace kiv::testing {

std::string TokenOwnerAddress(const std::string& owner);  // regtest
Bytes PayTokenOwner(const std::string& owner);
// The witness revealing a JSON PIN at the path.
std::vector<Bytes> TokenPinWitness(const std::string& seed, const std::string& path,
                                   const std::string& body);

}  // namespace kiv::testing
