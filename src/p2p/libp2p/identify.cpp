/*
 * Sends or receives one length-prefixed Identify message on a stream. Each side closes its write
 * half and drains the stream to its end before returning.
 */
#include "p2p/libp2p/identify.h"

#include "p2p/libp2p/key_codec.h"
#include "p2p/libp2p/length_prefixed.h"

namespace kiv::p2p {
Awaitable<Status> SendIdentify(ByteStream& stream, const IdentifyMessage& message) {
  Status s = co_await WriteLengthPrefixed(stream, EncodeIdentify(message));
  if (!s.ok()) co_return s.Wrap("identify");
  s = co_await stream.CloseWrite();
  if (!s.ok()) co_return s.Wrap("identify");
  s = co_await DrainToEnd(stream);
  co_return s.Wrap("identify");
}

Awaitable<Result<IdentifyMessage>> ReceiveIdentify(ByteStream& stream, const PeerId& peer) {
  auto body = co_await ReadLengthPrefixed(stream, kMaxIdentifySize);
  if (!body.ok()) co_return body.status().Wrap("identify");
  auto message = DecodeIdentify(*body);
  if (!message.ok()) co_return message.status();
  // A message without a public key is accepted unchecked; only a key that is present must match
  // peer.
  if (message->public_key) {
    auto key = UnmarshalPublicKey(*message->public_key);
    if (!key.ok()) co_return key.status().Wrap("identify: public key");
    if (PeerId::FromPublicKey(*key) != peer) {
      co_return Status::Corruption("identify: the public key is not the peer's");
    }
  }
  // The stream is closed and drained only after the message passes the checks. On an error the
  // function returns without closing.
  Status s = co_await stream.CloseWrite();
  if (s.ok()) s = co_await DrainToEnd(stream);
  if (!s.ok()) co_return s.Wrap("identify");
  co_return message;
}

}  // namespace kiv::p2p
