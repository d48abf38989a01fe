/*
 * CalculateHash joins its inputs with no separator, so ("ab", "c") and ("a", "bc") give the same
 * digest.
 */
#include "common/zorbit_hash.h"

#include "common/hash.h"

namespace kiv {

std::string GetZorbitByAddress(std::string_view text) {
  return Sha256Hex(text);
}

std::string CalculateHash(std::string_view a, std::string_view b) {
  std::string joined;
  joined.reserve(a.size() + b.size());
  joined.append(a).append(b);
  return Sha256Hex(joined);
}

}  // namespace kiv
