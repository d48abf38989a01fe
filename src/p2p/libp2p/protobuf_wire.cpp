/*
 * Encodes and walks Protocol Buffers fields. Each writer appends a key varint (the field number
 * shifted left three bits, ORed with the wire type) and then the value, with a length prefix for
 * bytes. Reader::Next consumes exactly one field from rest_ per call and reports malformed or
 * truncated input as Corruption.
 */
#include "p2p/libp2p/protobuf_wire.h"

#include "p2p/libp2p/varint.h"

namespace kiv::p2p::pb {
namespace {

// Protocol Buffers varints may take ten bytes and need not be minimal, unlike multiformat ones.
Result<uint64_t> ReadVarint(std::span<const uint8_t>& in) {
  // Each byte adds its low seven bits, least significant group first; for example, 0xAC 0x02 gives
  // 0x2C | 2<<7 = 300. The span advances only on success. Input that ends before a byte without
  // the high bit, or is still continuing after ten bytes, is rejected.
  uint64_t value = 0;
  for (size_t i = 0; i < in.size() && i < 10; ++i) {
    value |= uint64_t{in[i] & 0x7fu} << (7 * i);
    if ((in[i] & 0x80) == 0) {
      in = in.subspan(i + 1);
      return value;
    }
  }
  return Status::Corruption("protobuf: bad varint");
}

}  // namespace

void AppendVarintField(Bytes& out, uint32_t field, uint64_t value) {
  // For example, field 1 written as a varint gives the key byte 0x08.
  AppendUvarint(out, uint64_t{field} << 3 | static_cast<uint8_t>(WireType::kVarint));
  AppendUvarint(out, value);
}

void AppendBytesField(Bytes& out, uint32_t field, std::span<const uint8_t> value) {
  AppendUvarint(out, uint64_t{field} << 3 | static_cast<uint8_t>(WireType::kBytes));
  AppendUvarint(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

void AppendStringField(Bytes& out, uint32_t field, std::string_view value) {
  AppendBytesField(out, field, {reinterpret_cast<const uint8_t*>(value.data()), value.size()});
}

Result<Field> Reader::Next() {
  auto key = ReadVarint(rest_);
  if (!key.ok()) return key.status();
  Field f;
  f.number = static_cast<uint32_t>(*key >> 3);
  // The range check uses the untruncated key, so a number wider than 29 bits cannot slip through
  // the cast. Field number 0 is rejected as well.
  if (f.number == 0 || (*key >> 3) > 0x1fffffff) return Status::Corruption("protobuf: bad field");
  switch (*key & 7) {
    case 0: {
      auto v = ReadVarint(rest_);
      if (!v.ok()) return v.status();
      f.type = WireType::kVarint;
      f.varint = *v;
      return f;
    }
    case 2: {
      auto len = ReadVarint(rest_);
      if (!len.ok()) return len.status();
      // The returned view points into the caller's message, so that message must outlive the
      // Field.
      if (*len > rest_.size()) return Status::Corruption("protobuf: field runs past the end");
      f.type = WireType::kBytes;
      f.bytes = rest_.first(*len);
      rest_ = rest_.subspan(*len);
      return f;
    }
    case 1:
    case 5: {
      // Wire type 1 is eight bytes wide and type 5 is four; their contents are skipped and not
      // stored.
      const size_t width = (*key & 7) == 1 ? 8 : 4;
      if (width > rest_.size()) return Status::Corruption("protobuf: field runs past the end");
      f.type = width == 8 ? WireType::kFixed64 : WireType::kFixed32;
      rest_ = rest_.subspan(width);
      return f;
    }
    default:
      return Status::Corruption("protobuf: unsupported wire type");
  }
}

}  // namespace kiv::p2p::pb
