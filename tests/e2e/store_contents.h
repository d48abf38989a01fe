// Every key and value of every store under an index directory, for comparing the stores two
// nodes left behind. A transfer history key loses its time of recording and its value (which
// holds that time too).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace kiv::testing {

using StoreContents = std::map<std::string, std::map<std::string, std::string>>;  // store -> kv

StoreContents ReadStores(const std::string& dir, int64_t shards);

// Adds a failure for every key missing, extra or different in `got`.
void ExpectSameStores(const StoreContents& want, const StoreContents& got);

}  // namespace kiv::testing
