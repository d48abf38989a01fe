/*
 * Joins string views with a separator by summing their lengths first and reserving once, so the
 * appends never reallocate.
 */
#include "common/concat.h"

namespace kiv {

std::string ConcatBytesOptimized(const std::vector<std::string_view>& parts,
                                 std::string_view separator) {
  if (parts.empty()) return "";
  if (parts.size() == 1) return std::string(parts[0]);
  // n parts take n - 1 separators.
  size_t total = separator.size() * (parts.size() - 1);
  for (std::string_view p : parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace kiv
