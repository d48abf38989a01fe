// The Noise cipher suite 25519 / ChaChaPoly / SHA256 through OpenSSL: X25519 key pairs and DH,
// the Noise CipherState (ChaCha20-Poly1305 with a 64-bit counter nonce) and HKDF.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "common/status.h"
#include "common/strings.h"

namespace kiv::p2p::noise {

using Key32 = std::array<uint8_t, 32>;
inline constexpr size_t kTagSize = 16;

struct X25519KeyPair {
  Key32 private_key{};
  Key32 public_key{};
  static Result<X25519KeyPair> Generate();
  static Result<X25519KeyPair> FromPrivate(std::span<const uint8_t> private_key);
};

// Fails on a remote key that gives the all-zero shared secret.
Result<Key32> Dh(const X25519KeyPair& local, const Key32& remote_public);

// Noise HKDF with two outputs: HMAC-SHA256 keyed by the chaining key.
std::pair<Key32, Key32> Hkdf2(const Key32& chaining_key, std::span<const uint8_t> input);

class CipherState {
 public:
  CipherState();
  ~CipherState();
  CipherState(CipherState&&) noexcept;
  CipherState& operator=(CipherState&&) noexcept;

  void InitializeKey(const Key32& key);
  bool has_key() const { return has_key_; }

  // Appends ciphertext and tag to `out`; without a key the plaintext is appended as it is.
  Status EncryptWithAd(std::span<const uint8_t> ad, std::span<const uint8_t> plaintext, Bytes& out);
  // Writes the plaintext to `out`, which may alias the ciphertext: ciphertext.size() - kTagSize
  // bytes, or the whole input without a key.
  Status DecryptWithAd(std::span<const uint8_t> ad, std::span<const uint8_t> ciphertext,
                       uint8_t* out);

 private:
  struct Ctx;
  Status Run(bool encrypt, std::span<const uint8_t> ad, std::span<const uint8_t> in, uint8_t* out,
             uint8_t* tag);
  std::unique_ptr<Ctx> ctx_;
  Key32 key_{};
  uint64_t nonce_ = 0;
  bool has_key_ = false;
};

}  // namespace kiv::p2p::noise
