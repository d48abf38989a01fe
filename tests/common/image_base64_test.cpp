#include "common/image_base64.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(IsBase64Image, RecognisesTheThreeFormats) {
  struct Case {
    const char* in;
    const char* prefix;  // nullptr: not an image
  } cases[] = {
      {"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAA=", "data:image/png;base64,"},
      {"/9j/4AAQSkZJRgABAQAAAQABAAA=", "data:image/jpeg;base64,"},
      {"R0lGODlhAQABAIAAAP///wAAACE=", "data:image/gif;base64,"},
      // Base64 of text, not of an image.
      {"aGVsbG8gd29ybGQsIHRoaXMgaXMgbm90IGFuIGltYWdl", nullptr},
      // A GIF header, but only 24 characters with padding: long enough, still an image.
      {"R0lGODlhAQABAIAAAP///w==", "data:image/gif;base64,"},
      // Too short (22 characters).
      {"R0lGODlhAQABAIAAAP///w", nullptr},
      // Length not a multiple of 4.
      {"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAA", nullptr},
      // Not standard Base64 (URL alphabet).
      {"_9j_4AAQSkZJRgABAQAAAQABAAA=", nullptr},
      // Already carrying a data URL prefix.
      {"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAA=", nullptr},
      {"data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACE=", nullptr},
      {"data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAA=", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    Base64ImagePrefix r = IsBase64Image(c.in);
    EXPECT_EQ(r.ok, c.prefix != nullptr) << c.in;
    EXPECT_EQ(r.prefix, c.prefix ? c.prefix : "") << c.in;
  }
}

}  // namespace
}  // namespace kiv
