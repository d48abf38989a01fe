// Who may use the administrative routes: a request that presents the configured admin token,
// in the X-Admin-Token header or (for older clients) the `token` query parameter. Query
// strings carry the token, so nothing that logs requests may log them.
#pragma once

#include <string>
#include <string_view>

#include "api/http.h"

namespace kiv::api {

inline constexpr char kAdminTokenHeader[] = "X-Admin-Token";

// The header's value when the request has one, else the `token` parameter.
std::string PresentedAdminToken(const Request& req);

// Whether `presented` is the configured token. Never when either is empty. The time taken
// does not depend on where the two differ: their SHA-256 digests are compared whole.
bool AdminTokenMatches(std::string_view presented, std::string_view configured);

inline bool HasAdminToken(const Request& req, std::string_view configured) {
  return AdminTokenMatches(PresentedAdminToken(req), configured);
}

// A client on this machine that is not a web page: a loopback address and no Origin header
// (browsers send one with every cross-origin or POST request, so a page the operator happens
// to have open cannot pass for the operator).
bool IsLocalNonBrowserClient(const Request& req);

// The JSON string "error token", the answer of a refused administrative request.
Response ErrorTokenAnswer(int http_status = 200);

}  // namespace kiv::api
