#include "common/hash.h"

#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>

namespace kiv {
namespace {

// A digest context kept per thread, over an algorithm fetched once per thread: OpenSSL 3 takes
// locks to find an algorithm and allocates a context, which for a short input costs more than
// the hashing; a block's scan hashes every transaction and every address.
class DigestContext {
 public:
  explicit DigestContext(const char* algorithm)
      : md_(EVP_MD_fetch(nullptr, algorithm, nullptr)), ctx_(EVP_MD_CTX_new()) {}
  ~DigestContext() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;

  // False when the algorithm is not available (RIPEMD-160 needs the default provider).
  bool Begin() { return md_ != nullptr && EVP_DigestInit_ex(ctx_, md_, nullptr) == 1; }
  void Update(const uint8_t* data, size_t len) { EVP_DigestUpdate(ctx_, data, len); }
  void Finish(uint8_t* out) {
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, out, &n);
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

DigestContext& Sha256Context() {
  thread_local DigestContext sha("SHA256");
  return sha;
}

void Sha256Into(const uint8_t* data, size_t len, uint8_t* out) {
  DigestContext& sha = Sha256Context();
  if (!sha.Begin()) return;
  sha.Update(data, len);
  sha.Finish(out);
}

}  // namespace

Hash256 Sha256(const uint8_t* data, size_t len) {
  Hash256 h{};
  Sha256Into(data, len, h.data());
  return h;
}

Hash256 DoubleSha256(const uint8_t* data, size_t len) {
  Hash256 h{};
  Sha256Into(data, len, h.data());
  Sha256Into(h.data(), h.size(), h.data());
  return h;
}

Hash256 DoubleSha256Concat(std::initializer_list<std::span<const uint8_t>> parts) {
  DigestContext& sha = Sha256Context();
  Hash256 h{};
  if (!sha.Begin()) return h;
  for (const auto& p : parts) sha.Update(p.data(), p.size());
  sha.Finish(h.data());
  Sha256Into(h.data(), h.size(), h.data());
  return h;
}

std::array<uint8_t, 20> Hash160(const uint8_t* data, size_t len) {
  Hash256 sha = Sha256(data, len);
  std::array<uint8_t, 20> out{};
  // RIPEMD-160 lives in OpenSSL 3's default provider on Debian.
  thread_local DigestContext ripemd("RIPEMD160");
  if (!ripemd.Begin()) return out;
  ripemd.Update(sha.data(), sha.size());
  ripemd.Finish(out.data());
  return out;
}

std::string Sha256Hex(std::string_view s) {
  Hash256 h = Sha256(s);
  return HexEncode(h.data(), h.size());
}

std::string ReversedHex(const Hash256& h) {
  std::string out(h.size() * 2, '\0');
  HexEncodeTo(h.data(), h.size(), out.data(), /*reversed=*/true);
  return out;
}

Result<Hash256> ParseReversedHex(std::string_view hex) {
  if (hex.size() != 64) return Status::InvalidArgument("hash text must have 64 hex digits");
  Result<Bytes> raw = HexDecode(hex);
  if (!raw.ok()) return raw.status();
  Hash256 h;
  std::reverse_copy(raw->begin(), raw->end(), h.begin());
  return h;
}

uint64_t XxHash64(std::string_view s, uint64_t seed) {
  return XXH64(s.data(), s.size(), seed);
}

}  // namespace kiv
