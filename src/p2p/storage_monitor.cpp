/*
 * Measures the bytes under the configured directories, counting nested or repeated ones once,
 * compares the total with the configured limit and sets the shared limit flag. StartStorageMonitor
 * runs the check at once, then every period until the context ends. The last total stays readable
 * from any thread.
 */
#include "p2p/storage_monitor.h"

#include <sys/stat.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cmath>
#include <filesystem>
#include <limits>

#include "common/log.h"
#include "p2p/storage_limit.h"
#include "p2p/sync_config.h"

namespace kiv::p2p {
namespace {

namespace fs = std::filesystem;

std::atomic<uint64_t> g_used{0};

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Errors stop the walk or skip the entry instead of failing, so an unreadable tree gives a partial
// total.
uint64_t MeasureTree(const fs::path& root) {
  uint64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (it->symlink_status(entry_ec).type() == fs::file_type::directory) continue;
    struct stat st;
    // lstat does not follow links, so a symbolic link adds its own size, not its target's.
    if (::lstat(it->path().c_str(), &st) == 0 && st.st_size > 0)
      total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

// Whether `inner` is `outer` or lies below it.
bool Within(const fs::path& inner, const fs::path& outer) {
  // Path components are compared, so /data/pin is not within /data/p.
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

}  // namespace

uint64_t MeasureDirectories(const std::vector<std::string>& dirs) {
  std::vector<fs::path> roots;
  for (const std::string& d : dirs) {
    if (d.empty()) continue;
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(d, ec), ec);
    if (ec) continue;
    roots.push_back(p);
  }
  uint64_t total = 0;
  for (size_t i = 0; i < roots.size(); ++i) {
    bool nested = false;
    for (size_t j = 0; j < roots.size() && !nested; ++j) {
      // Example: /data and /data/pins give only /data; /data listed twice is measured for its
      // first entry only.
      if (i == j || !Within(roots[i], roots[j])) continue;
      // The same directory twice counts once: the first of equal ones is kept.
      nested = roots[i] != roots[j] || j < i;
    }
    if (!nested) total += MeasureTree(roots[i]);
  }
  return total;
}

uint64_t StorageLimitBytes(double limit_gb) {
  if (!std::isfinite(limit_gb) || limit_gb <= 0) return 0;
  // Example: 1.5 GB gives 1610612736 bytes; 0, a negative value, NaN or infinity give 0, which
  // checkStorage reads as no limit.
  const double bytes = std::trunc(limit_gb * kGiB);
  if (bytes < 1) return 0;
  if (bytes >= static_cast<double>(std::numeric_limits<uint64_t>::max()))
    return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(bytes);
}

void checkStorage(const std::vector<std::string>& dirs) {
  const uint64_t total = MeasureDirectories(dirs);
  g_used = total;
  // The limit is read on each check, so a reloaded limit applies from the next period.
  const double limit_gb = GetConfig().StorageLimitGB;
  const uint64_t limit = StorageLimitBytes(limit_gb);
  if (limit == 0 || total < limit) {
    SetStorageLimitReached(false);
    return;
  }
  // This is logged only on the change to reached, not on every check while it lasts.
  if (!StorageLimitReached()) {
    log::Printf("storage: limit reached (%.2f GB, limit %.2f GB) — P2P sync paused",
                static_cast<double>(total) / kGiB, limit_gb);
  }
  SetStorageLimitReached(true);
}

void StartStorageMonitor(std::shared_ptr<RunContext> ctx, std::vector<std::string> dirs,
                         std::chrono::milliseconds period) {
  boost::asio::co_spawn(
      ctx->executor(),
      [ctx, dirs = std::move(dirs), period]() -> Awaitable<void> {
        do {
          checkStorage(dirs);
        } while (co_await ctx->Sleep(period));
      },
      boost::asio::detached);
}

uint64_t StorageUsedBytes() {
  return g_used.load();
}

void ResetStorageMonitorForTesting() {
  g_used = 0;
  SetStorageLimitReached(false);
}

}  // namespace kiv::p2p
