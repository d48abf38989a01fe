/*
 * Writes an HTTP/1.0 or 1.1 status line and header straight into the caller's string, or refuses
 * so the caller can fall back. The handler's headers are copied in order, except the
 * server-managed ones. Date, Connection and Content-Length are then added from the arguments.
 */
#include "api/response_head.h"

#include <charconv>

namespace kiv::api {
namespace {

// The statuses answered most are written here; the rest keep the library's own writing.
std::string_view ReasonPhrase(int status) {
  // Only these statuses pass; any other yields an empty phrase, which makes AppendResponseHead
  // return false before it touches out.
  switch (status) {
    case 200:
    case 400:
    case 404:
    case 500:
    case 503:
      return StatusText(status);
    default:
      return {};
  }
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

bool ServerManagedField(std::string_view name) {
  return EqualFold(name, "Content-Length") || EqualFold(name, "Transfer-Encoding") ||
         EqualFold(name, "Connection");
}

bool AppendResponseHead(std::string& out, int status, unsigned version, bool keep,
                        const std::vector<Header>& headers, size_t body_size,
                        std::string_view date) {
  const std::string_view reason = ReasonPhrase(status);
  // The version holds major and minor digits together, so only 10 and 11 are accepted; 11 writes
  // HTTP/1.1.
  if (reason.empty() || version < 10 || version > 11) return false;
  size_t bytes = 128;  // the status line and the server's own fields
  // Four bytes per field cover the colon-space and the CRLF.
  for (const auto& [name, value] : headers) bytes += name.size() + value.size() + 4;
  out.reserve(out.size() + bytes);
  out.append("HTTP/1.").push_back(version == 11 ? '1' : '0');
  out.push_back(' ');
  char number[24];
  auto end = std::to_chars(number, number + sizeof number, status).ptr;
  out.append(number, end).push_back(' ');
  out.append(reason).append("\r\n");
  bool has_date = false;
  for (const auto& [name, value] : headers) {
    if (ServerManagedField(name)) continue;
    // A Date set by the handler suppresses the default one passed in as date.
    has_date = has_date || EqualFold(name, "Date");
    AppendField(out, name, TrimBlanks(value));
  }
  if (!has_date) AppendField(out, "Date", date);
  // HTTP/1.1 connections persist by default and 1.0 ones close, so Connection is written only when
  // keep differs from the version's default.
  if (version == 11 && !keep) AppendField(out, "Connection", "close");
  if (version == 10 && keep) AppendField(out, "Connection", "keep-alive");
  end = std::to_chars(number, number + sizeof number, body_size).ptr;
  AppendField(out, "Content-Length", std::string_view(number, static_cast<size_t>(end - number)));
  out.append("\r\n");
  return true;
}

}  // namespace kiv::api
