/*
 * Text formatters the explorer's page data is built from: truncated ids and addresses, local
 * times, PoP level labels and outpoint splitting. Also the UTF-8 repair and path-segment encoding
 * that stored text passes through before reaching a page.
 */
#include "api/explorer/format.h"

#include <ctime>

#include "common/valid_utf8.h"
#include "pin/pop.h"

namespace kiv::api::explorer {

std::string formatRootId(std::string_view text) {
  if (text.size() <= 5) return {};
  return std::string(text.substr(0, 6));
}

std::string formatAddress(std::string_view text) {
  if (text.size() < 6) return {};
  // Example: "1A2b3C4d5e" gives "1A2b3C...d5e"; a 6-character text repeats part of itself,
  // "abcdef" giving "abcdef...def".
  return std::string(text.substr(0, 6)) + "..." + std::string(text.substr(text.size() - 3));
}

std::string formatTime(int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // Uses the process's local time zone; a time localtime_r cannot convert gives an empty string.
  if (localtime_r(&t, &tm) == nullptr) return {};
  char text[64];
  // strftime returns 0 when the text does not fit, which gives an empty string.
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(text, n);
}

std::string popLevelCount(std::string_view chain, std::string_view pop) {
  const pin::PopLevel level = pin::PopLevelCount(chain, pop);
  if (level.level == -1) return "--";
  return "Lv" + std::to_string(level.level);
}

std::string popStrShow(std::string_view chain, std::string_view pop) {
  const pin::PopLevel level = pin::PopLevelCount(chain, pop);
  return level.rest.substr(0, 8) + "...";
}

std::string outpointToTxId(std::string_view outpoint) {
  const size_t colon = outpoint.find(':');
  // Example: "ab12:0" gives "ab12"; "ab12" and "a:b:c" give "erro"; ":0" gives an empty txid.
  if (colon == std::string_view::npos || outpoint.find(':', colon + 1) != std::string_view::npos) {
    return "erro";
  }
  return std::string(outpoint.substr(0, colon));
}

int64_t add(int64_t a, int64_t b, int64_t c) {
  return a + b + c;
}

std::string DisplayText(std::string_view bytes) {
  return json::ValidUtf8(bytes);
}

std::string PathSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      // Example: a space becomes "%20" and a slash "%2F"; UTF-8 characters are encoded byte by
      // byte.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

bool IsListImageType(std::string_view type, bool with_gif) {
  return type == "image/jpeg" || type == "image/png" || (with_gif && type == "image/gif");
}

}  // namespace kiv::api::explorer
