/*
 * Finds a string "result" inside a reply body without a full parse, returning its offset and
 * length within the body. PlainTextResult accepts only one shape: "result" as the first member,
 * holding a string with no escapes or control characters. The members after it are then parsed as
 * an object of their own to confirm there is no second "result", no non-null error, and a matching
 * id. Any other shape gives nullopt.
 */
#include "rpc/reply_text.h"

#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiv::rpc::detail {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t SkipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

bool NeedsDecoding(unsigned char c) {
  return c < 0x20 || c == '\\';
}

// True when a character would need more than a copy to be read: an escape, or a control
// character (which JSON does not allow unescaped).
bool HasEscapes(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1f);
  for (; i + 16 <= n; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // min(c, 0x1f) equals c exactly when c <= 0x1f unsigned: 0x0a matches, 0x41 does not.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(c, last_control), c);
    if (_mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(c, backslash))) != 0) return true;
  }
#endif
  // Handles the tail shorter than 16 bytes, or every byte when SSE2 is absent.
  for (; i < n; ++i) {
    if (NeedsDecoding(static_cast<unsigned char>(p[i]))) return true;
  }
  return false;
}

// The members after "result", read as an object of their own.
bool RestIsAnOrdinaryAnswer(std::string_view rest, uint64_t id) {
  size_t i = SkipBlanks(rest, 0);
  if (i >= rest.size()) return false;
  std::string object = "{";
  // The members after "result" become an object of their own: `,"error":null,"id":7}` becomes
  // `{"error":null,"id":7}`, and a lone '}' becomes "{}".
  if (rest[i] == ',') {
    object.append(rest.substr(i + 1));
  } else if (rest[i] == '}') {
    object.append(rest.substr(i));
  } else {
    return false;
  }
  rapidjson::Document doc;
  doc.Parse(object.data(), object.size());
  // A second "result" would make the answer ambiguous, so it is refused.
  if (doc.HasParseError() || !doc.IsObject() || doc.HasMember("result")) return false;
  if (auto e = doc.FindMember("error"); e != doc.MemberEnd() && !e->value.IsNull()) return false;
  auto got = doc.FindMember("id");
  // An answer without an id is accepted.
  return got == doc.MemberEnd() || IdMatches(got->value, id);
}

}  // namespace

bool IdMatches(const rapidjson::Value& got, uint64_t id) {
  // Matches an unsigned number, or a decimal text: both 7 and "7" match id 7.
  if (got.IsUint64()) return got.GetUint64() == id;
  if (got.IsString())
    return std::string_view(got.GetString(), got.GetStringLength()) == std::to_string(id);
  return false;
}

std::optional<TextSpan> PlainTextResult(std::string_view body, uint64_t id) {
  constexpr std::string_view kKey = "\"result\"";
  size_t i = SkipBlanks(body, 0);
  if (i >= body.size() || body[i] != '{') return std::nullopt;
  i = SkipBlanks(body, i + 1);
  if (body.substr(i, kKey.size()) != kKey) return std::nullopt;
  i = SkipBlanks(body, i + kKey.size());
  if (i >= body.size() || body[i] != ':') return std::nullopt;
  i = SkipBlanks(body, i + 1);
  if (i >= body.size() || body[i] != '"') return std::nullopt;
  const size_t start = i + 1;
  // The first quote is taken as the end of the string. An escaped quote before it would leave a
  // backslash inside the span, which HasEscapes rejects.
  const void* quote = std::memchr(body.data() + start, '"', body.size() - start);
  if (quote == nullptr) return std::nullopt;
  const size_t end = static_cast<size_t>(static_cast<const char*>(quote) - body.data());
  if (HasEscapes(body.data() + start, end - start)) return std::nullopt;
  if (!RestIsAnOrdinaryAnswer(body.substr(end + 1), id)) return std::nullopt;
  // The offset points just past the opening quote, and the length excludes both quotes.
  return TextSpan{start, end - start};
}

}  // namespace kiv::rpc::detail
