/*
 * Reports catch-up progress for one height range, either as a redrawn terminal bar or as periodic
 * log lines. Advance counts each block and its PINs. On a terminal it redraws; otherwise it logs
 * once 1000 blocks or 30 seconds have passed since the last line, with rates over that interval.
 * Finish ends the bar's line.
 */
#include "kiv/progress.h"

#include <unistd.h>

#include "common/log.h"

namespace kiv::indexer {

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

Progress::Progress(std::string chain, int64_t from, int64_t to, bool terminal)
    : chain_(std::move(chain)),
      description_(log::Format("[%s %lld-%lld]", chain_.c_str(), static_cast<long long>(from),
                               static_cast<long long>(to))),
      total_(to - from),
      terminal_(terminal),
      start_(std::chrono::steady_clock::now()),
      last_log_(start_) {
  if (terminal_) Draw();
}

void Progress::Advance(int64_t height, size_t pins) {
  ++done_;
  pins_ += pins;
  if (terminal_) {
    Draw();
    return;
  }
  auto now = std::chrono::steady_clock::now();
  // Either threshold alone writes a line.
  if (done_ - done_at_last_log_ >= 1000 || now - last_log_ >= std::chrono::seconds(30))
    LogLine(height);
}

void Progress::Finish() {
  if (terminal_) log::Print("\n");
}

void Progress::Draw() {
  constexpr int kWidth = 40;
  // 25 done of 100 gives 25*40/100 = 10 "=" and 30 spaces; a total of 0 shows a full bar at 100%.
  const int filled = total_ > 0 ? static_cast<int>(done_ * kWidth / total_) : kWidth;
  std::string bar(static_cast<size_t>(filled), '=');
  bar.resize(kWidth, ' ');
  const double pct = total_ > 0 ? 100.0 * static_cast<double>(done_) / static_cast<double>(total_) : 100.0;
  // The leading "\r" returns to the start of the line, so each draw overwrites the last.
  log::Print(log::Format("\r%s %3.0f%% |%s| (%lld/%lld)", description_.c_str(), pct, bar.c_str(),
                         static_cast<long long>(done_), static_cast<long long>(total_)));
}

void Progress::LogLine(int64_t height) {
  auto now = std::chrono::steady_clock::now();
  // Rates cover only the time since the previous line; zero elapsed seconds report 0.
  const double secs = std::chrono::duration<double>(now - last_log_).count();
  const double blocks = static_cast<double>(done_ - done_at_last_log_);
  const double pins = static_cast<double>(pins_ - pins_at_last_log_);
  log::Printf("%s height %lld (%lld/%lld), %.1f blocks/s, %.1f PINs/s", description_.c_str(),
              static_cast<long long>(height), static_cast<long long>(done_),
              static_cast<long long>(total_), secs > 0 ? blocks / secs : 0.0,
              secs > 0 ? pins / secs : 0.0);
  last_log_ = now;
  done_at_last_log_ = done_;
  pins_at_last_log_ = pins_;
}

}  // namespace kiv::indexer
