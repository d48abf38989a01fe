// The libp2p key serialisation: Protocol Buffers PublicKey / PrivateKey messages
// (field 1 KeyType, field 2 Data), written deterministically. Only Ed25519 keys are supported.
#pragma once

#include <span>

#include "common/status.h"
#include "common/strings.h"
#include "p2p/libp2p/ed25519.h"

namespace kiv::p2p {

enum class KeyType : uint8_t { kRsa = 0, kEd25519 = 1, kSecp256k1 = 2, kEcdsa = 3 };

Bytes MarshalPublicKey(const Ed25519PublicKey& key);
Result<Ed25519PublicKey> UnmarshalPublicKey(std::span<const uint8_t> data);

// Data is the 64-byte seed || public key form.
Bytes MarshalPrivateKey(const Ed25519PrivateKey& key);
// Accepts the 64-byte form and the older 96-byte seed || public || public form; the public
// halves must match the seed.
Result<Ed25519PrivateKey> UnmarshalPrivateKey(std::span<const uint8_t> data);

}  // namespace kiv::p2p
