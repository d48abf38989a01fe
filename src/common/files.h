// File-system helpers.
#pragma once

#include <sys/types.h>

#include <string>

#include "common/status.h"

namespace kiv {

// Creates the directory and any missing parents with `mode` (before the umask);
// an existing directory is success, an existing non-directory an error.
Status MkdirAll(const std::string& path, mode_t mode);

// Reads a whole file.
Result<std::string> ReadFile(const std::string& path);

}  // namespace kiv
