// Files under web/ compiled into the binary at build time (the build generates the table),
// so the server never reads them from the working directory.
#pragma once

#include <span>
#include <string_view>

namespace kiv::api {

struct EmbeddedFile {
  std::string_view path;  // relative to web/, e.g. "static/css/site.css"
  std::string_view data;
};

// Every embedded file, sorted by path.
std::span<const EmbeddedFile> EmbeddedWebFiles();

// nullptr when no file has that path.
const EmbeddedFile* FindWebFile(std::string_view path);

}  // namespace kiv::api
