/*
 * Tests the 12-byte yamux frame header codec and the receive ring buffer. Encoding writes each
 * field big-endian in fixed positions. Decoding must return the same fields, or a kCorruption
 * status for an unknown version or frame type. The ring test checks byte order against a plain
 * queue.
 */
#include "p2p/libp2p/yamux_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <random>
#include <vector>

#include "p2p/libp2p/yamux_recv_buffer.h"

namespace kiv::p2p::yamux {
namespace {

using Header = std::array<uint8_t, kHeaderSize>;

TEST(YamuxFrameTest, EncodesBigEndianFields) {
  Header out{};
  // The stream id 0x01020304 must appear as bytes 1, 2, 3, 4 and the length 0xA0B0C0D0 in the same
  // order, which shows both are written big-endian.
  EncodeFrameHeader({FrameType::kWindowUpdate, kFlagSyn | kFlagFin, 0x01020304, 0xA0B0C0D0}, out);
  EXPECT_EQ(out, (Header{0, 1, 0, 5, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0}));
}

TEST(YamuxFrameTest, Decodes) {
  struct Case {
    Header in;
    bool ok;
    FrameType type;
    uint16_t flags;
    uint32_t id;
    uint32_t length;
    const char* error;
  };
  const Case cases[] = {
      {{0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 1, 0}, true, FrameType::kData, kFlagSyn, 3, 256, ""},
      {{0, 2, 0, 2, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
       true,
       FrameType::kPing,
       kFlagAck,
       0,
       0xFFFFFFFF,
       ""},
      {{0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, FrameType::kGoAway, 0, 0, 1, ""},
      {{1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
       false,
       {},
       0,
       0,
       0,
       "yamux: unsupported frame version 1"},
      {{0, 4, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, false, {}, 0, 0, 0, "yamux: unknown frame type 4"},
  };
  for (const Case& c : cases) {
    auto h = DecodeFrameHeader(c.in);
    ASSERT_EQ(h.ok(), c.ok) << c.error;
    if (!c.ok) {
      // Every refused header is reported as corruption, with a message naming the version or type
      // that was found.
      EXPECT_EQ(h.status().code(), StatusCode::kCorruption);
      EXPECT_EQ(h.status().message(), c.error);
      continue;
    }
    EXPECT_EQ(h->type, c.type);
    EXPECT_EQ(h->flags, c.flags);
    EXPECT_EQ(h->stream_id, c.id);
    EXPECT_EQ(h->length, c.length);
  }
}

// Interleaved appends and takes of uneven sizes wrap the ring and make it grow while holding
// bytes; the bytes must come out exactly as a plain queue gives them.
TEST(YamuxRecvBufferTest, KeepsOrderAcrossWrapAndGrowth) {
  // A fixed seed makes the sizes, and so any failure, repeat from run to run.
  std::mt19937 rng(7);
  RecvBuffer ring(8192);
  std::deque<uint8_t> expected;
  // next is a byte, so values repeat every 256; the check still catches reordering because it
  // compares position by position against the queue.
  uint8_t next = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> in(rng() % 3000);
    for (auto& b : in) b = next++;
    ring.Append(in);
    expected.insert(expected.end(), in.begin(), in.end());
    std::vector<uint8_t> out(rng() % 3500);
    // Take copies at most out.size() bytes and returns how many it copied, which is fewer when the
    // ring holds less; the resize drops the unused tail.
    out.resize(ring.Take(out));
    // ASSERT stops at the first mismatch instead of repeating the failure for each later round.
    ASSERT_EQ(ring.size(), expected.size() - out.size());
    ASSERT_TRUE(std::equal(out.begin(), out.end(), expected.begin()));
    expected.erase(expected.begin(), expected.begin() + static_cast<long>(out.size()));
  }
}

}  // namespace
}  // namespace kiv::p2p::yamux
