/*
 * Runs the transport phase after the handshake: WriteAll cuts data into chunks of at most 65519
 * plaintext bytes, encrypts each with send_ and writes them in batches, while ReadSome takes
 * frames from the handshake's reader, decrypts them with receive_ and keeps in plain_ what the
 * caller's buffer could not hold. The two directions share only the connection.
 */
#include "p2p/libp2p/noise_session.h"

#include <algorithm>
#include <cstring>

namespace kiv::p2p {
namespace {

constexpr size_t kMaxPlaintext = kMaxNoiseMessage - noise::kTagSize;
// Frames gathered into one write to the connection.
constexpr size_t kFramesPerWrite = 4;

}  // namespace

NoiseSession::NoiseSession(std::unique_ptr<ByteStream> conn,
                           std::unique_ptr<NoiseFrameReader> reader,
                           noise::XXHandshake::Ciphers ciphers, Remote remote)
    : conn_(std::move(conn)),
      reader_(std::move(reader)),
      send_(std::move(ciphers.send)),
      receive_(std::move(ciphers.receive)),
      remote_(std::move(remote)) {}

Status NoiseSession::Fail(Status s) {
  broken_ = s;
  conn_->Abort();
  return s;
}

Awaitable<Result<size_t>> NoiseSession::ReadSome(std::span<uint8_t> buf) {
  // A read error other than eof is recorded by Fail and returned by every later read; eof is
  // passed on without being recorded.
  if (!broken_.ok()) co_return broken_;
  if (buf.empty()) co_return size_t{0};
  while (plain_pos_ == plain_.size()) {
    auto frame = co_await reader_->Next();
    if (!frame.ok()) {
      if (frame.status().IsNotFound()) co_return frame.status();
      co_return Fail(frame.status());
    }
    if (frame->size() < noise::kTagSize) {
      co_return Fail(Status::Corruption("noise: message shorter than its tag"));
    }
    const size_t n = frame->size() - noise::kTagSize;
    // A read that can take the whole message gets it decrypted straight into its buffer.
    uint8_t* dest = frame->data();
    Status s = receive_.DecryptWithAd({}, *frame, dest);
    if (!s.ok()) co_return Fail(s);
    // A message with empty plaintext still advanced the receive nonce; the loop reads the next
    // one.
    if (n == 0) continue;
    if (buf.size() >= n) {
      std::memcpy(buf.data(), dest, n);
      co_return n;
    }
    plain_.assign(dest, dest + n);
    plain_pos_ = 0;
  }
  const size_t n = std::min(buf.size(), plain_.size() - plain_pos_);
  std::memcpy(buf.data(), plain_.data() + plain_pos_, n);
  plain_pos_ += n;
  co_return n;
}

Awaitable<Status> NoiseSession::WriteAll(std::span<const uint8_t> data) {
  while (!data.empty()) {
    out_.clear();
    for (size_t i = 0; i < kFramesPerWrite && !data.empty(); ++i) {
      const size_t n = std::min(data.size(), kMaxPlaintext);
      const size_t at = out_.size();
      // Two bytes are reserved for the length, filled after encryption: a 65519-byte chunk gives
      // 65535, the largest length.
      out_.resize(at + 2);
      Status s = send_.EncryptWithAd({}, data.first(n), out_);
      if (!s.ok()) co_return s;
      const size_t len = n + noise::kTagSize;
      out_[at] = static_cast<uint8_t>(len >> 8);
      out_[at + 1] = static_cast<uint8_t>(len);
      data = data.subspan(n);
    }
    // out_ is a member so its capacity is reused; each write carries up to four frames of at most
    // 65537 bytes.
    Status s = co_await conn_->WriteAll(out_);
    if (!s.ok()) co_return s;
  }
  co_return Status::OK();
}

Awaitable<Status> NoiseSession::CloseWrite() {
  co_return co_await conn_->CloseWrite();
}

void NoiseSession::Abort() {
  conn_->Abort();
}

boost::asio::any_io_executor NoiseSession::executor() {
  return conn_->executor();
}

}  // namespace kiv::p2p
