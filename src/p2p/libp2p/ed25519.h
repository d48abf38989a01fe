// Ed25519 identity keys through OpenSSL: the node's own key pair and the peers' public keys.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "common/status.h"
#include "common/strings.h"

namespace kiv::p2p {

inline constexpr size_t kEd25519KeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

using Ed25519Seed = std::array<uint8_t, kEd25519KeySize>;

class Ed25519PublicKey {
 public:
  static Result<Ed25519PublicKey> FromBytes(std::span<const uint8_t> raw);
  const std::array<uint8_t, kEd25519KeySize>& bytes() const { return raw_; }
  bool Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature) const;
  bool operator==(const Ed25519PublicKey&) const = default;

 private:
  std::array<uint8_t, kEd25519KeySize> raw_{};
};

class Ed25519PrivateKey {
 public:
  // A new key from the system's secure random source.
  static Result<Ed25519PrivateKey> Generate();
  static Result<Ed25519PrivateKey> FromSeed(std::span<const uint8_t> seed);

  const Ed25519Seed& seed() const { return seed_; }
  const Ed25519PublicKey& public_key() const { return public_; }
  Result<Bytes> Sign(std::span<const uint8_t> message) const;

 private:
  Ed25519Seed seed_{};
  Ed25519PublicKey public_;
  // The loaded key, shared by the copies: loading derives the public key, which costs as much
  // as a signature. OpenSSL keys are safe to sign with from several threads at once.
  std::shared_ptr<const void> loaded_;
};

}  // namespace kiv::p2p
