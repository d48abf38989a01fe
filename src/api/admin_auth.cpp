#include "api/admin_auth.h"

#include <openssl/crypto.h>

#include "common/hash.h"

namespace kiv::api {

std::string PresentedAdminToken(const Request& req) {
  if (req.HasHeader(kAdminTokenHeader)) return req.HeaderValue(kAdminTokenHeader);
  return req.Query("token");
}

bool AdminTokenMatches(std::string_view presented, std::string_view configured) {
  // Digests have one length, so neither the length nor the content of the secret shows in
  // the time the comparison takes.
  const Hash256 a = Sha256(presented);
  const Hash256 b = Sha256(configured);
  const bool same = CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
  return same && !presented.empty() && !configured.empty();
}

bool IsLocalNonBrowserClient(const Request& req) {
  if (req.HasHeader("Origin")) return false;
  std::string_view host = req.remote();
  // "<address>:<port>", the address in its plain text form (IPv6 without brackets).
  const size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  host = host.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.starts_with("::ffff:")) host.remove_prefix(7);
  return host == "::1" || host.starts_with("127.");
}

Response ErrorTokenAnswer(int http_status) {
  return Response::JsonText(R"("error token")", http_status);
}

}  // namespace kiv::api
