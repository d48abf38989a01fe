// Bounded little-endian reading and writing of the Bitcoin wire format.
// Every read checks the remaining length first; nothing reads past the end of its input.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "common/hash.h"
#include "common/strings.h"

namespace kiv::chain {

using ByteView = std::span<const uint8_t>;

inline ByteView View(const Bytes& b) { return ByteView(b.data(), b.size()); }
inline Bytes ToBytes(ByteView v) { return Bytes(v.begin(), v.end()); }

// Largest compact size the wire format allows for a length or count (as nodes enforce).
constexpr uint64_t kMaxCompactSize = 0x02000000;

// A cursor over a byte view. Reads return false (and consume nothing) when the input is too short.
class ByteReader {
 public:
  explicit ByteReader(ByteView data, size_t pos = 0) : data_(data), pos_(pos) {}

  size_t pos() const { return pos_; }
  size_t remaining() const { return pos_ <= data_.size() ? data_.size() - pos_ : 0; }
  bool empty() const { return remaining() == 0; }
  ByteView data() const { return data_; }

  bool PeekU8(uint8_t* out) const {
    if (remaining() < 1) return false;
    *out = data_[pos_];
    return true;
  }
  bool ReadU8(uint8_t* out) {
    if (!PeekU8(out)) return false;
    ++pos_;
    return true;
  }
  bool ReadU16(uint16_t* out) { return ReadLE(out); }
  bool ReadU32(uint32_t* out) { return ReadLE(out); }
  bool ReadU64(uint64_t* out) { return ReadLE(out); }
  bool ReadHash(Hash256* out) {
    if (remaining() < out->size()) return false;
    std::memcpy(out->data(), data_.data() + pos_, out->size());
    pos_ += out->size();
    return true;
  }
  // A view of the next n bytes (into the same buffer).
  bool ReadView(uint64_t n, ByteView* out) {
    if (n > remaining()) return false;
    *out = data_.subspan(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return true;
  }

  // Reads a compact size. Non-canonical encodings and values above kMaxCompactSize are refused.
  enum class SizeError { kNone, kTruncated, kNonCanonical, kTooLarge };
  SizeError ReadCompactSize(uint64_t* out);

 private:
  template <typename T>
  bool ReadLE(T* out) {
    if (remaining() < sizeof(T)) return false;
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(T{data_[pos_ + i]} << (8 * i));
    *out = v;
    pos_ += sizeof(T);
    return true;
  }

  ByteView data_;
  size_t pos_;
};

// Appends wire-format values to a byte buffer.
class ByteWriter {
 public:
  explicit ByteWriter(Bytes* out) : out_(out) {}

  void U8(uint8_t v) { out_->push_back(v); }
  void U16(uint16_t v) { LE(v); }
  void U32(uint32_t v) { LE(v); }
  void U64(uint64_t v) { LE(v); }
  void Raw(ByteView v) { out_->insert(out_->end(), v.begin(), v.end()); }
  void CompactSize(uint64_t n);
  // A compact-size length followed by the bytes.
  void VarBytes(ByteView v) {
    CompactSize(v.size());
    Raw(v);
  }

 private:
  template <typename T>
  void LE(T v) {
    for (size_t i = 0; i < sizeof(T); ++i) out_->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  Bytes* out_;
};

// Number of bytes the compact-size encoding of n takes.
size_t CompactSizeLength(uint64_t n);

}  // namespace kiv::chain
