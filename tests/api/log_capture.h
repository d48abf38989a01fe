// Collects every log line written while it lives.
#pragma once

#include <mutex>
#include <string>

#include "common/log.h"

namespace kiv::api::testing {

class LogCapture {
 public:
  LogCapture() {
    kiv::log::SetSinkForTesting([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      text_.append(line);
    });
  }
  ~LogCapture() { kiv::log::SetSinkForTesting(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

}  // namespace kiv::api::testing
