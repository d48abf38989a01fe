#include "common/json_skim.h"

#include <cstring>

namespace kiv::json {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

size_t SkipSpace(std::string_view t, size_t i) {
  while (i < t.size() && IsSpace(t[i])) ++i;
  return i;
}

// `i` is at an opening quote; the result is just past the closing one, or npos.
size_t SkipString(std::string_view t, size_t i) {
  const char* const begin = t.data();
  const char* p = begin + i + 1;
  const char* const end = begin + t.size();
  while (p < end) {
    // The closing quote is the first one not escaped; memchr runs at memory speed over the
    // long stretches without either byte.
    const void* q = std::memchr(p, '"', static_cast<size_t>(end - p));
    if (q == nullptr) return std::string_view::npos;
    const char* quote = static_cast<const char*>(q);
    const void* b = std::memchr(p, '\\', static_cast<size_t>(quote - p));
    if (b == nullptr) return static_cast<size_t>(quote - begin) + 1;
    p = static_cast<const char*>(b) + 2;  // the escape and the byte it escapes
  }
  return std::string_view::npos;
}

// `i` is at the first byte of a value; the result is just past it, or npos.
size_t SkipValue(std::string_view t, size_t i) {
  if (i >= t.size()) return std::string_view::npos;
  const char c = t[i];
  if (c == '"') return SkipString(t, i);
  if (c == '{' || c == '[') {
    // Nested brackets are counted, strings inside them skipped whole.
    size_t depth = 0;
    while (i < t.size()) {
      const char d = t[i];
      if (d == '"') {
        i = SkipString(t, i);
        if (i == std::string_view::npos) return i;
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return std::string_view::npos;
  }
  // A number or a literal runs to the next delimiter.
  const size_t start = i;
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !IsSpace(t[i])) ++i;
  return i == start ? std::string_view::npos : i;
}

}  // namespace

bool SkimObject(std::string_view t, std::vector<MemberText>& members) {
  members.clear();
  size_t i = SkipSpace(t, 0);
  if (i >= t.size() || t[i] != '{') return false;
  i = SkipSpace(t, i + 1);
  if (i < t.size() && t[i] == '}') return SkipSpace(t, i + 1) == t.size();
  while (true) {
    if (i >= t.size() || t[i] != '"') return false;
    const size_t key_end = SkipString(t, i);
    if (key_end == std::string_view::npos) return false;
    const std::string_view key = t.substr(i + 1, key_end - i - 2);
    if (key.find('\\') != std::string_view::npos) return false;
    i = SkipSpace(t, key_end);
    if (i >= t.size() || t[i] != ':') return false;
    i = SkipSpace(t, i + 1);
    const size_t value_end = SkipValue(t, i);
    if (value_end == std::string_view::npos) return false;
    members.push_back({key, t.substr(i, value_end - i)});
    i = SkipSpace(t, value_end);
    if (i >= t.size()) return false;
    if (t[i] == '}') return SkipSpace(t, i + 1) == t.size();
    if (t[i] != ',') return false;
    i = SkipSpace(t, i + 1);
  }
}

}  // namespace kiv::json
