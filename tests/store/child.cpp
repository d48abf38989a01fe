#include "child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/log.h"
#include "store/database.h"
#include "store_fixture.h"

namespace kiv::store::testing {
namespace {

constexpr char kTaskVar[] = "KIV_STORE_CHILD_TASK";
constexpr char kDirVar[] = "KIV_STORE_CHILD_DIR";
constexpr char kArgVar[] = "KIV_STORE_CHILD_ARG";

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void ReportOpen(const Result<std::unique_ptr<Database>>& db) {
  Say(db.ok() ? "open-ok" : "open-error: " + db.status().message());
}

// Writes blocks start, start+1, ... of 50 PINs each, forever; each "done <h>" line is printed
// only after SetAllPins for block h returned.
void WriteBlocks(Database& db, int64_t start) {
  const std::string body(1024, 'x');
  for (int64_t h = start;; ++h) {
    PinList pins;
    for (int i = 0; i < 50; ++i) {
      auto p = MakePin("blk" + std::to_string(h) + "i" + std::to_string(i), "/protocols/simplebuzz",
                       "z" + std::to_string(i % 7), 1700000000 + h);
      p->ContentBody = Bytes(body.begin(), body.end());
      pins.push_back(p);
    }
    Status s = db.SetAllPins(h, pins, 20000);
    if (!s.ok()) {
      Say("write-error: " + s.message());
      return;
    }
    Say("done " + std::to_string(h));
  }
}

// A PIN too large for the process's file-size limit and a small one in another shard, in
// chunks of chunk_size: the big PIN's batch fails, the small one is written.
void WriteOversized(Database& db, size_t chunk_size) {
  signal(SIGXFSZ, SIG_IGN);  // a refused write fails with EFBIG instead of killing the process
  rlimit limit{size_t{1} << 20, size_t{1} << 20};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    Say("setrlimit failed");
    return;
  }
  auto big = MakePin("bigi0", "/a", "z");
  big->ContentBody = Bytes(size_t{2} << 20, 'b');
  // An id whose shard differs from the big one's, so its store is untouched by the failure.
  std::string small_id;
  for (int i = 0; small_id.empty(); ++i) {
    std::string id = "smalli" + std::to_string(i);
    if (ShardIndex(id, db.num()) != ShardIndex("bigi0", db.num())) small_id = id;
  }
  log::SetSinkForTesting([](std::string_view text) { Say("log: " + std::string(text)); });
  Status s = db.SetAllPins(9, {big, MakePin(small_id, "/a", "z")}, chunk_size);
  log::SetSinkForTesting(nullptr);
  Say(s.ok() ? "result: ok" : "result: " + s.message());
  Say(db.GetPinByKey(small_id).ok() ? "small: stored" : "small: missing");
}

// One statistics run between "stat-start" and "stat-done".
void RunStatistics(Database& db) {
  Say("stat-start");
  Status s = db.StatPinSortTable();
  Say(s.ok() ? "stat-done" : "stat-error: " + s.message());
}

}  // namespace

std::unique_ptr<kiv::testing::ChildProcess> StartStoreChild(const std::string& task,
                                                            const std::string& dir,
                                                            const std::string& arg) {
  setenv(kTaskVar, task.c_str(), 1);
  setenv(kDirVar, dir.c_str(), 1);
  setenv(kArgVar, arg.c_str(), 1);
  auto child = std::make_unique<kiv::testing::ChildProcess>(
      "/proc/self/exe", std::vector<std::string>{"--gtest_also_run_disabled_tests",
                                                 "--gtest_filter=StoreChild.DISABLED_Run"});
  unsetenv(kTaskVar);
  unsetenv(kDirVar);
  unsetenv(kArgVar);
  return child;
}

// Not a test of its own: the body of the helper processes above.
TEST(StoreChild, DISABLED_Run) {
  const char* task_env = std::getenv(kTaskVar);
  const char* dir_env = std::getenv(kDirVar);
  if (!task_env || !dir_env) GTEST_SKIP() << "runs only as a helper process";
  // A helper never outlives the test that started it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) return;
  const std::string task = task_env, dir = dir_env;
  const char* arg_env = std::getenv(kArgVar);
  const std::string arg = arg_env ? arg_env : "";

  if (task == "open-as-nobody") {
    if (setgid(65534) != 0 || setuid(65534) != 0) {
      Say("open-error: cannot drop root rights");
      return;
    }
  }
  auto db = Database::Open(dir, kShards);
  if (task == "open" || task == "open-as-nobody") return ReportOpen(db);
  if (!db.ok()) return ReportOpen(db);
  if (task == "hold") {
    Say("holding");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (task == "write-blocks") return WriteBlocks(**db, std::stoll(arg));
  if (task == "stat-run") return RunStatistics(**db);
  if (task == "oversized-chunk") return WriteOversized(**db, 1);
  if (task == "oversized-shard") return WriteOversized(**db, 20000);
  Say("unknown task " + task);
}

}  // namespace kiv::store::testing
