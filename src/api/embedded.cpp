/*
 * Binary search over the path-sorted table; it relies on EmbeddedWebFiles keeping that order, and
 * only an exact path matches.
 */
#include "api/embedded.h"

#include <algorithm>

namespace kiv::api {

const EmbeddedFile* FindWebFile(std::string_view path) {
  auto files = EmbeddedWebFiles();
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == files.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace kiv::api
