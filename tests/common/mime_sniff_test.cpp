#include "common/mime_sniff.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

using namespace std::literals;

constexpr char kText[] = "text/plain; charset=utf-8";
constexpr char kHtml[] = "text/html; charset=utf-8";

// One literal input for every row of every table, in table order.
TEST(DetectContentType, EveryRow) {
  struct Case {
    std::string_view in;
    const char* want;
  } cases[] = {
      // HTML, XML and PDF; leading whitespace is skipped for HTML and XML.
      {"<!DOCTYPE HTML>"sv, kHtml},
      {" \t\n\r\x0c<!doctype html><p>"sv, kHtml},
      {"<HTML>"sv, kHtml},
      {"<html lang=en>"sv, kHtml},
      {"<head>"sv, kHtml},
      {"<script>"sv, kHtml},
      {"<iframe src=x>"sv, kHtml},
      {"<h1>"sv, kHtml},
      {"<div>"sv, kHtml},
      {"<font>"sv, kHtml},
      {"<table>"sv, kHtml},
      {"<a href=x>"sv, kHtml},
      {"<style>"sv, kHtml},
      {"<title>"sv, kHtml},
      {"<b>"sv, kHtml},
      {"<body>"sv, kHtml},
      {"<br>"sv, kHtml},
      {"<p>"sv, kHtml},
      {"<!-- c -->"sv, kHtml},
      {"  <?xml version=\"1.0\"?>"sv, "text/xml; charset=utf-8"},
      {"%PDF-1.7"sv, "application/pdf"},
      // PostScript and byte order marks.
      {"%!PS-Adobe-3.0"sv, "application/postscript"},
      {"\xFE\xFF\x00\x41"sv, "text/plain; charset=utf-16be"},
      {"\xFF\xFE\x41\x00"sv, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFhi"sv, kText},
      // Images.
      {"\x00\x00\x01\x00\x01\x00"sv, "image/x-icon"},
      {"\x00\x00\x02\x00\x01\x00"sv, "image/x-icon"},
      {"BM\x3e\x00"sv, "image/bmp"},
      {"GIF87a\x01\x00"sv, "image/gif"},
      {"GIF89a\x01\x00"sv, "image/gif"},
      {"RIFF\x24\x00\x00\x00WEBPVP8 "sv, "image/webp"},
      {"\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR"sv, "image/png"},
      {"\xFF\xD8\xFF\xE0\x00\x10JFIF"sv, "image/jpeg"},
      // Audio and video patterns.
      {"FORM\x00\x00\x10\x00"
       "AIFF"sv,
       "audio/aiff"},
      {"ID3\x04\x00"sv, "audio/mpeg"},
      {"OggS\x00\x02"sv, "application/ogg"},
      {"MThd\x00\x00\x00\x06\x00\x01"sv, "audio/midi"},
      {"RIFF\x10\x00\x00\x00"
       "AVI LIST"sv,
       "video/avi"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "sv, "audio/wave"},
      // Fonts.
      {"0123456789012345678901234567890123LP\x02\x00"sv, "application/vnd.ms-fontobject"},
      {"\x00\x01\x00\x00\x00\x0e"sv, "font/ttf"},
      {"OTTO\x00\x0a"sv, "font/otf"},
      {"ttcf\x00\x01"sv, "font/collection"},
      {"wOFF\x00\x01"sv, "font/woff"},
      {"wOF2\x00\x01"sv, "font/woff2"},
      // Archives.
      {"\x1F\x8B\x08\x00"sv, "application/x-gzip"},
      {"PK\x03\x04\x14\x00"sv, "application/zip"},
      {"Rar!\x1A\x07\x00\xcf"sv, "application/x-rar-compressed"},
  };
  for (const Case& c : cases) EXPECT_EQ(DetectContentType(c.in), c.want) << c.in;
}

// Builds a matching input from each table row itself: masked-out bytes filled with "x",
// case-insensitive letters in lower case, and a ">" after tag-terminated patterns.
TEST(DetectContentType, EveryTableRowMatchesItsOwnPattern) {
  using namespace mimesniff;
  size_t rows = 0;
  for (auto table : {ScriptableTable(), NonScriptableTable(), ImageTable(), AudioVideoTable(),
                     FontTable(), ArchiveTable()}) {
    for (const Pattern& p : table) {
      std::string in = p.skip_whitespace ? " \n" : "";
      for (size_t i = 0; i < p.bytes.size(); ++i) {
        const auto m = static_cast<uint8_t>(p.mask[i]);
        char b = p.bytes[i];
        if (m == 0x00) b = 'x';
        if (m == 0xDF && b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
        in.push_back(b);
      }
      if (p.tag_terminated) in.push_back('>');
      EXPECT_TRUE(Matches(p, in)) << p.type;
      EXPECT_EQ(DetectContentType(in), p.type) << in;
      ++rows;
    }
  }
  EXPECT_EQ(rows, 19u + 4u + 8u + 6u + 6u + 3u);
}

TEST(DetectContentType, TagsNeedATerminatingByte) {
  EXPECT_EQ(DetectContentType("<html"sv), kText);
  EXPECT_EQ(DetectContentType("<htmlx>"sv), kText);
  EXPECT_EQ(DetectContentType("<pre>"sv), kText);
  EXPECT_EQ(DetectContentType("<b "sv), kHtml);
  EXPECT_EQ(DetectContentType("<!--x"sv), kText);
  // PDF allows no leading whitespace.
  EXPECT_EQ(DetectContentType(" %PDF-1.7"sv), kText);
  // Vertical tab is not whitespace here: it is a binary byte.
  EXPECT_EQ(DetectContentType("\x0b<html>"sv), "application/octet-stream");
}

TEST(DetectContentType, SignaturesOfAlgorithms) {
  // MP4: box size 24, "ftyp", major brand "mp42".
  const std::string mp4 =
      "\x00\x00\x00\x18"
      "ftypmp42\x00\x00\x00\x00isommp41"s;
  EXPECT_EQ(DetectContentType(mp4), "video/mp4");
  // Major brand elsewhere, "mp4" among the compatible brands.
  const std::string mp4b =
      "\x00\x00\x00\x18"
      "ftypisom\x00\x00\x00\x00isommp41"s;
  EXPECT_EQ(DetectContentType(mp4b), "video/mp4");
  EXPECT_NE(DetectContentType("\x00\x00\x00\x18"
                              "ftypisom\x00\x00\x00\x00isomavc1"s),
            "video/mp4");
  // Box size larger than the data.
  EXPECT_NE(DetectContentType("\x00\x00\x01\x00"
                              "ftypmp42\x00\x00\x00\x00"s),
            "video/mp4");

  // WebM: EBML header with a DocType element "webm".
  const std::string webm = "\x1A\x45\xDF\xA3\x93\x42\x82\x84webm\x42\x87\x81\x02"s;
  EXPECT_EQ(DetectContentType(webm), "video/webm");
  EXPECT_NE(DetectContentType("\x1A\x45\xDF\xA3\x93\x42\x82\x88matroska\x42\x87"s), "video/webm");

  // MP3 without a tag: two MPEG-1 layer III frame headers 417 bytes apart
  // (128 kbit/s at 44.1 kHz: 144 * 128000 / 44100 = 417).
  std::string mp3 = "\xFF\xFB\x90\x64"s + std::string(413, '\x55') + "\xFF\xFB\x90\x64"s;
  EXPECT_EQ(DetectContentType(mp3), "audio/mpeg");
  mp3[417] = 0x00;
  EXPECT_EQ(DetectContentType(mp3), "application/octet-stream");
  // Layer I header: not MP3.
  EXPECT_FALSE(mimesniff::MatchesMp3WithoutId3("\xFF\xFF\x90\x64"s + std::string(413, 'U') +
                                               "\xFF\xFF\x90\x64"s));
}

TEST(DetectContentType, TextOrBinary) {
  EXPECT_EQ(DetectContentType(""sv), kText);
  EXPECT_EQ(DetectContentType("hello world\n"sv), kText);
  EXPECT_EQ(DetectContentType("{\"a\":1}"sv), kText);
  EXPECT_EQ(DetectContentType("\xe4\xbd\xa0\xe5\xa5\xbd"sv), kText);
  EXPECT_EQ(DetectContentType("\x1b[0m colour\x0c"sv), kText);  // ESC and FF are text
  EXPECT_EQ(DetectContentType("ab\x00"sv), "application/octet-stream");
  EXPECT_EQ(DetectContentType("\x1f"sv), "application/octet-stream");
}

TEST(DetectContentType, LooksAtTheFirst512BytesOnly) {
  std::string body(600, 'a');
  body[520] = '\0';
  EXPECT_EQ(DetectContentType(body), kText);
  body[511] = '\0';
  EXPECT_EQ(DetectContentType(body), "application/octet-stream");
  EXPECT_EQ(DetectContentType(Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}), "image/png");
}

}  // namespace
}  // namespace kiv
