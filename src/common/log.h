// The process-wide logger: "YYYY/MM/DD HH:MM:SS message" lines on standard output,
// plus plain prints for progress texts that carry no prefix.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kiv::log {

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// One log line with the local date and time in front; a trailing newline is added
// unless the message already ends with one.
void Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Line(std::string_view message);

// Text printed as it stands, without the date prefix and without an added newline.
void Print(std::string_view text);

// The prefix for the given Unix time in local time: "2006/01/02 15:04:05 ".
std::string Prefix(long unix_seconds);

// Tests may redirect every line (prefixed or plain) to a sink; nullptr restores stdout.
using Sink = std::function<void(std::string_view)>;
void SetSinkForTesting(Sink sink);

}  // namespace kiv::log
