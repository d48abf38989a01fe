/*
 * Makes a throwaway TLS identity: a fresh P-256 key and a self-signed X.509 v3 certificate marked
 * as a CA, with the requested names as subject alternative names, both returned as PEM text.
 * OpenSSL objects are held in unique_ptrs whose Deleter calls the matching free function, so every
 * early return releases them. Any failing step yields an empty CertAndKey.
 */
#include "support/self_signed_cert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace kiv::testing {

namespace {

// Turns an OpenSSL free function into a deleter type, so that unique_ptr can own OpenSSL objects.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;

bool AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Both the issuer and the subject of the context are the certificate itself, since it signs
  // itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores its own copy, so the extension built here is freed whether or not adding
  // it worked.
  X509_EXTENSION_free(ext);
  return ok;
}

template <typename Write>
std::string Pem(Write write) {
  Bio bio(BIO_new(BIO_s_mem()));
  // An empty string stands for a failed BIO allocation or write.
  if (!bio || !write(bio.get())) return "";
  char* data = nullptr;
  // BIO_get_mem_data points into the BIO's buffer, so the bytes are copied into the string before
  // the BIO is freed on return.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

}  // namespace

CertAndKey MakeSelfSignedCert(const std::vector<std::string>& dns_names,
                              const std::vector<std::string>& ip_addresses) {
  Key key(EVP_EC_gen("P-256"));
  Cert cert(X509_new());
  if (!key || !cert) return {};
  X509* x = cert.get();
  // Version value 2 means X.509 v3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from an hour back, so a peer whose clock runs slightly behind still accepts it, until a
  // day ahead.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("kiv test node"), -1, -1, 0);
  X509_set_issuer_name(x, name);

  std::string san;
  for (const std::string& d : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const std::string& ip : ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  // The steps run in order and stop at the first failure. The SAN extension is added only when
  // some name was given, and signing comes last so that it covers every extension.
  if (!AddExtension(x, NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(x, NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      (!san.empty() && !AddExtension(x, NID_subject_alt_name, san)) ||
      X509_sign(x, key.get(), EVP_sha256()) == 0) {
    return {};
  }
  CertAndKey out;
  out.cert_pem = Pem([&](BIO* b) { return PEM_write_bio_X509(b, x) == 1; });
  out.key_pem = Pem([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  return out;
}

}  // namespace kiv::testing
