// Joining key parts with one allocation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// The parts joined with the separator; no parts give "", one part is returned as it is.
std::string ConcatBytesOptimized(const std::vector<std::string_view>& parts,
                                 std::string_view separator);

}  // namespace kiv
