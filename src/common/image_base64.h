// Recognising bare Base64 image data, so it can be shown with a data: URL prefix.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

struct Base64ImagePrefix {
  std::string prefix;  // "data:image/<png|jpeg|gif>;base64,"
  bool ok = false;
};

// Whether the text is bare standard Base64 (at least 23 characters, not already carrying a
// data: prefix) of a PNG, JPEG or GIF image, recognised from its header.
Base64ImagePrefix IsBase64Image(std::string_view text);

}  // namespace kiv
