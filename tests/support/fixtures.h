// Loads the chain fixtures written by tests/fixtures/gen (an independent implementation).
#pragma once

#include <rapidjson/document.h>

#include <string>

namespace kiv::testing {

// Parses tests/fixtures/<name>; fails the calling test (and returns an empty document) when the
// file is missing or not JSON.
rapidjson::Document LoadChainFixture(const std::string& name);

}  // namespace kiv::testing
