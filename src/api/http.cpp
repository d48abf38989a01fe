/*
 * Implements the request and response values: Request::Make turns a raw target into a path,
 * decoded path segments and decoded query pairs, and the lookup methods search those vectors in
 * order. Response factories set a content type and body, Download and File add a
 * Content-Disposition header, and Fail marks an answer as failed with an error the server logs.
 * Every header written through AddHeader or SetHeader passes CleanHeaderText first, and names
 * compare without regard to ASCII case through EqualFold.
 */
#include "api/http.h"

#include <sys/stat.h>

#include <filesystem>

#include "common/case_fold.h"
#include "common/strings.h"

namespace kiv::api {
namespace {

// "a=1&b=&c" -> (a,1) (b,"") (c,""). Pairs that do not decode are skipped, as a lenient form
// parser does; an empty key is kept only when it has a value.
std::vector<Header> ParseQuery(std::string_view query) {
  std::vector<Header> out;
  size_t pos = 0;
  // An empty query, or an empty pair between two '&' as in "a=1&&b=2", is skipped by the empty
  // check below.
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(pos, amp - pos);
    pos = amp + 1;
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // Without '=' the whole pair is the key and the value is empty: "c" gives ("c", "").
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
    auto k = PercentDecode(key, true);
    auto v = PercentDecode(value, true);
    // Keys and values decode with '+' as a blank, so "q=a+b%21" gives ("q", "a b!"); a pair with a
    // bad escape is dropped while the others are kept.
    if (!k.ok() || !v.ok()) continue;
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

std::string CleanHeaderText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // CR, LF and NUL become blanks so a value cannot end its header line early.
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

// A file name safe inside the quoted Content-Disposition parameter.
std::string QuotedFilename(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    // Control characters, DEL, quotes and backslashes become '_', other bytes stay: a"b.txt is
    // offered as filename="a_b.txt".
    out.push_back(c < 0x20 || c == 0x7f || c == '"' || c == '\\' ? '_' : static_cast<char>(c));
  }
  return "attachment; filename=\"" + out + "\"";
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  return EqualIgnoringCase(a, b);
}

Result<std::string> PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // The two characters after '%' must decode to exactly one byte: "%41" gives 'A', while "%4G"
      // or a '%' at the very end makes the whole text an error.
      auto byte = HexDecode(text.substr(i + 1, 2));
      if (!byte.ok() || byte->size() != 1) return Status::InvalidArgument("invalid URL escape");
      out.push_back(static_cast<char>((*byte)[0]));
      // Skips the two hex digits; the loop's own increment then steps past the second one.
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<Request> Request::Make(std::string method, std::string_view target,
                              std::vector<Header> headers, std::string body) {
  Request r;
  r.method_ = std::move(method);
  // The absolute form ("http://host/path?q") names the same resource as "/path?q".
  std::string origin_form;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() > scheme.size() && EqualFold(target.substr(0, scheme.size()), scheme)) {
      size_t end = target.find_first_of("/?", scheme.size());
      std::string_view rest = end == std::string_view::npos ? "" : target.substr(end);
      origin_form =
          rest.empty() || rest.front() == '?' ? "/" + std::string(rest) : std::string(rest);
      target = origin_form;
      break;
    }
  }
  r.target_ = std::string(target);
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (q != std::string_view::npos) r.query_ = ParseQuery(target.substr(q + 1));
  // A target that is still not origin-form here, such as "*", is rejected.
  if (path.empty() || path.front() != '/') return Status::InvalidArgument("invalid request path");
  r.path_ = std::string(path);
  // "/a/b" -> ["a", "b"]; "/" -> [""]; "/a/" -> ["a", ""].
  size_t start = 1;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view raw =
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    // Segments decode without the '+' rule, so a '+' stays a '+' in the path, and "%2F" stays
    // inside its segment.
    auto seg = PercentDecode(raw, false);
    if (!seg.ok()) return seg.status();
    r.segments_.push_back(std::move(*seg));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  r.headers_ = std::move(headers);
  r.body_ = std::move(body);
  return r;
}

std::string Request::Query(std::string_view name) const {
  return QueryOpt(name).value_or("");
}

std::optional<std::string> Request::QueryOpt(std::string_view name) const {
  for (const auto& [k, v] : query_) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::vector<std::string> Request::QueryValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : query_) {
    if (k == name) out.push_back(v);
  }
  return out;
}

std::string Request::Param(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

std::string Request::HeaderValue(std::string_view name) const {
  std::string out;
  bool found = false;
  for (const auto& [k, v] : headers_) {
    if (!EqualFold(k, name)) continue;
    // Repeated fields are joined in arrival order: two "Accept" fields "a" and "b" give "a, b".
    if (found) out.append(", ");
    out.append(v);
    found = true;
  }
  return out;
}

bool Request::HasHeader(std::string_view name) const {
  for (const auto& h : headers_) {
    if (EqualFold(h.first, name)) return true;
  }
  return false;
}

Response Response::JsonText(std::string json, int status) {
  Response r(status);
  r.SetContentType(kJsonType);
  r.body_ = std::move(json);
  return r;
}

Response Response::Text(std::string text, int status) {
  Response r(status);
  r.SetContentType(kTextType);
  r.body_ = std::move(text);
  return r;
}

Response Response::Html(std::string html, int status) {
  Response r(status);
  r.SetContentType(kHtmlType);
  r.body_ = std::move(html);
  return r;
}

Response Response::Download(std::string bytes, std::string_view filename,
                            std::string_view content_type) {
  Response r(200);
  r.SetContentType(content_type);
  r.SetHeader("Content-Disposition", QuotedFilename(filename));
  r.body_ = std::move(bytes);
  return r;
}

Result<Response> Response::File(const std::string& path, std::string_view filename,
                                std::string_view content_type) {
  struct stat st {};
  // stat must succeed and name a regular file, so a directory or a missing path is NotFound; only
  // the path is kept, for the server to open later.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Status::NotFound("not a regular file: " + path);
  }
  // The body stays empty because the server sends the file; with no filename given, "/data/x.bin"
  // is offered as "x.bin".
  Response r = Download(
      {},
      filename.empty() ? std::filesystem::path(path).filename().string() : std::string(filename),
      content_type);
  r.file_path_ = path;
  return r;
}

Response Response::Fail(Status error) {
  Response r(500);
  // An ok status still yields a failure, so failed() is true for every answer built here.
  r.error_ = error.ok() ? Status::Error("handler failed") : std::move(error);
  return r;
}

void Response::SetHeader(std::string_view name, std::string_view value) {
  // Removing first means every earlier field of that name, in any case, gives way to the one new
  // field.
  RemoveHeader(name);
  AddHeader(name, value);
}

void Response::AddHeader(std::string_view name, std::string_view value) {
  headers_.emplace_back(CleanHeaderText(name), CleanHeaderText(value));
}

void Response::RemoveHeader(std::string_view name) {
  std::erase_if(headers_, [&](const Header& h) { return EqualFold(h.first, name); });
}

std::string Response::HeaderValue(std::string_view name) const {
  // Unlike Request::HeaderValue, only the first matching field is returned.
  for (const auto& [k, v] : headers_) {
    if (EqualFold(k, name)) return v;
  }
  return {};
}

std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 417:
      return "Expectation Failed";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

}  // namespace kiv::api
