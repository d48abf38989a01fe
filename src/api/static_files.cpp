/*
 * Answers requests for the embedded web files. ContentTypeOf picks a type from the last extension.
 * ServeEmbedded adds an ETag, which is a hash of the file's bytes kept in one static map built on
 * first use, plus cache and nosniff headers, and it answers 304 without a body when If-None-Match
 * matches. EmbeddedDirHandler maps a route wildcard to a file under one directory and gives 404
 * when no such file exists.
 */
#include "api/static_files.h"

#include <cstdio>
#include <unordered_map>

#include "common/hash.h"
#include "common/strings.h"

namespace kiv::api {
namespace {

struct TypeByExtension {
  std::string_view ext;
  std::string_view type;
};

constexpr TypeByExtension kTypes[] = {
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".map", "application/json; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".xml", "text/xml; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
};

// Quoted XXH64 of each file's bytes, computed once.
std::string_view EtagOf(const EmbeddedFile& file) {
  // The map is built on the first call, and C++ guarantees a single initialization even across the
  // I/O threads. It is keyed by address, so only file objects from EmbeddedWebFiles find a tag;
  // any other file yields an empty view.
  static const std::unordered_map<const EmbeddedFile*, std::string> etags = [] {
    std::unordered_map<const EmbeddedFile*, std::string> m;
    for (const EmbeddedFile& f : EmbeddedWebFiles()) {
      char text[24];
      // Two quotes, sixteen hex digits and the terminator need 19 bytes, which fits within 24.
      std::snprintf(text, sizeof text, "\"%016llx\"",
                    static_cast<unsigned long long>(XxHash64(f.data)));
      m[&f] = text;
    }
    return m;
  }();
  auto it = etags.find(&file);
  return it == etags.end() ? std::string_view() : std::string_view(it->second);
}

// If-None-Match holds "*" or a comma-separated list of (possibly weak) tags.
bool EtagMatches(std::string_view header, std::string_view etag) {
  for (const std::string& part : Split(header, ",")) {
    std::string_view tag = TrimSpace(part);
    if (tag == "*") return true;
    // A weak tag such as W/"abc" compares equal to "abc".
    if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
    if (tag == etag) return true;
  }
  return false;
}

}  // namespace

std::string_view ContentTypeOf(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot that appears only in a directory name, as in a.b/file, is no extension: dot < slash
  // gives the binary type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return kBinaryType;
  }
  // The extension is lowercased, so .PNG matches .png.
  std::string ext = ToLower(path.substr(dot));
  for (const auto& t : kTypes) {
    if (t.ext == ext) return t.type;
  }
  return kBinaryType;
}

Response ServeEmbedded(const EmbeddedFile& file, const Request& req,
                       std::string_view cache_control) {
  std::string_view etag = EtagOf(file);
  Response r(200);
  r.SetHeader("ETag", etag);
  r.SetHeader("Cache-Control", cache_control);
  r.SetHeader("X-Content-Type-Options", "nosniff");
  std::string if_none_match = req.HeaderValue("If-None-Match");
  // The 304 keeps ETag and Cache-Control but carries no content type or body.
  if (!if_none_match.empty() && EtagMatches(if_none_match, etag)) {
    r.set_status(304);
    return r;
  }
  r.SetContentType(ContentTypeOf(file.path));
  r.set_body(std::string(file.data));
  return r;
}

Handler EmbeddedDirHandler(std::string dir, std::string param, std::string cache_control) {
  return [dir = std::move(dir), param = std::move(param),
          cache_control = std::move(cache_control)](const Request& req) {
    std::string rel = req.Param(param);
    // An empty wildcard, which is the directory itself, gives 404, so nothing is listed. dir and
    // rel are joined with no separator added.
    const EmbeddedFile* file = rel.empty() ? nullptr : FindWebFile(dir + rel);
    if (!file) return Response::Text("404 page not found", 404);
    return ServeEmbedded(*file, req, cache_control);
  };
}

}  // namespace kiv::api
