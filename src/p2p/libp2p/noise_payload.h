// The handshake payload each side sends inside Noise messages 2 and 3: its libp2p identity key,
// a signature binding that key to its Noise static key, and optional extensions.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "common/strings.h"

namespace kiv::p2p {

// What the identity key signs: this prefix followed by the Noise static public key.
inline constexpr std::string_view kNoiseStaticKeyPrefix = "noise-libp2p-static-key:";
Bytes NoiseSignedData(std::span<const uint8_t, 32> static_public_key);

struct NoiseHandshakePayload {
  Bytes identity_key;  // a serialised PublicKey message
  Bytes identity_sig;
  // NoiseExtensions; the webtransport certificate hashes are not used here and are dropped.
  std::vector<std::string> stream_muxers;
};

Bytes EncodeNoisePayload(const NoiseHandshakePayload& payload);
Result<NoiseHandshakePayload> DecodeNoisePayload(std::span<const uint8_t> data);

}  // namespace kiv::p2p
