// The text keys under which PINs are ordered in the stores.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pin/records.h"

namespace kiv::pin {

// "<%010d timestamp>&<chain>&<%010d height>": zero-padded to ten characters after the sign,
// so -1 is "-000000001".
std::string GetPublicKeyStr(int64_t timestamp, std::string_view chainName, int64_t height);

// In the three keys below pathHash is GetZorbitByAddress(pin.Path) and the block key is
// GetPublicKeyStr(timestamp, chainName, height).
// blockKey & pathHash & Zorbit & Id
std::string GenPinSortKey(const PinInscription& pin, int64_t timestamp, std::string_view chainName,
                          int64_t height);
// pathHash & blockKey & Id
std::string GenPathSortKey(const PinInscription& pin, int64_t timestamp, std::string_view chainName,
                           int64_t height);
// Zorbit & pathHash & blockKey & Id
std::string GenAddressSortKey(const PinInscription& pin, int64_t timestamp,
                              std::string_view chainName, int64_t height);

struct HostPath {
  bool ok = false;   // the path had a "host:" part
  std::string host;  // text before the first ":"
  std::string path;  // the rest, or the whole path when there is no ":"
};
HostPath ValidHostPath(std::string_view path);

}  // namespace kiv::pin
