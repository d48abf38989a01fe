// The Noise XX handshake (Noise_XX_25519_ChaChaPoly_SHA256) as a message-in, message-out state
// machine without any I/O:
//   -> e
//   <- e, ee, s, es
//   -> s, se
#pragma once

#include <optional>
#include <span>

#include "p2p/libp2p/noise_crypto.h"

namespace kiv::p2p::noise {

enum class Role { kInitiator, kResponder };

class XXHandshake {
 public:
  // `ephemeral` fixes the ephemeral key (known-answer tests); otherwise it is generated.
  static Result<XXHandshake> Create(Role role, X25519KeyPair static_key,
                                    std::span<const uint8_t> prologue,
                                    std::optional<X25519KeyPair> ephemeral = std::nullopt);

  // The next handshake message carrying `payload`; only when it is our turn.
  Result<Bytes> WriteMessage(std::span<const uint8_t> payload);
  // The payload of the remote's next handshake message; only when it is their turn.
  Result<Bytes> ReadMessage(std::span<const uint8_t> message);

  bool done() const { return step_ == 3; }
  // Valid once the remote's static key has been read (message 2 for the initiator, 3 for the
  // responder).
  const Key32& remote_static() const { return rs_; }
  const Key32& handshake_hash() const { return h_; }

  struct Ciphers {
    CipherState send;
    CipherState receive;
  };
  // The transport ciphers; only once done().
  Ciphers Split();

 private:
  XXHandshake() = default;
  bool our_turn() const { return (step_ % 2 == 0) == (role_ == Role::kInitiator); }
  void MixHash(std::span<const uint8_t> data);
  void MixKey(const Key32& input);
  Status MixDh(const X25519KeyPair& local, const Key32& remote);
  Status EncryptAndHash(std::span<const uint8_t> plaintext, Bytes& out);
  Result<Bytes> DecryptAndHash(std::span<const uint8_t> ciphertext);

  Role role_ = Role::kInitiator;
  int step_ = 0;  // messages exchanged
  Key32 ck_{};
  Key32 h_{};
  CipherState cipher_;
  X25519KeyPair s_;
  X25519KeyPair e_;
  Key32 rs_{};
  Key32 re_{};
};

}  // namespace kiv::p2p::noise
