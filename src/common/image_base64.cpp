/*
 * Recognises bare Base64 image data by decoding it fully and checking the decoded header, then
 * returns the matching data: prefix for display.
 */
#include "common/image_base64.h"

#include "common/base64.h"

namespace kiv {
namespace {

using namespace std::literals;

// The image format named by the first bytes, or "" when none of the three.
std::string_view ImageFormat(const Bytes& b) {
  std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
  if (s.starts_with("\x89PNG\r\n\x1a\n"sv)) return "png";
  if (s.starts_with("\xFF\xD8\xFF"sv)) return "jpeg";
  if (s.starts_with("GIF87a"sv) || s.starts_with("GIF89a"sv)) return "gif";
  return "";
}

}  // namespace

Base64ImagePrefix IsBase64Image(std::string_view text) {
  // Shorter text is rejected before any decoding.
  if (text.size() < 23) return {};
  for (std::string_view p :
       {"data:image/gif;base64,"sv, "data:image/png;base64,"sv, "data:image/jpeg;base64,"sv}) {
    if (text.starts_with(p)) return {};
  }
  // Padded standard Base64 always comes in groups of four characters, so this cheap check rejects
  // most text before a full decode.
  if (text.size() % 4 != 0) return {};
  Result<Bytes> raw = Base64Decode(text);
  if (!raw.ok()) return {};
  std::string_view format = ImageFormat(*raw);
  if (format.empty()) return {};
  return {"data:image/" + std::string(format) + ";base64,", true};
}

}  // namespace kiv
