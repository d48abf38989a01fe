#include "common/hash.h"

#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>

namespace kiv {
namespace {

void Digest(const EVP_MD* md, const uint8_t* data, size_t len, uint8_t* out) {
  unsigned int n = 0;
  EVP_Digest(data, len, out, &n, md, nullptr);
}

}  // namespace

Hash256 Sha256(const uint8_t* data, size_t len) {
  Hash256 h;
  Digest(EVP_sha256(), data, len, h.data());
  return h;
}

Hash256 DoubleSha256(const uint8_t* data, size_t len) {
  Hash256 once = Sha256(data, len);
  return Sha256(once.data(), once.size());
}

namespace {

// A SHA-256 context kept per thread: creating and fetching one per call costs more than hashing
// a typical transaction.
class Sha256Context {
 public:
  Sha256Context()
      : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx_(EVP_MD_CTX_new()) {}
  ~Sha256Context() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  Sha256Context(const Sha256Context&) = delete;
  Sha256Context& operator=(const Sha256Context&) = delete;

  void Begin() { EVP_DigestInit_ex(ctx_, md_ != nullptr ? md_ : EVP_sha256(), nullptr); }
  void Update(const uint8_t* data, size_t len) { EVP_DigestUpdate(ctx_, data, len); }
  void Finish(uint8_t* out) {
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, out, &n);
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

}  // namespace

Hash256 DoubleSha256Concat(std::initializer_list<std::span<const uint8_t>> parts) {
  thread_local Sha256Context sha;
  Hash256 h;
  sha.Begin();
  for (const auto& p : parts) sha.Update(p.data(), p.size());
  sha.Finish(h.data());
  sha.Begin();
  sha.Update(h.data(), h.size());
  sha.Finish(h.data());
  return h;
}

std::array<uint8_t, 20> Hash160(const uint8_t* data, size_t len) {
  Hash256 sha = Sha256(data, len);
  std::array<uint8_t, 20> out{};
  // RIPEMD-160 lives in OpenSSL 3's default provider on Debian.
  EVP_MD* md = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
  if (md == nullptr) return out;
  Digest(md, sha.data(), sha.size(), out.data());
  EVP_MD_free(md);
  return out;
}

std::string Sha256Hex(std::string_view s) {
  Hash256 h = Sha256(s);
  return HexEncode(h.data(), h.size());
}

std::string ReversedHex(const Hash256& h) {
  Hash256 r = h;
  std::reverse(r.begin(), r.end());
  return HexEncode(r.data(), r.size());
}

Result<Hash256> ParseReversedHex(std::string_view hex) {
  if (hex.size() != 64) return Status::InvalidArgument("hash text must have 64 hex digits");
  Result<Bytes> raw = HexDecode(hex);
  if (!raw.ok()) return raw.status();
  Hash256 h;
  std::reverse_copy(raw->begin(), raw->end(), h.begin());
  return h;
}

uint64_t XxHash64(std::string_view s, uint64_t seed) { return XXH64(s.data(), s.size(), seed); }

}  // namespace kiv
