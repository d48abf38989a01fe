// A throwaway TLS identity for tests: a fresh P-256 key and a self-signed certificate.
#pragma once

#include <string>
#include <vector>

namespace kiv::testing {

struct CertAndKey {
  std::string cert_pem;
  std::string key_pem;
};

// The certificate names `dns_names` and `ip_addresses` as subject alternative names and is
// valid from an hour ago for a day. Empty PEM texts when OpenSSL fails.
CertAndKey MakeSelfSignedCert(const std::vector<std::string>& dns_names,
                              const std::vector<std::string>& ip_addresses);

}  // namespace kiv::testing
