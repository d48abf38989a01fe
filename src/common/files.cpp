/*
 * Two POSIX file helpers. MkdirAll recurses up the path and then creates the directories from the
 * top down. ReadFile loads a file's bytes into a string in one piece.
 */
#include "common/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kiv {

Status MkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return Status::InvalidArgument("mkdir: empty path");
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status::OK();
    return Status::IOError("mkdir " + path + ": not a directory");
  }
  size_t slash = path.find_last_of('/');
  // The slash > 0 test stops at a leading "/", so "/a" does not recurse on an empty path.
  if (slash != std::string::npos && slash > 0) {
    KIV_RETURN_IF_ERROR(MkdirAll(path.substr(0, slash), mode));
  }
  // EEXIST is accepted, so a directory made by someone else between the stat and the mkdir still
  // counts as success.
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    return Status::IOError("mkdir " + path + ": " + std::strerror(errno));
  return Status::OK();
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::IOError("open " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Status::IOError("read " + path + ": " + std::strerror(errno));
  return text.str();
}

}  // namespace kiv
