/*
 * Handles Ed25519 keys through the OpenSSL EVP API. A public key holds its raw bytes. A private
 * key holds the seed, the derived public key and an EVP_PKEY loaded once and shared between
 * copies. Verification builds a fresh EVP key on each call, while signing reuses the loaded one.
 */
#include "p2p/libp2p/ed25519.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include "p2p/libp2p/openssl_handles.h"

namespace kiv::p2p {

using ossl::MdCtx;
using ossl::Pkey;

Result<Ed25519PublicKey> Ed25519PublicKey::FromBytes(std::span<const uint8_t> raw) {
  if (raw.size() != kEd25519KeySize) return Status::InvalidArgument("ed25519: bad public key size");
  Ed25519PublicKey k;
  std::copy(raw.begin(), raw.end(), k.raw_.begin());
  return k;
}

bool Ed25519PublicKey::Verify(std::span<const uint8_t> message,
                              std::span<const uint8_t> signature) const {
  // A signature of the wrong size is a plain false, not an error.
  if (signature.size() != kEd25519SignatureSize) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw_.data(), raw_.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  // Ed25519 is one-shot, so no digest is named and the whole message goes to EVP_DigestVerify.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

Result<Ed25519PrivateKey> Ed25519PrivateKey::Generate() {
  Ed25519Seed seed;
  if (RAND_bytes(seed.data(), seed.size()) != 1) {
    return Status::Error("ed25519: no random bytes for a new key");
  }
  return FromSeed(seed);
}

Result<Ed25519PrivateKey> Ed25519PrivateKey::FromSeed(std::span<const uint8_t> seed) {
  if (seed.size() != kEd25519KeySize) return Status::InvalidArgument("ed25519: bad seed size");
  // Loading the seed into OpenSSL checks it and yields the key from which the public key is
  // derived.
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return Status::Error("ed25519: cannot load the private key");
  Ed25519PrivateKey k;
  std::copy(seed.begin(), seed.end(), k.seed_.begin());
  size_t len = kEd25519KeySize;
  std::array<uint8_t, kEd25519KeySize> pub;
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size()) {
    return Status::Error("ed25519: cannot derive the public key");
  }
  // pub has the checked size, so FromBytes cannot fail here.
  k.public_ = *Ed25519PublicKey::FromBytes(pub);
  // Ownership of the key moves into a shared_ptr with EVP_PKEY_free as its deleter, so copies of
  // the private key share one loaded key, which is freed with the last copy.
  k.loaded_ = std::shared_ptr<const void>(key.release(), [](const void* p) {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(const_cast<void*>(p)));
  });
  return k;
}

Result<Bytes> Ed25519PrivateKey::Sign(std::span<const uint8_t> message) const {
  // If loaded_ is empty, key is null and signing fails with an error.
  auto* key = static_cast<EVP_PKEY*>(const_cast<void*>(loaded_.get()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1) {
    return Status::Error("ed25519: cannot sign");
  }
  Bytes sig(kEd25519SignatureSize);
  size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 ||
      len != sig.size()) {
    return Status::Error("ed25519: cannot sign");
  }
  return sig;
}

}  // namespace kiv::p2p
