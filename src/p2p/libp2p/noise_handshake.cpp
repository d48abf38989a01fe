// The libp2p Noise handshake over a connection, bounded by the caller's timeout. Kept apart
// from the session code: the awaitable operators and timers make this the slow unit to compile.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>

#include "p2p/libp2p/key_codec.h"
#include "p2p/libp2p/noise_payload.h"
#include "p2p/libp2p/noise_session.h"

namespace kiv::p2p {
namespace {

namespace asio = boost::asio;
using noise::Role;
using noise::XXHandshake;

// Signs the 56-byte prefix-plus-static-key data with the identity key, which ties this handshake's
// Noise key to our peer ID; muxers are added only when with_extensions is set.
Result<Bytes> OurPayload(const NoiseConfig& config, const noise::Key32& static_public,
                         bool with_extensions) {
  auto sig = config.identity.Sign(NoiseSignedData(static_public));
  if (!sig.ok()) return sig.status();
  NoiseHandshakePayload p;
  p.identity_key = MarshalPublicKey(config.identity.public_key());
  p.identity_sig = std::move(sig).value();
  if (with_extensions) p.stream_muxers = config.stream_muxers;
  return EncodeNoisePayload(p);
}

// Who the remote is, once its payload proves it holds the identity key that signed its
// static key.
Result<NoiseSession::Remote> VerifyRemote(std::span<const uint8_t> payload_bytes,
                                          const noise::Key32& remote_static,
                                          const NoiseConfig& config) {
  auto payload = DecodeNoisePayload(payload_bytes);
  if (!payload.ok()) return payload.status();
  auto key = UnmarshalPublicKey(payload->identity_key);
  if (!key.ok()) return key.status().Wrap("noise: remote identity key");
  // The signature must cover the static key that arrived inside the Noise messages, so a payload
  // that signs any other key is refused.
  if (!key->Verify(NoiseSignedData(remote_static), payload->identity_sig)) {
    return Status::Corruption("noise: remote's signature of its static key does not verify");
  }
  PeerId peer = PeerId::FromPublicKey(*key);
  // With no expected_peer, any remote whose signature verifies is accepted.
  if (config.expected_peer && peer != *config.expected_peer) {
    return Status::InvalidArgument("noise: peer ID mismatch: expected " +
                                   config.expected_peer->ToString() + ", remote is " +
                                   peer.ToString());
  }
  return NoiseSession::Remote{std::move(peer), *key, std::move(payload->stream_muxers)};
}

Awaitable<Status> SendMessage(ByteStream& conn, XXHandshake& hs, std::span<const uint8_t> payload) {
  auto msg = hs.WriteMessage(payload);
  if (!msg.ok()) co_return msg.status();
  // Checked before framing, because the 2-byte length cannot express more than 65535 bytes.
  if (msg->size() > kMaxNoiseMessage) co_return Status::Error("noise: handshake message too big");
  Bytes frame;
  AppendNoiseFrame(frame, *msg);
  co_return co_await conn.WriteAll(frame);
}

Awaitable<Result<Bytes>> ReceiveMessage(NoiseFrameReader& reader, XXHandshake& hs) {
  auto frame = co_await reader.Next();
  if (!frame.ok()) {
    // Eof between frames becomes Unavailable, distinct from the truncation error the reader gives
    // for eof inside a frame.
    if (frame.status().IsNotFound()) {
      co_return Status::Unavailable("noise: connection closed during the handshake");
    }
    co_return frame.status();
  }
  co_return hs.ReadMessage(*frame);
}

Awaitable<Result<std::unique_ptr<NoiseSession>>> RunHandshake(std::unique_ptr<ByteStream>& conn,
                                                              Role role,
                                                              const NoiseConfig& config) {
  // A fresh Noise static key for each handshake; the lasting identity is the Ed25519 key, bound to
  // this one by the payload signature.
  auto static_key = noise::X25519KeyPair::Generate();
  if (!static_key.ok()) co_return static_key.status();
  auto hs = XXHandshake::Create(role, *static_key, {});
  if (!hs.ok()) co_return hs.status();
  // The reader later goes to the session, so bytes the remote sent after its last handshake
  // message stay buffered for the first session read.
  auto reader = std::make_unique<NoiseFrameReader>(*conn);
  auto payload = OurPayload(config, static_key->public_key, true);
  if (!payload.ok()) co_return payload.status();

  Result<NoiseSession::Remote> remote = Status::Error("noise: handshake incomplete");
  if (role == Role::kInitiator) {
    // Message 1 carries nothing: it is not encrypted yet.
    Status s = co_await SendMessage(*conn, *hs, {});
    if (!s.ok()) co_return s.Wrap("noise");
    auto theirs = co_await ReceiveMessage(*reader, *hs);
    if (!theirs.ok()) co_return theirs.status();
    // The initiator checks the responder's identity from message 2 before it reveals its own in
    // message 3.
    remote = VerifyRemote(*theirs, hs->remote_static(), config);
    if (!remote.ok()) co_return remote.status();
    s = co_await SendMessage(*conn, *hs, *payload);
    if (!s.ok()) co_return s.Wrap("noise");
  } else {
    // Message 1 holds the initiator's ephemeral key and an empty unencrypted payload, read here
    // but not used.
    auto first = co_await ReceiveMessage(*reader, *hs);
    if (!first.ok()) co_return first.status();
    Status s = co_await SendMessage(*conn, *hs, *payload);
    if (!s.ok()) co_return s.Wrap("noise");
    auto theirs = co_await ReceiveMessage(*reader, *hs);
    if (!theirs.ok()) co_return theirs.status();
    // The responder can check the initiator only after message 3, the first to carry the
    // initiator's static key.
    remote = VerifyRemote(*theirs, hs->remote_static(), config);
    if (!remote.ok()) co_return remote.status();
  }
  // conn is moved out only here; on every error return it stays with NoiseHandshake, which aborts
  // it.
  co_return std::make_unique<NoiseSession>(std::move(conn), std::move(reader), hs->Split(),
                                           std::move(remote).value());
}

// Aborting the connection makes a stalled read or write fail at once, whatever the stream
// does with cancellation.
Awaitable<void> AbortAfter(ByteStream& conn, std::chrono::milliseconds timeout) {
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // A cancelled wait, when the handshake finished first, leaves ec set, so nothing is aborted.
  if (!ec) conn.Abort();
}

}  // namespace

Awaitable<Result<std::unique_ptr<NoiseSession>>> NoiseHandshake(std::unique_ptr<ByteStream> conn,
                                                                Role role, NoiseConfig config) {
  using namespace asio::experimental::awaitable_operators;
  ByteStream& raw = *conn;
  // The || operator waits for whichever finishes first and cancels the other; index 1 means the
  // timer finished first.
  auto outcome = co_await (RunHandshake(conn, role, config) || AbortAfter(raw, config.timeout));
  if (outcome.index() == 1) {
    co_return Status::Timeout("noise: handshake timed out after " +
                              std::to_string(config.timeout.count()) + " ms");
  }
  auto result = std::get<0>(std::move(outcome));
  // conn is still set only when the handshake failed before handing it to a session.
  if (!result.ok() && conn) conn->Abort();
  co_return result;
}

}  // namespace kiv::p2p
