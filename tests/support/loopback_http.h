// Reaching a node binary's HTTP server on 127.0.0.1 from a test.
#pragma once

#include <string>

namespace kiv::testing {

// A port that was free a moment ago.
int FreePort();
// The body of a GET of the URL (curl, 5 s at most); "" when nothing answered.
std::string Curl(const std::string& url);

}  // namespace kiv::testing
