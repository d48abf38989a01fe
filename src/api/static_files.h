// Serving the files embedded from web/: content types, validators and caching headers.
#pragma once

#include <string>
#include <string_view>

#include "api/embedded.h"
#include "api/http.h"

namespace kiv::api {

// The Content-Type for a file name, by its extension; application/octet-stream when unknown.
std::string_view ContentTypeOf(std::string_view path);

// One embedded file with its type, an ETag and `cache_control`; 304 when the request's
// If-None-Match names the file's current ETag.
Response ServeEmbedded(const EmbeddedFile& file, const Request& req,
                       std::string_view cache_control);

// A handler for a route ending in the wildcard `param`: serves web/<dir><wildcard>, 404 for
// anything else (directories are not listed).
Handler EmbeddedDirHandler(std::string dir, std::string param, std::string cache_control);

}  // namespace kiv::api
