// A Noise-secured connection: the libp2p Noise handshake over any ByteStream, and the session
// it yields, itself a ByteStream that encrypts what is written (in frames of at most 65535
// bytes) and decrypts what is read.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/libp2p/byte_stream.h"
#include "p2p/libp2p/ed25519.h"
#include "p2p/libp2p/noise_crypto.h"
#include "p2p/libp2p/noise_frames.h"
#include "p2p/libp2p/noise_xx.h"
#include "p2p/libp2p/peer_id.h"

namespace kiv::p2p {

inline constexpr std::string_view kNoiseProtocolId = "/noise";

struct NoiseConfig {
  Ed25519PrivateKey identity;
  // The peer the dialer meant to reach; a remote with another ID is refused.
  std::optional<PeerId> expected_peer;
  // Bounds the whole handshake; when it runs out the connection is aborted.
  std::chrono::milliseconds timeout{10000};
  // Sent in the handshake extensions (early muxer negotiation); empty sends none.
  std::vector<std::string> stream_muxers;
};

class NoiseSession final : public ByteStream {
 public:
  struct Remote {
    PeerId peer;
    Ed25519PublicKey public_key;
    std::vector<std::string> stream_muxers;
  };

  NoiseSession(std::unique_ptr<ByteStream> conn, std::unique_ptr<NoiseFrameReader> reader,
               noise::XXHandshake::Ciphers ciphers, Remote remote);

  const PeerId& remote_peer() const { return remote_.peer; }
  const Ed25519PublicKey& remote_public_key() const { return remote_.public_key; }
  const std::vector<std::string>& remote_stream_muxers() const { return remote_.stream_muxers; }

  Awaitable<Result<size_t>> ReadSome(std::span<uint8_t> buf) override;
  Awaitable<Status> WriteAll(std::span<const uint8_t> data) override;
  Awaitable<Status> CloseWrite() override;
  void Abort() override;
  boost::asio::any_io_executor executor() override;

 private:
  Status Fail(Status s);

  std::unique_ptr<ByteStream> conn_;
  std::unique_ptr<NoiseFrameReader> reader_;
  noise::CipherState send_;
  noise::CipherState receive_;
  Remote remote_;
  Bytes plain_;  // decrypted bytes not yet read
  size_t plain_pos_ = 0;
  Bytes out_;
  Status broken_;  // once reading fails, it keeps failing the same way
};

// Runs the handshake in `role` on `conn` and returns the secured session, or the reason it
// failed: the remote's signature does not verify, its peer ID is not the expected one, the
// connection broke, or the timeout passed (a Timeout status).
Awaitable<Result<std::unique_ptr<NoiseSession>>> NoiseHandshake(std::unique_ptr<ByteStream> conn,
                                                                noise::Role role,
                                                                NoiseConfig config);

}  // namespace kiv::p2p
