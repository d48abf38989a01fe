/*
 * Tests the Noise handshake and the encrypted session it produces, with both ends on one loopback
 * TCP connection driven by a single io_context. NoiseLink owns that connection. It keeps plain
 * pointers to its two TCP ends before they are moved into NoiseHandshake, so tests can still write
 * or read raw bytes beneath a session. Handshake must run before any session is used; it fills
 * dialer_ and listener_, which otherwise hold a "not run" error. Tests that need a fresh
 * connection per case build their own NoiseLink.
 */
#include "p2p/libp2p/noise_session.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>

#include "common/hash.h"
#include "p2p/libp2p/key_codec.h"
#include "p2p/libp2p/noise_payload.h"
#include "p2p/loopback.h"

namespace kiv::p2p {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using noise::Role;
using SessionResult = Result<std::unique_ptr<NoiseSession>>;

// Each call generates a new identity key, so separate calls give separate peer IDs; the 5 s
// timeout stops a stuck handshake from hanging a test.
NoiseConfig Config() {
  NoiseConfig c;
  c.identity = *Ed25519PrivateKey::Generate();
  c.timeout = std::chrono::milliseconds(5000);
  return c;
}

// A loopback connection and the two ends of a handshake over it.
struct NoiseLink {
  // The pointers are taken here because Handshake moves the unique_ptrs out of pair_; afterwards
  // these pointers are the only way to reach the plain TCP ends.
  NoiseLink() : pair_(testing::ConnectLoopback(io_)) {
    raw_dialer_ = pair_.dialer.get();
    raw_listener_ = pair_.listener.get();
  }

  // Both ends run concurrently under awaitable_operators &&, which waits for both; each side's
  // handshake messages wait on the other's, so running them one after the other would stall.
  void Handshake(NoiseConfig dial, NoiseConfig listen) {
    testing::Run(io_, [&]() -> Awaitable<void> {
      auto d = [&]() -> Awaitable<void> {
        dialer_ = co_await NoiseHandshake(std::move(pair_.dialer), Role::kInitiator, dial);
      };
      auto l = [&]() -> Awaitable<void> {
        listener_ = co_await NoiseHandshake(std::move(pair_.listener), Role::kResponder, listen);
      };
      co_await (d() && l());
    }());
  }

  // io_ is declared before pair_ so it is constructed first, since the constructor's
  // ConnectLoopback call needs it.
  boost::asio::io_context io_;
  testing::StreamPair pair_;
  TcpByteStream* raw_dialer_;
  TcpByteStream* raw_listener_;
  // A failed or skipped handshake leaves this error in place, so a check on ok() fails with a
  // readable message.
  SessionResult dialer_ = Status::Error("not run");
  SessionResult listener_ = Status::Error("not run");
};

// Inheriting NoiseLink lets each TEST_F use io_, Handshake and the sessions directly.
class NoiseSessionTest : public ::testing::Test, public NoiseLink {};

// Byte i is i*131 + seed + i/8192, truncated to 8 bits. The last term shifts the 256-byte cycle
// every 8192 bytes: byte 0 is seed, but byte 8192 is seed + 1. A chunk taken from the wrong
// 8192-byte block therefore does not match.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + seed + (i >> 13));
  return b;
}

// Reads to the end of the stream, `chunk` bytes at a time at most.
Awaitable<Bytes> Drain(ByteStream& s, size_t chunk) {
  // Only a NotFound status is accepted as the end of the stream; any other failure is reported,
  // but the bytes read so far are still returned.
  Bytes all, buf(chunk);
  for (;;) {
    auto n = co_await s.ReadSome(buf);
    if (!n.ok()) {
      EXPECT_TRUE(n.status().IsNotFound()) << n.status().message();
      co_return all;
    }
    // ReadSome can fill less than buf, so only the first *n bytes are kept.
    all.insert(all.end(), buf.begin(), buf.begin() + *n);
  }
}

TEST_F(NoiseSessionTest, BothSidesLearnTheOtherAndTrafficFlowsBothWays) {
  NoiseConfig dial = Config(), listen = Config();
  const PeerId dial_id = PeerId::FromPublicKey(dial.identity.public_key());
  const PeerId listen_id = PeerId::FromPublicKey(listen.identity.public_key());
  // Only the dialer is told which peer to expect; the listener learns the dialer's ID from the
  // handshake alone.
  dial.expected_peer = listen_id;
  dial.stream_muxers = {"/yamux/1.0.0"};
  listen.stream_muxers = {"/yamux/1.0.0", "/mplex/6.7.0"};
  Handshake(dial, listen);
  ASSERT_TRUE(dialer_.ok()) << dialer_.status().message();
  ASSERT_TRUE(listener_.ok()) << listener_.status().message();
  EXPECT_EQ((*dialer_)->remote_peer(), listen_id);
  EXPECT_EQ((*listener_)->remote_peer(), dial_id);
  EXPECT_EQ((*listener_)->remote_public_key(), dial.identity.public_key());
  // Each side sees exactly the muxer list the other sent; no common choice is made here.
  EXPECT_EQ((*dialer_)->remote_stream_muxers(), listen.stream_muxers);
  EXPECT_EQ((*listener_)->remote_stream_muxers(), dial.stream_muxers);

  // Several frames each way at once; one side reads in small pieces, the other in large ones.
  const Bytes up = Pattern(3'000'001, 1), down = Pattern(200'000, 2);
  Bytes got_up, got_down;
  // All four coroutines run at once, so data flows both ways together. 3'000'001 bytes is not a
  // multiple of a frame's 65519 bytes of plaintext, so the last upstream frame is partial.
  testing::Run(io_, [&]() -> Awaitable<void> {
    auto send = [](ByteStream& s, const Bytes& data) -> Awaitable<void> {
      EXPECT_TRUE((co_await s.WriteAll(data)).ok());
      EXPECT_TRUE((co_await s.CloseWrite()).ok());
    };
    auto recv = [](ByteStream& s, size_t chunk, Bytes& out) -> Awaitable<void> {
      out = co_await Drain(s, chunk);
    };
    co_await (send(**dialer_, up) && send(**listener_, down) &&
              recv(**listener_, 1 << 20, got_up) && recv(**dialer_, 7, got_down));
  }());
  // The 3 MB buffers are compared by digest so a failure prints two hashes rather than the data;
  // the size check tells truncation apart from corruption.
  EXPECT_EQ(Sha256(got_up), Sha256(up));
  EXPECT_EQ(got_up.size(), up.size());
  EXPECT_EQ(got_down, down);
}

TEST_F(NoiseSessionTest, DialerRefusesAPeerOtherThanTheExpectedOne) {
  NoiseConfig dial = Config(), listen = Config();
  // The expected ID belongs to a freshly generated key the listener never uses.
  dial.expected_peer = PeerId::FromPublicKey(Config().identity.public_key());
  Handshake(dial, listen);
  ASSERT_FALSE(dialer_.ok());
  // The message names both the expected ID and the one the remote actually proved.
  EXPECT_EQ(dialer_.status().message(),
            "noise: peer ID mismatch: expected " + dial.expected_peer->ToString() + ", remote is " +
                PeerId::FromPublicKey(listen.identity.public_key()).ToString());
  EXPECT_FALSE(listener_.ok());  // the dialer dropped the connection
}

// Only the dialer end enters a handshake. link.pair_.listener stays open and silent, so as
// initiator the handshake waits for a reply, and as responder it waits for a first message.
TEST(NoiseHandshakeTest, StalledHandshakeEndsAtItsTimeout) {
  // The other end accepted the connection but never says anything, whichever role we play.
  for (Role role : {Role::kInitiator, Role::kResponder}) {
    NoiseLink link;
    NoiseConfig config = Config();
    // At 150 ms the test stays short; elapsed must be at least that and well under 3 s.
    config.timeout = std::chrono::milliseconds(150);
    const auto start = std::chrono::steady_clock::now();
    SessionResult result = Status::Error("not run");
    testing::Run(link.io_, [&]() -> Awaitable<void> {
      result = co_await NoiseHandshake(std::move(link.pair_.dialer), role, config);
    }());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.status().code(), StatusCode::kTimeout);
    EXPECT_EQ(result.status().message(), "noise: handshake timed out after 150 ms");
    EXPECT_GE(elapsed, std::chrono::milliseconds(150));
    EXPECT_LT(elapsed, std::chrono::seconds(3));
  }
}

// A responder that runs the handshake by hand and signs something other than what the
// protocol asks for.
enum class Forgery { kFlippedBit, kOtherIdentityKey, kOtherStaticKey };

TEST(NoiseHandshakeTest, RemoteWhoseSignatureDoesNotVerifyIsRefused) {
  for (Forgery forgery :
       {Forgery::kFlippedBit, Forgery::kOtherIdentityKey, Forgery::kOtherStaticKey}) {
    boost::asio::io_context io;
    auto pair = testing::ConnectLoopback(io);
    SessionResult dialer = Status::Error("not run");
    testing::Run(io, [&]() -> Awaitable<void> {
      auto dial = [&]() -> Awaitable<void> {
        dialer = co_await NoiseHandshake(std::move(pair.dialer), Role::kInitiator, Config());
      };
      // The forger runs the real XX state machine as responder with an empty prologue, so only the
      // signed payload differs from an honest peer's.
      auto forger = [&]() -> Awaitable<void> {
        ByteStream& conn = *pair.listener;
        const auto identity = *Ed25519PrivateKey::Generate();
        const auto statik = *noise::X25519KeyPair::Generate();
        auto hs = noise::XXHandshake::Create(Role::kResponder, statik, {}).value();
        NoiseFrameReader reader(conn);
        auto first = co_await reader.Next();
        EXPECT_TRUE(first.ok() && hs.ReadMessage(*first).ok());

        // An honest peer signs the static key it actually uses; kOtherStaticKey signs a different,
        // freshly generated one.
        noise::Key32 signed_key = statik.public_key;
        if (forgery == Forgery::kOtherStaticKey)
          signed_key = noise::X25519KeyPair::Generate()->public_key;
        const auto stranger = *Ed25519PrivateKey::Generate();
        // With kOtherIdentityKey the payload still names identity's public key, but a stranger's
        // key makes the signature.
        const auto& signer = forgery == Forgery::kOtherIdentityKey ? stranger : identity;
        NoiseHandshakePayload payload{
            MarshalPublicKey(identity.public_key()), *signer.Sign(NoiseSignedData(signed_key)), {}};
        // Flipping the top bit of the first signature byte keeps the signature's length unchanged.
        if (forgery == Forgery::kFlippedBit) payload.identity_sig[0] ^= 0x80;
        Bytes frame;
        AppendNoiseFrame(frame, *hs.WriteMessage(EncodeNoisePayload(payload)));
        (void)co_await conn.WriteAll(frame);
        (void)co_await reader.Next();  // until the dialer hangs up
      };
      // The forger waits for the dialer to hang up before it returns, so the dialer fails on the
      // signature check and not because the connection closed early.
      co_await (dial() && forger());
    }());
    // All three forgeries must give the same message; the forgery's enum value labels any failure.
    EXPECT_EQ(dialer.status().message(),
              "noise: remote's signature of its static key does not verify")
        << static_cast<int>(forgery);
  }
}

// Each frame is at most 65535 bytes, 16 of them the tag, which leaves 65519 bytes of data. Three
// full frames carry 196557 of the 200'000 bytes, and the remaining 3443 plus their tag make 3459.
TEST_F(NoiseSessionTest, WritesAreSplitIntoFramesOfAtMost65535Bytes) {
  Handshake(Config(), Config());
  ASSERT_TRUE(dialer_.ok() && listener_.ok());
  std::vector<size_t> frame_sizes;
  testing::Run(io_, [&]() -> Awaitable<void> {
    EXPECT_TRUE((co_await (*dialer_)->WriteAll(Pattern(200'000, 3))).ok());
    EXPECT_TRUE((co_await (*dialer_)->CloseWrite()).ok());
    // Read the wire under the listener's session: what an independent peer would see.
    NoiseFrameReader wire(*raw_listener_);
    // The loop ends at the first failed read, which comes once the dialer's CloseWrite ends the
    // stream.
    for (;;) {
      auto frame = co_await wire.Next();
      if (!frame.ok()) break;
      frame_sizes.push_back(frame->size());
    }
  }());
  EXPECT_EQ(frame_sizes, (std::vector<size_t>{65535, 65535, 65535, 3459}));
}

TEST_F(NoiseSessionTest, MalformedFrameFailsTheSession) {
  // Each wire starts with a two-byte big-endian length. The first case declares 5 bytes and sends
  // them, fewer than a 16-byte tag. The third declares 0x03e8 = 1000 bytes but closes after 3.
  const struct {
    std::string name;
    Bytes wire;
    std::string error;
  } cases[] = {
      {"shorter than its tag", {0x00, 0x05, 1, 2, 3, 4, 5}, "noise: message shorter than its tag"},
      {"forged ciphertext",
       [] {
         // Length 0x0020 = 32, followed by 32 bytes of 0x42: enough to hold a tag, but not
         // authentic.
         Bytes b{0x00, 0x20};
         b.resize(34, 0x42);
         return b;
       }(),
       "noise: message failed authentication"},
      {"cut short", {0x03, 0xe8, 1, 2, 3}, "noise: connection ended inside a message"},
  };
  for (const auto& c : cases) {
    NoiseLink fresh;  // a new connection for each case
    fresh.Handshake(Config(), Config());
    ASSERT_TRUE(fresh.dialer_.ok() && fresh.listener_.ok());
    Status first, second;
    testing::Run(fresh.io_, [&]() -> Awaitable<void> {
      // The bytes go onto the dialer's TCP end directly, bypassing its session's encryption.
      EXPECT_TRUE((co_await fresh.raw_dialer_->WriteAll(c.wire)).ok());
      EXPECT_TRUE((co_await fresh.raw_dialer_->CloseWrite()).ok());
      uint8_t buf[64];
      // The listener reads through its session, so the malformed frame is parsed and rejected
      // there.
      first = (co_await (*fresh.listener_)->ReadSome(buf)).status();
      second = (co_await (*fresh.listener_)->ReadSome(buf)).status();
    }());
    EXPECT_EQ(first.message(), c.error) << c.name;
    EXPECT_EQ(second, first) << c.name;  // a broken session stays broken
  }
}

}  // namespace
}  // namespace kiv::p2p
