// ASCII comparison without regard to letter case (header names, payload keys).
#pragma once

#include <string_view>

namespace kiv {

bool EqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace kiv
