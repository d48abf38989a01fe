// The global identity of an address, as PINs and profiles carry it.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

// ConvertFromBitcoin(address), or "" for an empty address, the "errorAddr" placeholder
// (both silently) or an address that cannot be converted (with a warning line).
std::string ConvertToGlobalZorbit(std::string_view address);

}  // namespace kiv
