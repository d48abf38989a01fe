// The 12-byte frame header every Yamux frame starts with, and the protocol's constants. Kept
// free of Asio so the codec compiles fast and can be fuzzed on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/status.h"

namespace kiv::p2p::yamux {

inline constexpr uint8_t kVersion = 0;
inline constexpr size_t kHeaderSize = 12;
// Both sides assume this receive window for every stream until a window update raises it.
inline constexpr uint32_t kInitialWindow = 256 * 1024;

enum class FrameType : uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };

inline constexpr uint16_t kFlagSyn = 0x1;
inline constexpr uint16_t kFlagAck = 0x2;
inline constexpr uint16_t kFlagFin = 0x4;
inline constexpr uint16_t kFlagRst = 0x8;

enum class GoAwayCode : uint32_t { kNormal = 0, kProtocolError = 1, kInternalError = 2 };

struct FrameHeader {
  FrameType type = FrameType::kData;
  uint16_t flags = 0;
  uint32_t stream_id = 0;
  // Payload size for data frames, window delta for window updates, the opaque value of a
  // ping, the error code of a go-away.
  uint32_t length = 0;

  bool has(uint16_t flag) const { return (flags & flag) != 0; }
};

void EncodeFrameHeader(const FrameHeader& h, std::span<uint8_t, kHeaderSize> out);

// Fails with Corruption on a version other than 0 or an unknown type; the caller checks what
// depends on session state (lengths against windows, stream ids).
Result<FrameHeader> DecodeFrameHeader(std::span<const uint8_t, kHeaderSize> in);

}  // namespace kiv::p2p::yamux
