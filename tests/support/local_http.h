// Loopback helpers for tests that drive node binaries: a free port, and an HTTP GET.
#pragma once

#include <string>

namespace kiv::testing {

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// The body of a GET of `url` (curl, 5 s at most); "" when nothing answered.
std::string Curl(const std::string& url);

}  // namespace kiv::testing
