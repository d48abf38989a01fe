/*
 * Formats and writes log lines. Printf and Line put a local-time prefix before the message and end
 * it with a newline, and Print writes text as given. All of them reach Emit, which holds one
 * process-wide mutex while it writes to standard output or hands the text to the test sink.
 */
#include "common/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace kiv::log {
namespace {

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

Sink& CurrentSink() {
  static Sink sink;
  return sink;
}

void Emit(std::string_view text) {
  // Holding the lock across the write keeps lines from concurrent threads whole; the sink is
  // called under it too.
  std::lock_guard<std::mutex> lock(Mu());
  if (CurrentSink()) {
    CurrentSink()(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string VFormat(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  // The first pass on a copy only measures, since vsnprintf consumes the list it reads; the buffer
  // gets one extra byte for the terminator, trimmed after.
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = VFormat(fmt, ap);
  va_end(ap);
  return s;
}

std::string Prefix(long unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

void Line(std::string_view message) {
  std::string line = Prefix(static_cast<long>(std::time(nullptr)));
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  Emit(line);
}

void Printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = VFormat(fmt, ap);
  va_end(ap);
  Line(s);
}

void Print(std::string_view text) { Emit(text); }

void SetSinkForTesting(Sink sink) {
  std::lock_guard<std::mutex> lock(Mu());
  CurrentSink() = std::move(sink);
}

}  // namespace kiv::log
