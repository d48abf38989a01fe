// The few Protocol Buffers wire rules the handshake and key messages need: varint and
// length-delimited fields, written in tag order, and a reader that walks fields and skips the
// ones it does not know.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/status.h"
#include "common/strings.h"

namespace kiv::p2p::pb {

enum class WireType : uint8_t { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

void AppendVarintField(Bytes& out, uint32_t field, uint64_t value);
void AppendBytesField(Bytes& out, uint32_t field, std::span<const uint8_t> value);
void AppendStringField(Bytes& out, uint32_t field, std::string_view value);

struct Field {
  uint32_t number = 0;
  WireType type = WireType::kVarint;
  uint64_t varint = 0;             // kVarint
  std::span<const uint8_t> bytes;  // kBytes (a view into the message)
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> message) : rest_(message) {}
  bool done() const { return rest_.empty(); }
  // Bytes not yet read; the difference before and after Next spans one whole field.
  size_t remaining() const { return rest_.size(); }
  // The next field; fixed-width fields are read and returned with an empty view.
  Result<Field> Next();

 private:
  std::span<const uint8_t> rest_;
};

}  // namespace kiv::p2p::pb
