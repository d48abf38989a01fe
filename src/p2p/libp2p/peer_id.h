// Peer IDs: the multihash of a peer's serialised public key (identity multihash for Ed25519
// keys, SHA-256 for longer keys of other peers), shown as base58btc text ("12D3KooW...").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "common/strings.h"
#include "p2p/libp2p/ed25519.h"

namespace kiv::p2p {

class PeerId {
 public:
  static PeerId FromPublicKey(const Ed25519PublicKey& key);
  // A binary multihash: identity or SHA-256, with a digest of the stated length.
  static Result<PeerId> FromBytes(std::span<const uint8_t> multihash);
  // The base58btc multihash form ("1...", "Qm...") or a CIDv1 with the libp2p-key codec in
  // multibase text ("bafz...").
  static Result<PeerId> Parse(std::string_view text);

  const Bytes& bytes() const { return multihash_; }
  std::string ToString() const;     // base58btc
  std::string ToCidString() const;  // CIDv1 libp2p-key, base32

  // The public key carried inline by an identity multihash; none for hashed keys.
  std::optional<Ed25519PublicKey> ExtractPublicKey() const;

  bool operator==(const PeerId&) const = default;
  auto operator<=>(const PeerId&) const = default;

 private:
  Bytes multihash_;
};

}  // namespace kiv::p2p
