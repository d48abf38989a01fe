// The status line and header of an answer with a body, written straight into one text: the
// header-field container of the HTTP library allocates for every field and serialises through
// a chain of buffer views, which shows on every request of a busy server.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"

namespace kiv::api {

// Appends to `out` the head of an answer of `status` whose body has `body_size` bytes: the
// handler's `headers` in their order (the fields the server manages skipped, values trimmed
// of blanks and tabs), Date unless the handler set one, Connection when the version needs it
// for `keep`, and Content-Length. Returns false, writing nothing, for a status it has no
// reason phrase for; the caller then writes the head another way.
bool AppendResponseHead(std::string& out, int status, unsigned version, bool keep,
                        const std::vector<Header>& headers, size_t body_size,
                        std::string_view date);

// Fields the server sets itself; a handler's own values for them are ignored.
bool ServerManagedField(std::string_view name);

}  // namespace kiv::api
