#include "kiv/stop.h"

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/log.h"

namespace kiv::indexer {
namespace {

std::atomic<bool> stop_requested{false};
std::mutex stop_mu;
std::condition_variable stop_cv;

// SIGTERM, and SIGINT unless the process started with it ignored: a background job of a script
// ignores it, so that Ctrl-C reaches the script, which then stops its jobs as it sees fit.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler != SIG_IGN)
    sigaddset(&set, SIGINT);
  return set;
}

const char* SignalName(int sig) {
  return sig == SIGINT ? "SIGINT" : "SIGTERM";
}

}  // namespace

bool StopRequested() {
  return stop_requested.load(std::memory_order_relaxed);
}

void RequestStop() {
  {
    std::lock_guard<std::mutex> lock(stop_mu);
    stop_requested = true;
  }
  stop_cv.notify_all();
}

bool SleepUnlessStopped(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(stop_mu);
  return stop_cv.wait_for(lock, d, [] { return stop_requested.load(); });
}

void InstallStopSignals(std::function<void()> overdue, std::function<void(int)> at_once) {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // The thread lives as long as the process, which ends only through _exit; nothing joins it.
  std::thread([set, overdue = std::move(overdue), at_once = std::move(at_once)] {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    log::Printf("[INFO] %s received: stopping (a second signal stops at once)", SignalName(sig));
    RequestStop();
    // The second signal, or the deadline, whichever comes first.
    const auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
    for (;;) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      timespec wait{};
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
      wait.tv_sec = secs.count();
      wait.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs).count();
      siginfo_t info{};
      const int got = sigtimedwait(&set, &info, &wait);
      if (got > 0) {
        log::Printf("[WARN] second %s: stopping at once", SignalName(got));
        at_once(got);
        return;
      }
    }
    log::Printf("[WARN] not stopped after %lld s: ending without waiting for the current block",
                static_cast<long long>(kStopDeadline.count()));
    overdue();
  }).detach();
}

}  // namespace kiv::indexer
