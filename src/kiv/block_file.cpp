/*
 * Stores block data as zstd-compressed, protobuf-encoded lists of items, one file per part of a
 * height, and keeps the lowest and highest stored height of each chain in the meta database.
 * SaveFBlockPart writes a part through a temporary file and a rename, updateLastBlockHeight widens
 * the recorded range, GetFileMetaHeight reads it back and CountBlockFileParts counts the finished
 * parts of one height on disk.
 */
#include "kiv/block_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "blockdata/blockfile.pb.h"
#include "common/files.h"
#include "common/strings.h"

namespace kiv::indexer {
namespace {

constexpr std::string_view kFileSuffix = ".dat.zst";

std::string MinKey(const std::string& chain) {
  return "blockFile_minHeight_" + chain;
}
std::string MaxKey(const std::string& chain) {
  return "blockFile_maxHeight_" + chain;
}

std::string PartDir(const std::string& root, int64_t height) {
  // Groups files by millions and then thousands of heights: height 1234567 goes to root/1/234,
  // which GetBlockFilePath extends to root/1/234/<chain>_1234567_<part>.dat.zst.
  return root + "/" + std::to_string(height / 1000000) + "/" +
         std::to_string(height % 1000000 / 1000);
}

Status ErrnoStatus(const std::string& what) {
  return Status::IOError(what + ": " + std::strerror(errno));
}

// Writes the bytes to a new file at `path` (mode 0644), on disk before it is closed: the file is
// renamed into place next, and a rename that reaches the disk before the data would leave an
// empty part under its final name after a power cut, while the recorded range counts it.
Status WriteNewFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoStatus("open");
  size_t done = 0;
  // write may store fewer bytes than asked or be interrupted by a signal, so the loop resumes from
  // done and retries on EINTR.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Status s = ErrnoStatus("write");
      ::close(fd);
      return s;
    }
    done += static_cast<size_t>(n);
  }
  if (::fdatasync(fd) != 0) {
    Status s = ErrnoStatus("fdatasync");
    ::close(fd);
    return s;
  }
  if (::close(fd) != 0) return ErrnoStatus("close");
  return Status::OK();
}

// A stored height: absent is NotFound, text that does not parse 0.
Result<int64_t> StoredHeight(const store::Database& db, const std::string& key) {
  auto raw = db.MetaDb().Get(key);
  if (!raw.ok()) return raw.status();
  return ParseInt64(*raw).value_or(0);
}

}  // namespace

std::string GetBlockFilePath(const std::string& root, const std::string& chain, int64_t height,
                             int64_t part) {
  return PartDir(root, height) + "/" + chain + "_" + std::to_string(height) + "_" +
         std::to_string(part) + std::string(kFileSuffix);
}

std::string BlockFileRoot(const store::Database& db) {
  return db.base_dir() + "/blockFiles";
}

Status SaveFBlockPart(const std::string& root, const std::vector<std::string>& items,
                      const std::string& chain, int64_t height, int64_t part) {
  kivindexer::BlockBytesList list;
  for (const std::string& item : items) list.add_items(item);
  std::string encoded;
  if (!list.SerializeToString(&encoded))
    return Status::Error("encoding block file " + chain + " " + std::to_string(height) + " failed");
  // ZSTD_compressBound is the largest output the compressor can produce for this input, so one
  // call suffices and the string is cut to the real size afterwards.
  std::string compressed(ZSTD_compressBound(encoded.size()), '\0');
  const size_t size = ZSTD_compress(compressed.data(), compressed.size(), encoded.data(),
                                    encoded.size(), ZSTD_CLEVEL_DEFAULT);
  if (ZSTD_isError(size)) return Status::Error(std::string("zstd: ") + ZSTD_getErrorName(size));
  compressed.resize(size);
  encoded = std::string();  // the uncompressed copy can go before the write

  const std::string path = GetBlockFilePath(root, chain, height, part);
  const std::string dir = PartDir(root, height);
  if (Status s = MkdirAll(dir, 0755); !s.ok()) return s.Wrap("创建目录 " + dir + " 失败");
  // Unique per process and write, so two writers of one part never share a temporary file.
  static std::atomic<uint64_t> sequence{0};
  // Example: <path>.tmp.4242.0; such a name does not end in .dat.zst, so CountBlockFileParts never
  // counts a part that is still being written.
  const std::string temp =
      path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(sequence.fetch_add(1));
  Status s = WriteNewFile(temp, compressed);
  // rename replaces an existing file of that name in one step, so a reader finds either the old
  // part or the new one, never a partly written file.
  if (s.ok() && std::rename(temp.c_str(), path.c_str()) != 0) s = ErrnoStatus("rename");
  if (!s.ok()) {
    ::unlink(temp.c_str());
    return s.Wrap("写入文件 " + path + " 失败");
  }
  return Status::OK();
}

Status updateLastBlockHeight(store::Database& db, const std::string& chain, int64_t height) {
  auto widen = [&](const std::string& key, bool lower) -> Status {
    auto stored = StoredHeight(db, key);
    if (!stored.ok() && !stored.status().IsNotFound()) return stored.status();
    // Moves the minimum only down and the maximum only up: with 100..200 stored, height 250
    // rewrites only the maximum.
    if (stored.ok() && (lower ? height >= *stored : height <= *stored)) return Status::OK();
    return db.MetaDb().Put(key, std::to_string(height));
  };
  // The minimum is written first; if that write fails, the maximum is left as it was.
  KIV_RETURN_IF_ERROR(widen(MinKey(chain), true));
  return widen(MaxKey(chain), false);
}

BlockFileRange GetFileMetaHeight(const store::Database& db, const std::string& chain,
                                 Status* error) {
  BlockFileRange range;
  auto fail = [&](const Status& s) {
    if (error) *error = s;
    return range;
  };
  auto min = StoredHeight(db, MinKey(chain));
  // A missing key is not an error: a missing minimum returns the default range, a missing maximum
  // returns it with only min set, and error is written only on other failures.
  if (!min.ok()) return min.status().IsNotFound() ? range : fail(min.status());
  range.min = *min;
  auto max = StoredHeight(db, MaxKey(chain));
  if (!max.ok()) return max.status().IsNotFound() ? range : fail(max.status());
  range.max = *max;
  return range;
}

int64_t CountBlockFileParts(const std::string& root, const std::string& chain, int64_t height) {
  const std::string prefix = chain + "_" + std::to_string(height) + "_";
  std::error_code ec;
  int64_t count = 0;
  // The error_code overload turns a missing directory into an empty loop, so the count is 0 rather
  // than an exception.
  for (const auto& entry : std::filesystem::directory_iterator(PartDir(root, height), ec)) {
    if (entry.is_directory(ec)) continue;
    const std::string name = entry.path().filename().string();
    // The trailing underscore in the prefix keeps height 12 from counting the files of height 123,
    // which share its directory.
    if (name.size() >= prefix.size() + kFileSuffix.size() && name.rfind(prefix, 0) == 0 &&
        name.compare(name.size() - kFileSuffix.size(), kFileSuffix.size(), kFileSuffix) == 0)
      ++count;
  }
  return count;
}

}  // namespace kiv::indexer
