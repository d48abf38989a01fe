#include "common/json_string.h"
#include "common/valid_utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace kiv::json {
namespace {

using Byte = unsigned char;

// What follows the backslash for each ASCII byte; 0 copies the byte, 'u' writes \u00XX.
constexpr char kEscape[128] = {
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f',  'r', 'u', 'u',  // 00
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',  'u', 'u', 'u',  // 10
    0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    // 20
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    // 30
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    // 40
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0,   0,   0,    // 50
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    // 60
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,    // 70
};

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Not zero exactly when one of eight bytes needs more than a copy: a byte at or above 0x80,
// below 0x20, '"' or '\\'. Each term sets the high bit of some byte exactly when such a byte is
// there (borrows may mark bytes above it too, which only matters for which byte, not whether).
inline uint64_t CareBits(uint64_t v) {
  const uint64_t below_space = (v - kOnes * 0x20) & ~v;
  const uint64_t q = v ^ (kOnes * '"');
  const uint64_t quote = (q - kOnes) & ~q;
  const uint64_t b = v ^ (kOnes * '\\');
  const uint64_t backslash = (b - kOnes) & ~b;
  return (v | below_space | quote | backslash) & kHighBits;
}

inline uint64_t Load8(const Byte* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The first byte from `p` on that needs more than a copy, or `end`.
inline const Byte* SkipPlain(const Byte* p, const Byte* end) {
  for (; end - p >= 8; p += 8) {
    const uint64_t care = CareBits(Load8(p));
    if (care == 0) continue;
    // Borrows mark bytes only above a true one, so the lowest mark is the first such byte; on
    // a big-endian machine that is the last in memory, and the byte loop finds it instead.
    if constexpr (std::endian::native == std::endian::little) {
      return p + (std::countr_zero(care) >> 3);
    }
    break;
  }
  while (p != end && *p < 0x80 && kEscape[*p] == 0) ++p;
  return p;
}

// The length of the well-formed sequence that starts at the non-ASCII byte `p` (2 to 4), or 0
// with `subpart` set to the length of its maximal subpart (1 to 3), which is one U+FFFD.
inline size_t SequenceAt(const Byte* p, const Byte* end, size_t& subpart) {
  const unsigned lead = p[0];
  size_t continuations;
  // The range of the first continuation byte; it excludes overlong forms, surrogates and code
  // points above U+10FFFF. Later continuation bytes are 80 to BF.
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    subpart = 1;
    return 0;
  }
  size_t i = 1;
  for (; i <= continuations; ++i) {
    if (p + i == end || p[i] < lo || p[i] > hi) {
      subpart = i;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  return i;
}

inline void Append(rapidjson::StringBuffer& out, const void* data, size_t n) {
  if (n != 0) std::memcpy(out.Push(n), data, n);
}

void AppendEscape(rapidjson::StringBuffer& out, Byte c, char escape) {
  if (escape == 'u') {
    const char text[] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
    Append(out, text, sizeof text);
  } else {
    const char text[] = {'\\', escape};
    Append(out, text, sizeof text);
  }
}

}  // namespace

void AppendString(rapidjson::StringBuffer& out, std::string_view bytes) {
  const Byte* p = reinterpret_cast<const Byte*>(bytes.data());
  const Byte* const end = p + bytes.size();
  // Most strings are copied whole: room for that at once, escapes make their own.
  out.Reserve(bytes.size() + 2);
  out.PutUnsafe('"');
  // Bytes from `run` to `p` are copied as they are, in one piece, when something else follows.
  const Byte* run = p;
  while (p != end) {
    p = SkipPlain(p, end);
    if (p == end) break;
    const Byte c = *p;
    if (c < 0x80) {
      const char escape = kEscape[c];
      ++p;
      if (escape == 0) continue;
      Append(out, run, static_cast<size_t>(p - 1 - run));
      AppendEscape(out, c, escape);
      run = p;
      continue;
    }
    // Characters of more than one byte mostly come in runs (non-Latin text): check the whole run
    // before looking for plain bytes again.
    size_t subpart = 0;
    size_t n = 0;
    while ((n = SequenceAt(p, end, subpart)) != 0) {
      p += n;
      if (p == end || *p < 0x80) break;
    }
    if (n != 0) continue;
    Append(out, run, static_cast<size_t>(p - run));
    Append(out, kReplacement, sizeof kReplacement - 1);
    p += subpart;
    run = p;
  }
  Append(out, run, static_cast<size_t>(p - run));
  out.Put('"');
}

std::string QuotedString(std::string_view bytes) {
  rapidjson::StringBuffer buf;
  AppendString(buf, bytes);
  return std::string(buf.GetString(), buf.GetSize());
}

std::string ValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const Byte* p = reinterpret_cast<const Byte*>(bytes.data());
  const Byte* const end = p + bytes.size();
  while (p != end) {
    if (*p < 0x80) {
      out.push_back(static_cast<char>(*p++));
      continue;
    }
    size_t subpart = 0;
    const size_t n = SequenceAt(p, end, subpart);
    if (n != 0) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      out.append(kReplacement);
      p += subpart;
    }
  }
  return out;
}

}  // namespace kiv::json
