/*
 * Wraps OpenSSL for the Noise cipher suite: X25519 pairs are loaded or generated as raw 32-byte
 * keys, Dh derives a shared secret from a local pair and a remote public key, and Hkdf2 chains
 * HMAC-SHA256 calls into two 32-byte outputs. CipherState owns one OpenSSL cipher context and
 * reinitialises it with its key and current nonce for every message, so calls share nothing but
 * the counter. Until InitializeKey runs, EncryptWithAd and DecryptWithAd pass bytes through
 * unchanged.
 */
#include "p2p/libp2p/noise_crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <limits>

#include "p2p/libp2p/openssl_handles.h"

namespace kiv::p2p::noise {
namespace {

using ossl::Pkey;
using ossl::PkeyCtx;

Key32 Hmac(const Key32& key, std::span<const uint8_t> a, std::span<const uint8_t> b = {}) {
  Key32 out{};
  // One-shot HMAC over the two parts laid end to end (the HKDF inputs are small).
  Bytes data(a.begin(), a.end());
  data.insert(data.end(), b.begin(), b.end());
  unsigned len = out.size();
  HMAC(EVP_sha256(), key.data(), key.size(), data.data(), data.size(), out.data(), &len);
  return out;
}

}  // namespace

Result<X25519KeyPair> X25519KeyPair::Generate() {
  Key32 priv;
  // Any 32 random bytes serve as the private key; FromPrivate derives the public half.
  if (RAND_bytes(priv.data(), priv.size()) != 1) return Status::Error("noise: no random bytes");
  return FromPrivate(priv);
}

Result<X25519KeyPair> X25519KeyPair::FromPrivate(std::span<const uint8_t> private_key) {
  if (private_key.size() != 32) return Status::InvalidArgument("noise: bad X25519 key size");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32));
  X25519KeyPair kp;
  size_t len = kp.public_key.size();
  // OpenSSL derives the public key from the private one; the private bytes are copied only after
  // that succeeds, so a failure returns no half-filled pair.
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), kp.public_key.data(), &len) != 1) {
    return Status::Error("noise: cannot load the X25519 key");
  }
  std::copy(private_key.begin(), private_key.end(), kp.private_key.begin());
  return kp;
}

Result<Key32> Dh(const X25519KeyPair& local, const Key32& remote_public) {
  Pkey priv(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, local.private_key.data(), 32));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, remote_public.data(), 32));
  if (!priv || !peer) return Status::Error("noise: cannot load X25519 keys");
  PkeyCtx ctx(EVP_PKEY_CTX_new(priv.get(), nullptr));
  Key32 shared{};
  size_t len = shared.size();
  // Any failing step, or an output that is not exactly 32 bytes, is reported as Corruption.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.size()) {
    return Status::Corruption("noise: Diffie-Hellman with the remote key failed");
  }
  return shared;
}

// Noise HKDF: temp = HMAC(ck, input), out1 = HMAC(temp, 0x01), out2 = HMAC(temp, out1 || 0x02).
// MixKey takes out1 as the new chaining key and out2 as a cipher key; Split takes both as
// transport keys.
std::pair<Key32, Key32> Hkdf2(const Key32& chaining_key, std::span<const uint8_t> input) {
  const Key32 temp = Hmac(chaining_key, input);
  const uint8_t one = 1;
  const Key32 out1 = Hmac(temp, {&one, 1});
  const uint8_t two = 2;
  const Key32 out2 = Hmac(temp, out1, {&two, 1});
  return {out1, out2};
}

struct CipherState::Ctx {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  ~Ctx() { EVP_CIPHER_CTX_free(c); }
};

CipherState::CipherState() : ctx_(std::make_unique<Ctx>()) {}
CipherState::~CipherState() = default;
CipherState::CipherState(CipherState&&) noexcept = default;
CipherState& CipherState::operator=(CipherState&&) noexcept = default;

// Resetting the nonce to 0 gives each key set by MixKey or Split its own count.
void CipherState::InitializeKey(const Key32& key) {
  key_ = key;
  nonce_ = 0;
  has_key_ = true;
}

Status CipherState::Run(bool encrypt, std::span<const uint8_t> ad, std::span<const uint8_t> in,
                        uint8_t* out, uint8_t* tag) {
  // The last nonce value is reserved: a session that would need it is over.
  if (nonce_ == std::numeric_limits<uint64_t>::max()) {
    return Status::Error("noise: nonces exhausted");
  }
  uint8_t iv[12] = {};
  // The 12-byte IV is four zero bytes and then the nonce, little-endian: nonce 1 gives 00 00 00 00
  // 01 00 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<uint8_t>(nonce_ >> (8 * i));
  EVP_CIPHER_CTX* c = ctx_->c;
  int len = 0;
  bool ok = c && EVP_CipherInit_ex(c, EVP_chacha20_poly1305(), nullptr, key_.data(), iv,
                                   encrypt ? 1 : 0) == 1;
  if (ok && !encrypt) {
    ok = EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) == 1;
  }
  if (ok && !ad.empty()) ok = EVP_CipherUpdate(c, nullptr, &len, ad.data(), ad.size()) == 1;
  if (ok && !in.empty()) ok = EVP_CipherUpdate(c, out, &len, in.data(), in.size()) == 1;
  // On decryption Final compares the computed tag with the one set above; a mismatch fails here,
  // after Update has already written plaintext to out.
  if (ok) ok = EVP_CipherFinal_ex(c, out + in.size(), &len) == 1;
  if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kTagSize, tag) == 1;
  if (!ok) {
    return encrypt ? Status::Error("noise: encryption failed")
                   : Status::Corruption("noise: message failed authentication");
  }
  // The nonce moves only on success, so a message that fails authentication uses up no counter
  // value.
  ++nonce_;
  return Status::OK();
}

Status CipherState::EncryptWithAd(std::span<const uint8_t> ad, std::span<const uint8_t> plaintext,
                                  Bytes& out) {
  const size_t at = out.size();
  if (!has_key_) {
    out.insert(out.end(), plaintext.begin(), plaintext.end());
    return Status::OK();
  }
  // Room for the ciphertext, as long as the plaintext, then the 16-byte tag; on failure out goes
  // back to its old size.
  out.resize(at + plaintext.size() + kTagSize);
  Status s = Run(true, ad, plaintext, out.data() + at, out.data() + at + plaintext.size());
  if (!s.ok()) out.resize(at);
  return s;
}

Status CipherState::DecryptWithAd(std::span<const uint8_t> ad, std::span<const uint8_t> ciphertext,
                                  uint8_t* out) {
  if (!has_key_) {
    std::copy(ciphertext.begin(), ciphertext.end(), out);
    return Status::OK();
  }
  if (ciphertext.size() < kTagSize)
    return Status::Corruption("noise: message shorter than its tag");
  const size_t n = ciphertext.size() - kTagSize;
  // The tag is copied out first: decrypting in place overwrites nothing past n, but keep it
  // independent of `out`.
  uint8_t tag[kTagSize];
  std::copy(ciphertext.begin() + n, ciphertext.end(), tag);
  return Run(false, ad, ciphertext.first(n), out, tag);
}

}  // namespace kiv::p2p::noise
