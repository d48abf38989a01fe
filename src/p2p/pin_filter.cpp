#include "p2p/pin_filter.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kiv::p2p {
namespace {

// One code point of UTF-8 text; a byte that starts no valid sequence stands for itself, so
// any text can be matched.
char32_t NextRune(std::string_view& s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t len = b0 < 0x80           ? 1
               : (b0 >> 5) == 0x6  ? 2
               : (b0 >> 4) == 0xE  ? 3
               : (b0 >> 3) == 0x1E ? 4
                                   : 0;
  if (len == 0 || len > s.size()) {
    s.remove_prefix(1);
    return b0;
  }
  char32_t r = len == 1 ? b0 : b0 & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) {
      s.remove_prefix(1);
      return b0;
    }
    r = (r << 6) | (b & 0x3F);
  }
  s.remove_prefix(len);
  return r;
}

// One character of a class, with its escape; nullopt when the class is malformed there.
std::optional<char32_t> ClassChar(std::string_view& p) {
  if (p.empty() || p[0] == '-' || p[0] == ']') return std::nullopt;
  if (p[0] == '\\') {
    p.remove_prefix(1);
    if (p.empty()) return std::nullopt;
  }
  const char32_t r = NextRune(p);
  if (p.empty()) return std::nullopt;  // the class never closes
  return r;
}

enum class Step { kMatched, kFailed, kBadPattern };

// Matches the pattern's next element against the text's next character; both advance.
Step MatchOne(std::string_view& p, std::string_view& s) {
  const bool have = !s.empty();
  switch (p[0]) {
    case '[': {
      p.remove_prefix(1);
      const char32_t r = have ? NextRune(s) : 0;
      bool negated = false;
      if (!p.empty() && p[0] == '^') {
        negated = true;
        p.remove_prefix(1);
      }
      bool in_class = false;
      for (int ranges = 0;; ++ranges) {
        if (!p.empty() && p[0] == ']' && ranges > 0) {
          p.remove_prefix(1);
          break;
        }
        auto lo = ClassChar(p);
        if (!lo) return Step::kBadPattern;
        char32_t hi = *lo;
        if (p[0] == '-') {
          p.remove_prefix(1);
          auto upper = ClassChar(p);
          if (!upper) return Step::kBadPattern;
          hi = *upper;
        }
        if (*lo <= r && r <= hi) in_class = true;
      }
      return have && in_class != negated ? Step::kMatched : Step::kFailed;
    }
    case '?':
      p.remove_prefix(1);
      if (!have || s[0] == '/') return Step::kFailed;
      NextRune(s);
      return Step::kMatched;
    case '\\':
      p.remove_prefix(1);
      if (p.empty()) return Step::kBadPattern;
      [[fallthrough]];
    default: {
      const char c = p[0];
      p.remove_prefix(1);
      if (!have || s[0] != c) return Step::kFailed;
      s.remove_prefix(1);
      return Step::kMatched;
    }
  }
}

// Walks the whole pattern once, element by element, for its syntax alone.
bool WellFormed(std::string_view p) {
  while (!p.empty()) {
    if (p[0] == '*') {
      p.remove_prefix(1);
      continue;
    }
    std::string_view any = "x";
    if (MatchOne(p, any) == Step::kBadPattern) return false;
  }
  return true;
}

// Matches the elements up to the next "*" at the start of `s`; on success `s` holds the rest.
bool MatchChunk(std::string_view chunk, std::string_view& s) {
  std::string_view rest = s;
  while (!chunk.empty()) {
    if (MatchOne(chunk, rest) != Step::kMatched) return false;
  }
  s = rest;
  return true;
}

// Splits off the next run of stars and the chunk after it.
std::string_view NextChunk(std::string_view& p, bool& star) {
  star = false;
  while (!p.empty() && p[0] == '*') {
    star = true;
    p.remove_prefix(1);
  }
  size_t i = 0;
  bool escaped = false, in_class = false;
  for (; i < p.size(); ++i) {
    const char c = p[i];
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (in_class) {
      if (c == ']') in_class = false;
    } else if (c == '[') {
      in_class = true;
    } else if (c == '*') {
      break;
    }
  }
  std::string_view chunk = p.substr(0, i);
  p.remove_prefix(i);
  return chunk;
}

bool Listed(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool PathPatternMatch(std::string_view pattern, std::string_view path) {
  if (!WellFormed(pattern)) return false;
  std::string_view p = pattern, s = path;
  while (!p.empty()) {
    bool star = false;
    std::string_view chunk = NextChunk(p, star);
    if (star && chunk.empty()) return s.find('/') == std::string_view::npos;  // trailing "*"
    if (!star) {
      if (!MatchChunk(chunk, s)) return false;
      continue;
    }
    // The star takes as few characters as it must, never a "/"; the last chunk must also end
    // the text, so it may need a longer run.
    bool matched = false;
    for (size_t i = 0; i <= s.size(); ++i) {
      std::string_view rest = s.substr(i);
      if (MatchChunk(chunk, rest) && (!p.empty() || rest.empty())) {
        s = rest;
        matched = true;
        break;
      }
      if (i < s.size() && s[i] == '/') break;
    }
    if (!matched) return false;
  }
  return s.empty();
}

bool isBlocked(const PinAnnouncement& ann, const P2PSyncConfig& cfg) {
  if (Listed(cfg.BlockAddresses, ann.Address)) return true;
  return std::any_of(cfg.BlockPaths.begin(), cfg.BlockPaths.end(),
                     [&](const std::string& p) { return PathPatternMatch(p, ann.Path); });
}

bool isInSelectiveList(const PinAnnouncement& ann, const P2PSyncConfig& cfg) {
  if (Listed(cfg.SelectiveAddresses, ann.Address)) return true;
  return std::any_of(cfg.SelectivePaths.begin(), cfg.SelectivePaths.end(),
                     [&](const std::string& p) {
                       if (PathPatternMatch(p, ann.Path)) return true;
                       return p.find('*') == std::string::npos && ann.Path.starts_with(p);
                     });
}

bool ShouldSync(const PinAnnouncement& ann, const P2PSyncConfig& cfg) {
  if (isBlocked(ann, cfg)) return false;
  if (cfg.SyncMode == "full") return true;
  if (cfg.SyncMode == "self") return Listed(cfg.OwnAddresses, ann.Address);
  if (cfg.SyncMode == "selective") return isInSelectiveList(ann, cfg);
  return false;
}

}  // namespace kiv::p2p
