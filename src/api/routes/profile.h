// Identity profiles as the API answers them: the stored profile completed from the identity's
// PINs.
#pragma once

#include <string_view>

#include "pin/records.h"
#include "store/pebble_data.h"

namespace kiv::api::routes {

// Fills what the stored profile lacks, in order: the address given by the route, the identity
// of the address, the address of the identity's first /info PIN, the global identity of the
// address, and the chat key from the identity's "/info/chatpubkey" PIN.
pin::ZorbitInfo CompleteProfile(const store::PebbleData& pebble, pin::ZorbitInfo profile,
                                std::string_view route_address);

}  // namespace kiv::api::routes
