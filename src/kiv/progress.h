// Catch-up progress of one chain: a console bar on a terminal, otherwise a log line every
// 1000 blocks or 30 seconds (a service's log has no use for a redrawn bar).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kiv::indexer {

class Progress {
 public:
  // description: the bar's label "[<chain> <from>-<to>]"; total: to - from.
  Progress(std::string chain, int64_t from, int64_t to, bool terminal);

  // One block done at `height`, which held `pins` PINs.
  void Advance(int64_t height, size_t pins);
  // Closes the bar (a final newline) or logs the last line.
  void Finish();

  const std::string& description() const { return description_; }

 private:
  void Draw();
  void LogLine(int64_t height);

  std::string chain_;
  std::string description_;
  int64_t total_;
  int64_t done_ = 0;
  uint64_t pins_ = 0;
  bool terminal_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_log_;
  int64_t done_at_last_log_ = 0;
  uint64_t pins_at_last_log_ = 0;
};

// Whether standard output is a terminal.
bool StdoutIsTerminal();

}  // namespace kiv::indexer
