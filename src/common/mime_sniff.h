// Content type detection by the WHATWG MIME Sniffing rules for a resource of unknown type.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/strings.h"

namespace kiv {

// The sniffed type of at most the first 512 bytes of the body. Text types carry their
// charset ("text/plain; charset=utf-8", "text/html; charset=utf-8"); unrecognised binary
// data is "application/octet-stream".
std::string DetectContentType(std::string_view body);
inline std::string DetectContentType(const Bytes& body) {
  return DetectContentType(
      std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

namespace mimesniff {

inline constexpr size_t kHeaderLimit = 512;

// One row of a pattern table. A mask byte of 0xFF compares the byte exactly, 0xDF ignores
// ASCII case and 0x00 ignores the byte. A tag-terminated pattern must be followed by a
// space or ">".
struct Pattern {
  std::string_view bytes;
  std::string_view mask;
  bool skip_whitespace;  // leading whitespace bytes (HT LF FF CR SP) are ignored
  bool tag_terminated;
  std::string_view type;
};

// The tables, in the order they are tried.
std::span<const Pattern> ScriptableTable();     // HTML, XML, PDF
std::span<const Pattern> NonScriptableTable();  // PostScript, byte order marks
std::span<const Pattern> ImageTable();
std::span<const Pattern> AudioVideoTable();
std::span<const Pattern> FontTable();
std::span<const Pattern> ArchiveTable();

bool Matches(const Pattern& p, std::string_view input);

// The audio and video signatures that are algorithms rather than byte patterns.
bool MatchesMp4(std::string_view input);
bool MatchesWebm(std::string_view input);
bool MatchesMp3WithoutId3(std::string_view input);

// A byte that does not occur in text: 0x00-0x08, 0x0B, 0x0E-0x1A, 0x1C-0x1F.
bool IsBinaryDataByte(uint8_t b);

}  // namespace mimesniff
}  // namespace kiv
