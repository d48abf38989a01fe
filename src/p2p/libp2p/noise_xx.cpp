/*
 * Runs the Noise XX pattern for one side: h_ is the running transcript hash, ck_ the chaining key
 * and cipher_ the handshake cipher, all updated through MixHash, MixKey and MixDh. WriteMessage
 * and ReadMessage each advance step_ only on success, and step_ picks which tokens a message
 * carries. Split then derives the two transport ciphers from the final ck_.
 */
#include "p2p/libp2p/noise_xx.h"

#include <string_view>

#include "common/hash.h"

namespace kiv::p2p::noise {
namespace {

constexpr std::string_view kProtocolName = "Noise_XX_25519_ChaChaPoly_SHA256";
constexpr size_t kKeySize = 32;
constexpr size_t kEncryptedKeySize = kKeySize + kTagSize;

}  // namespace

Result<XXHandshake> XXHandshake::Create(Role role, X25519KeyPair static_key,
                                        std::span<const uint8_t> prologue,
                                        std::optional<X25519KeyPair> ephemeral) {
  XXHandshake hs;
  hs.role_ = role;
  hs.s_ = static_key;
  if (ephemeral) {
    hs.e_ = *ephemeral;
  } else {
    auto e = X25519KeyPair::Generate();
    if (!e.ok()) return e.status();
    hs.e_ = *e;
  }
  // The name is exactly 32 bytes, the hash length, so it is used as it stands.
  static_assert(kProtocolName.size() == 32);
  std::copy(kProtocolName.begin(), kProtocolName.end(), hs.h_.begin());
  hs.ck_ = hs.h_;
  // With an empty prologue, h_ becomes SHA-256 of the protocol name while ck_ keeps the name
  // itself.
  hs.MixHash(prologue);
  return hs;
}

void XXHandshake::MixHash(std::span<const uint8_t> data) {
  Bytes buf(h_.begin(), h_.end());
  buf.insert(buf.end(), data.begin(), data.end());
  h_ = Sha256(buf);
}

void XXHandshake::MixKey(const Key32& input) {
  auto [ck, k] = Hkdf2(ck_, input);
  ck_ = ck;
  // out1 becomes the chaining key, out2 the handshake cipher key, with its nonce reset to 0.
  cipher_.InitializeKey(k);
}

Status XXHandshake::MixDh(const X25519KeyPair& local, const Key32& remote) {
  auto shared = Dh(local, remote);
  if (!shared.ok()) return shared.status();
  MixKey(*shared);
  return Status::OK();
}

Status XXHandshake::EncryptAndHash(std::span<const uint8_t> plaintext, Bytes& out) {
  const size_t at = out.size();
  KIV_RETURN_IF_ERROR(cipher_.EncryptWithAd(h_, plaintext, out));
  // The transcript takes the bytes as sent: ciphertext and tag once a key exists, plaintext before
  // that.
  MixHash(std::span<const uint8_t>(out).subspan(at));
  return Status::OK();
}

Result<Bytes> XXHandshake::DecryptAndHash(std::span<const uint8_t> ciphertext) {
  if (cipher_.has_key() && ciphertext.size() < kTagSize) {
    return Status::Corruption("noise: handshake message too short");
  }
  const size_t n = cipher_.has_key() ? ciphertext.size() - kTagSize : ciphertext.size();
  Bytes plain(n);
  KIV_RETURN_IF_ERROR(cipher_.DecryptWithAd(h_, ciphertext, plain.data()));
  // Hashing the ciphertext keeps both sides' h_ equal, since the writer hashed what it sent.
  MixHash(ciphertext);
  return plain;
}

Result<Bytes> XXHandshake::WriteMessage(std::span<const uint8_t> payload) {
  if (done() || !our_turn()) return Status::Error("noise: not our turn to write");
  Bytes out;
  switch (step_) {
    case 0:  // -> e
      out.insert(out.end(), e_.public_key.begin(), e_.public_key.end());
      MixHash(e_.public_key);
      break;
    // Message 2 is a 32-byte ephemeral key, a 48-byte encrypted static key, then the payload plus
    // its 16-byte tag.
    case 1:  // <- e, ee, s, es
      out.insert(out.end(), e_.public_key.begin(), e_.public_key.end());
      MixHash(e_.public_key);
      KIV_RETURN_IF_ERROR(MixDh(e_, re_));
      KIV_RETURN_IF_ERROR(EncryptAndHash(s_.public_key, out));
      KIV_RETURN_IF_ERROR(MixDh(s_, re_));
      break;
    case 2:  // -> s, se
      KIV_RETURN_IF_ERROR(EncryptAndHash(s_.public_key, out));
      KIV_RETURN_IF_ERROR(MixDh(s_, re_));
      break;
  }
  // In message 1 no key is set yet, so the payload goes out unencrypted.
  KIV_RETURN_IF_ERROR(EncryptAndHash(payload, out));
  ++step_;
  return out;
}

Result<Bytes> XXHandshake::ReadMessage(std::span<const uint8_t> message) {
  if (done() || our_turn()) return Status::Error("noise: not the remote's turn to write");
  // take consumes the first n bytes of message, or fails and consumes nothing.
  auto take = [&](size_t n) -> std::optional<std::span<const uint8_t>> {
    if (message.size() < n) return std::nullopt;
    auto head = message.first(n);
    message = message.subspan(n);
    return head;
  };
  auto read_static = [&]() -> Status {
    auto enc = take(kEncryptedKeySize);
    if (!enc) return Status::Corruption("noise: handshake message too short");
    auto rs = DecryptAndHash(*enc);
    if (!rs.ok()) return rs.status();
    std::copy(rs->begin(), rs->end(), rs_.begin());
    return Status::OK();
  };
  switch (step_) {
    case 0:    // -> e (we are the responder)
    case 1: {  // <- e, ee, s, es (we are the initiator)
      auto e = take(kKeySize);
      if (!e) return Status::Corruption("noise: handshake message too short");
      std::copy(e->begin(), e->end(), re_.begin());
      MixHash(re_);
      // Only the initiator reading message 2 runs ee, s and es; the responder reading message 1
      // only learns re_.
      if (step_ == 1) {
        KIV_RETURN_IF_ERROR(MixDh(e_, re_));
        KIV_RETURN_IF_ERROR(read_static());
        KIV_RETURN_IF_ERROR(MixDh(e_, rs_));
      }
      break;
    }
    case 2:  // -> s, se (we are the responder)
      KIV_RETURN_IF_ERROR(read_static());
      // se from the responder's side, its ephemeral with the initiator's static, matches the
      // initiator's MixDh(s_, re_).
      KIV_RETURN_IF_ERROR(MixDh(e_, rs_));
      break;
  }
  // What remains after the tokens is the payload; once a key is set it must hold at least the tag.
  auto payload = DecryptAndHash(message);
  if (!payload.ok()) return payload.status();
  ++step_;
  return payload;
}

XXHandshake::Ciphers XXHandshake::Split() {
  auto [k1, k2] = Hkdf2(ck_, {});
  Ciphers c;
  // The initiator sends with k1 and the responder receives with k1, so each side's send cipher
  // matches the other's receive cipher.
  c.send.InitializeKey(role_ == Role::kInitiator ? k1 : k2);
  c.receive.InitializeKey(role_ == Role::kInitiator ? k2 : k1);
  return c;
}

}  // namespace kiv::p2p::noise
