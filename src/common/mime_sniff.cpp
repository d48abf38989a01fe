/*
 * Sniffs a content type from the first 512 bytes of a body. DetectContentType tries the pattern
 * tables in a fixed order through FirstMatch and Matches. It runs the MP4, WebM and MP3 checks
 * between the audio-video table and the font table. If nothing matches, it returns octet-stream
 * when any byte is binary and UTF-8 plain text otherwise. Each table row pairs its bytes with a
 * mask that is ANDed with the input before the comparison.
 */
#include "common/mime_sniff.h"

#include <array>
#include <cstdint>

namespace kiv::mimesniff {
namespace {

using namespace std::literals;

// Shared by every HTML row. Those rows are tag-terminated, so a shorter tag row cannot match a
// longer tag that starts with the same bytes: the next byte must be a terminator.
constexpr std::string_view kHtml = "text/html; charset=utf-8";

// Case-insensitive HTML tags: "<" exact, letters 0xDF, digits exact.
constexpr Pattern kScriptable[] = {
    {"\x3C\x21\x44\x4F\x43\x54\x59\x50\x45\x20\x48\x54\x4D\x4C"sv,
     "\xFF\xFF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xFF\xDF\xDF\xDF\xDF"sv, true, true, kHtml},
    {"\x3C\x48\x54\x4D\x4C"sv, "\xFF\xDF\xDF\xDF\xDF"sv, true, true, kHtml},
    {"\x3C\x48\x45\x41\x44"sv, "\xFF\xDF\xDF\xDF\xDF"sv, true, true, kHtml},
    {"\x3C\x53\x43\x52\x49\x50\x54"sv, "\xFF\xDF\xDF\xDF\xDF\xDF\xDF"sv, true, true, kHtml},
    {"\x3C\x49\x46\x52\x41\x4D\x45"sv, "\xFF\xDF\xDF\xDF\xDF\xDF\xDF"sv, true, true, kHtml},
    {"\x3C\x48\x31"sv, "\xFF\xDF\xFF"sv, true, true, kHtml},
    {"\x3C\x44\x49\x56"sv, "\xFF\xDF\xDF\xDF"sv, true, true, kHtml},
    {"\x3C\x46\x4F\x4E\x54"sv, "\xFF\xDF\xDF\xDF\xDF"sv, true, true, kHtml},
    {"\x3C\x54\x41\x42\x4C\x45"sv, "\xFF\xDF\xDF\xDF\xDF\xDF"sv, true, true, kHtml},
    {"\x3C\x41"sv, "\xFF\xDF"sv, true, true, kHtml},
    {"\x3C\x53\x54\x59\x4C\x45"sv, "\xFF\xDF\xDF\xDF\xDF\xDF"sv, true, true, kHtml},
    {"\x3C\x54\x49\x54\x4C\x45"sv, "\xFF\xDF\xDF\xDF\xDF\xDF"sv, true, true, kHtml},
    {"\x3C\x42"sv, "\xFF\xDF"sv, true, true, kHtml},
    {"\x3C\x42\x4F\x44\x59"sv, "\xFF\xDF\xDF\xDF\xDF"sv, true, true, kHtml},
    {"\x3C\x42\x52"sv, "\xFF\xDF\xDF"sv, true, true, kHtml},
    {"\x3C\x50"sv, "\xFF\xDF"sv, true, true, kHtml},
    {"\x3C\x21\x2D\x2D"sv, "\xFF\xFF\xFF\xFF"sv, true, true, kHtml},
    {"\x3C\x3F\x78\x6D\x6C"sv, "\xFF\xFF\xFF\xFF\xFF"sv, true, false, "text/xml; charset=utf-8"},
    {"\x25\x50\x44\x46\x2D"sv, "\xFF\xFF\xFF\xFF\xFF"sv, false, false, "application/pdf"},
};

// Within each table the first matching row wins, and FirstMatch walks the rows in the order
// written.
constexpr Pattern kNonScriptable[] = {
    {"\x25\x21\x50\x53\x2D\x41\x64\x6F\x62\x65\x2D"sv,
     "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, false, "application/postscript"},
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, false, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, false, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, false, "text/plain; charset=utf-8"},
};

// Positions where a mask holds 0x00 are skipped, so only the masked-in bytes decide a match,
// though the input must still be as long as the whole row.
constexpr Pattern kImage[] = {
    {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, false, false, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, false, false, "image/x-icon"},
    {"\x42\x4D"sv, "\xFF\xFF"sv, false, false, "image/bmp"},
    {"\x47\x49\x46\x38\x37\x61"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, false, "image/gif"},
    {"\x47\x49\x46\x38\x39\x61"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, false, "image/gif"},
    {"\x52\x49\x46\x46\x00\x00\x00\x00\x57\x45\x42\x50\x56\x50"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, false, "image/webp"},
    {"\x89\x50\x4E\x47\x0D\x0A\x1A\x0A"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, false,
     "image/png"},
    {"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, false, false, "image/jpeg"},
};

constexpr Pattern kAudioVideo[] = {
    {"\x46\x4F\x52\x4D\x00\x00\x00\x00\x41\x49\x46\x46"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, false, "audio/aiff"},
    {"\x49\x44\x33"sv, "\xFF\xFF\xFF"sv, false, false, "audio/mpeg"},
    {"\x4F\x67\x67\x53\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, false, false, "application/ogg"},
    {"\x4D\x54\x68\x64\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, false,
     "audio/midi"},
    {"\x52\x49\x46\x46\x00\x00\x00\x00\x41\x56\x49\x20"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, false, "video/avi"},
    {"\x52\x49\x46\x46\x00\x00\x00\x00\x57\x41\x56\x45"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, false, "audio/wave"},
};

// The first row compares only the last two of its 36 bytes (offsets 34 and 35), so it needs a body
// of at least 36 bytes.
constexpr Pattern kFont[] = {
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x4C\x50"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     false, false, "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, "\xFF\xFF\xFF\xFF"sv, false, false, "font/ttf"},
    {"\x4F\x54\x54\x4F"sv, "\xFF\xFF\xFF\xFF"sv, false, false, "font/otf"},
    {"\x74\x74\x63\x66"sv, "\xFF\xFF\xFF\xFF"sv, false, false, "font/collection"},
    {"\x77\x4F\x46\x46"sv, "\xFF\xFF\xFF\xFF"sv, false, false, "font/woff"},
    {"\x77\x4F\x46\x32"sv, "\xFF\xFF\xFF\xFF"sv, false, false, "font/woff2"},
};

constexpr Pattern kArchive[] = {
    {"\x1F\x8B\x08"sv, "\xFF\xFF\xFF"sv, false, false, "application/x-gzip"},
    {"\x50\x4B\x03\x04"sv, "\xFF\xFF\xFF\xFF"sv, false, false, "application/zip"},
    {"\x52\x61\x72\x21\x1A\x07\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, false, false,
     "application/x-rar-compressed"},
};

bool IsWhitespaceByte(uint8_t b) {
  return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

// Reads the byte as unsigned, so comparisons against values such as 0xFF hold whether char is
// signed or not.
uint8_t At(std::string_view s, size_t i) {
  return static_cast<uint8_t>(s[i]);
}

// Returns a pointer into the static table, which stays valid; nullptr means no row matched.
const std::string_view* FirstMatch(std::span<const Pattern> table, std::string_view input) {
  for (const Pattern& p : table)
    if (Matches(p, input)) return &p.type;
  return nullptr;
}

// The caller must ensure four bytes from `at`; MatchesMp4 calls it only after checking for 12.
uint32_t BigEndian32(std::string_view s, size_t at) {
  return uint32_t{At(s, at)} << 24 | uint32_t{At(s, at + 1)} << 16 | uint32_t{At(s, at + 2)} << 8 |
         At(s, at + 3);
}

// An EBML variable-length integer at `iter`: its byte count (the value itself is not needed).
size_t VintSize(std::string_view s, size_t iter) {
  uint8_t mask = 128;
  size_t size = 1;
  // Each leading zero bit of the first byte adds one byte to the length, up to 8: 0x84 gives 1 and
  // 0x40 gives 2. The loop also stops once the counted bytes would run past the input.
  while (size < 8 && iter + size - 1 < s.size() && (At(s, iter) & mask) == 0) {
    mask >>= 1;
    ++size;
  }
  return size;
}

// `pattern` at `offset`, possibly preceded by 0x00 bytes, all within the input.
bool MatchesPadded(std::string_view s, size_t offset, std::string_view pattern) {
  size_t i = offset;
  while (i < s.size() && At(s, i) == 0) ++i;
  return s.substr(i).starts_with(pattern);
}

// Indexed by the 4-bit bit-rate field. MatchesMp3Header rejects index 15, and index 0 gives a
// frame size of 0 or 1, which MatchesMp3WithoutId3 rejects.
constexpr std::array<uint32_t, 15> kMp3Rates = {0,      32000,  40000,  48000,  56000,
                                                64000,  80000,  96000,  112000, 128000,
                                                160000, 192000, 224000, 256000, 320000};
constexpr std::array<uint32_t, 15> kMp25Rates = {0,     8000,   16000,  24000,  32000,
                                                 40000, 48000,  56000,  64000,  80000,
                                                 96000, 112000, 128000, 144000, 160000};
// Indexed by the 2-bit sample-rate field; MatchesMp3Header rejects value 3 before any lookup.
constexpr std::array<uint32_t, 3> kSampleRates = {44100, 48000, 32000};

// A frame header of MPEG audio layer III at `s`.
bool MatchesMp3Header(std::string_view in, size_t s) {
  if (in.size() < s + 4) return false;
  // The first byte and the top three bits of the second must all be set.
  if (At(in, s) != 0xFF || (At(in, s + 1) & 0xE0) != 0xE0) return false;
  const uint8_t layer = (At(in, s + 1) & 0x06) >> 1;
  if (layer != 1) return false;                          // 01 is layer III; 00 is reserved
  if (((At(in, s + 1) & 0x18) >> 3) == 1) return false;  // reserved MPEG version
  const uint8_t bit_rate = (At(in, s + 2) & 0xF0) >> 4;
  if (bit_rate == 15) return false;
  const uint8_t sample_rate = (At(in, s + 2) & 0x0C) >> 2;
  return sample_rate != 3;
}

// The length of the frame whose header is at `s`. Version bits 11 are MPEG-1 (its own bit
// rates, 1152 samples a frame); 10 and 00 are MPEG-2 and 2.5 (lower rates, half the samples,
// and a half or a quarter of the sample rate).
size_t Mp3FrameSize(std::string_view in, size_t s) {
  const uint8_t version = (At(in, s + 1) & 0x18) >> 3;
  const uint8_t bitrate_index = (At(in, s + 2) & 0xF0) >> 4;
  const bool mpeg1 = version == 3;
  const uint32_t bitrate = mpeg1 ? kMp3Rates[bitrate_index] : kMp25Rates[bitrate_index];
  uint32_t freq = kSampleRates[(At(in, s + 2) & 0x0C) >> 2];
  // Version 2 halves the sample rate and version 0 quarters it, so MPEG-2 at sample index 0 uses
  // 22050.
  if (version == 2) freq /= 2;
  if (version == 0) freq /= 4;
  const uint8_t pad = (At(in, s + 2) & 0x02) >> 1;
  const uint32_t scale = mpeg1 ? 144 : 72;
  // Example: MPEG-1 with rate index 9 (128000) and sample index 0 (44100) gives 128000 * 144 /
  // 44100 = 417 after integer division, or 418 with the padding bit.
  size_t size = bitrate * scale / freq;
  if (pad != 0) ++size;
  return size;
}

}  // namespace

std::span<const Pattern> ScriptableTable() {
  return kScriptable;
}
std::span<const Pattern> NonScriptableTable() {
  return kNonScriptable;
}
std::span<const Pattern> ImageTable() {
  return kImage;
}
std::span<const Pattern> AudioVideoTable() {
  return kAudioVideo;
}
std::span<const Pattern> FontTable() {
  return kFont;
}
std::span<const Pattern> ArchiveTable() {
  return kArchive;
}

// Tab, LF, FF, CR and 0x1B fall in the gaps, so text containing them still counts as text.
bool IsBinaryDataByte(uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

bool Matches(const Pattern& p, std::string_view input) {
  // Checked before skipping whitespace. After the skip the length is checked again, with one more
  // byte for a tag terminator, which keeps the final At in range.
  if (input.size() < p.bytes.size()) return false;
  size_t s = 0;
  if (p.skip_whitespace) {
    while (s < input.size() && IsWhitespaceByte(At(input, s))) ++s;
  }
  if (input.size() - s < p.bytes.size() + (p.tag_terminated ? 1 : 0)) return false;
  // Example: for a 5-byte tag-terminated row, input of two spaces and then 5 bytes leaves 5 after
  // the skip, fewer than the 6 needed, so no match.
  for (size_t i = 0; i < p.bytes.size(); ++i, ++s) {
    if ((At(input, s) & static_cast<uint8_t>(p.mask[i])) != static_cast<uint8_t>(p.bytes[i]))
      return false;
  }
  return !p.tag_terminated || At(input, s) == 0x20 || At(input, s) == 0x3E;
}

bool MatchesMp4(std::string_view in) {
  if (in.size() < 12) return false;
  const uint32_t box_size = BigEndian32(in, 0);
  // The box size is read big-endian from the first four bytes. It must fit in the input and be a
  // multiple of four; a size of 0 passes here but then scans no brands.
  if (in.size() < box_size || box_size % 4 != 0) return false;
  if (in.substr(4, 4) != "ftyp") return false;
  // Only three bytes are compared, so any brand that starts with mp4 (mp41, mp42) matches.
  if (in.substr(8, 3) == "mp4") return true;
  // Compatible brands follow the major brand and its version.
  for (size_t read = 16; read < box_size; read += 4) {
    // Reading starts at 16 because bytes 12 to 15 are skipped. box_size never exceeds the input,
    // so a short substr at the tail just fails to compare.
    if (in.substr(read, 3) == "mp4") return true;
  }
  return false;
}

bool MatchesWebm(std::string_view in) {
  if (in.size() < 4 || in.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  // Look for the DocType element (0x42 0x82) with the value "webm".
  for (size_t iter = 4; iter < in.size() && iter < 38; ++iter) {
    // Only positions below 38 are searched for the element ID. After a failed value check the loop
    // carries on from past the ID and its size field.
    if (iter + 1 < in.size() && At(in, iter) == 0x42 && At(in, iter + 1) == 0x82) {
      iter += 2;
      if (iter >= in.size()) return false;
      iter += VintSize(in, iter);
      // At least five bytes must remain after the size field before the value is compared.
      if (iter + 4 >= in.size()) return false;
      if (MatchesPadded(in, iter, "webm")) return true;
    }
  }
  return false;
}

bool MatchesMp3WithoutId3(std::string_view in) {
  if (!MatchesMp3Header(in, 0)) return false;
  // The second header must sit exactly one frame length past the first; a size below 4 or past the
  // end of the input fails the check.
  const size_t skipped = Mp3FrameSize(in, 0);
  if (skipped < 4 || skipped > in.size()) return false;
  return MatchesMp3Header(in, skipped);
}

}  // namespace kiv::mimesniff

namespace kiv {

std::string DetectContentType(std::string_view body) {
  using namespace mimesniff;
  // Every check below sees only this prefix, so signatures past byte 512 never count.
  const std::string_view header = body.substr(0, std::min(body.size(), kHeaderLimit));
  for (auto table : {ScriptableTable(), NonScriptableTable(), ImageTable()}) {
    if (const std::string_view* t = FirstMatch(table, header)) return std::string(*t);
  }
  if (const std::string_view* t = FirstMatch(AudioVideoTable(), header)) return std::string(*t);
  if (MatchesMp4(header)) return "video/mp4";
  if (MatchesWebm(header)) return "video/webm";
  if (MatchesMp3WithoutId3(header)) return "audio/mpeg";
  for (auto table : {FontTable(), ArchiveTable()}) {
    if (const std::string_view* t = FirstMatch(table, header)) return std::string(*t);
  }
  // An empty body matches no row or check and has no bytes here, so it comes out as plain text.
  for (char c : header) {
    if (IsBinaryDataByte(static_cast<uint8_t>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace kiv
