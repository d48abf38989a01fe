/*
 * Creates a uniquely named directory with mkdtemp and removes the whole tree in the destructor.
 * WriteFile places files in it, creating any missing parent folders first.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <system_error>

namespace kiv::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kiv-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the template must live in a writable buffer.
  char* made = mkdtemp(tmpl.data());
  path_ = made ? std::filesystem::path(made) : std::filesystem::temp_directory_path();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::WriteFile(const std::string& name, const std::string& text) const {
  std::filesystem::path p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  return p.string();
}

}  // namespace kiv::testing
