/*
 * Writes and reads the 12-byte Yamux header: version, type, big-endian 16-bit flags, then
 * big-endian 32-bit stream id and length. The decoder checks only the version and the type range
 * and leaves every other check to the session.
 */
#include "p2p/libp2p/yamux_frame.h"

#include <string>

namespace kiv::p2p::yamux {
namespace {

// Most significant byte first (network order), as all the multi-byte header fields are written.
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t GetU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

void EncodeFrameHeader(const FrameHeader& h, std::span<uint8_t, kHeaderSize> out) {
  out[0] = kVersion;
  out[1] = static_cast<uint8_t>(h.type);
  PutU16(&out[2], h.flags);
  PutU32(&out[4], h.stream_id);
  PutU32(&out[8], h.length);
}

Result<FrameHeader> DecodeFrameHeader(std::span<const uint8_t, kHeaderSize> in) {
  if (in[0] != kVersion) {
    return Status::Corruption("yamux: unsupported frame version " + std::to_string(in[0]));
  }
  // The enum values run from 0 to 3, so anything above kGoAway is unknown.
  if (in[1] > static_cast<uint8_t>(FrameType::kGoAway)) {
    return Status::Corruption("yamux: unknown frame type " + std::to_string(in[1]));
  }
  FrameHeader h;
  h.type = static_cast<FrameType>(in[1]);
  h.flags = static_cast<uint16_t>((in[2] << 8) | in[3]);
  h.stream_id = GetU32(&in[4]);
  h.length = GetU32(&in[8]);
  return h;
}

}  // namespace kiv::p2p::yamux
