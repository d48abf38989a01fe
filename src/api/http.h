// The request and response values route handlers see. Free of any networking library so that
// route files compile quickly; the server translates to and from the wire.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

namespace kiv::api {

using Header = std::pair<std::string, std::string>;

class Request {
 public:
  Request() = default;
  // `target` is the request target as sent ("/path?query"); the path and the query parameters
  // are split and decoded from it. A target whose percent escapes do not decode is an error.
  static Result<Request> Make(std::string method, std::string_view target,
                              std::vector<Header> headers = {}, std::string body = {});

  const std::string& method() const { return method_; }
  // The path as sent, without the query ("/api/pin/abc%20d").
  const std::string& path() const { return path_; }
  const std::string& target() const { return target_; }
  const std::string& body() const { return body_; }
  // The client's address ("127.0.0.1:53012"), empty when unknown.
  const std::string& remote() const { return remote_; }
  bool secure() const { return secure_; }

  // First value of a query parameter; empty when absent. Keys and values are decoded as forms
  // are ('+' is a blank, %XX escapes).
  std::string Query(std::string_view name) const;
  std::optional<std::string> QueryOpt(std::string_view name) const;
  std::vector<std::string> QueryValues(std::string_view name) const;
  const std::vector<Header>& query() const { return query_; }

  // A path parameter of the matched route (":name" or "*name"); empty when absent.
  std::string Param(std::string_view name) const;
  const std::vector<Header>& params() const { return params_; }

  // Header lookup ignores case; several fields of one name are joined with ", ".
  std::string HeaderValue(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  const std::vector<Header>& headers() const { return headers_; }

  // Set by the server and the router.
  void set_remote(std::string remote) { remote_ = std::move(remote); }
  void set_secure(bool secure) { secure_ = secure; }
  void set_params(std::vector<Header> params) { params_ = std::move(params); }
  // The pattern of the route that matched ("/api/pin/:numberOrId"); empty when none did. The
  // router keeps the text for its own life.
  void set_route(std::string_view pattern) { route_ = pattern; }
  std::string_view route() const { return route_; }
  // Path segments, split at '/' and each percent-decoded (so "%2F" stays inside its segment).
  const std::vector<std::string>& segments() const { return segments_; }

 private:
  std::string method_;
  std::string target_;
  std::string path_;
  std::vector<std::string> segments_;
  std::vector<Header> query_;
  std::vector<Header> params_;
  std::vector<Header> headers_;
  std::string body_;
  std::string remote_;
  std::string_view route_;
  bool secure_ = false;
};

inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";
inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
inline constexpr std::string_view kBinaryType = "application/octet-stream";

class Response {
 public:
  Response() = default;
  explicit Response(int status) : status_(status) {}

  // Text that already is JSON.
  static Response JsonText(std::string json, int status = 200);
  static Response Text(std::string text, int status = 200);
  static Response Html(std::string html, int status = 200);
  // Bytes offered as a download named `filename`.
  static Response Download(std::string bytes, std::string_view filename,
                           std::string_view content_type = kBinaryType);
  // A file on disk, streamed by the server, offered as a download named `filename`
  // (the file's own name when empty). Fails when the path is not a readable regular file.
  static Result<Response> File(const std::string& path, std::string_view filename = {},
                               std::string_view content_type = kBinaryType);
  // A failed handler: the server logs `error` and answers HTTP 500 without its text.
  static Response Fail(Status error);

  int status() const { return status_; }
  void set_status(int status) { status_ = status; }

  // Replaces every field of that name (ignoring case). Line breaks and NULs in either part are
  // replaced by blanks so a value cannot start a new header.
  void SetHeader(std::string_view name, std::string_view value);
  // Adds a field even when one of that name exists.
  void AddHeader(std::string_view name, std::string_view value);
  void RemoveHeader(std::string_view name);
  std::string HeaderValue(std::string_view name) const;
  const std::vector<Header>& headers() const { return headers_; }

  void SetContentType(std::string_view type) { SetHeader("Content-Type", type); }
  std::string content_type() const { return HeaderValue("Content-Type"); }

  const std::string& body() const { return body_; }
  std::string& mutable_body() { return body_; }
  void set_body(std::string body) { body_ = std::move(body); }

  // Set for File(): the server sends the file instead of the body.
  const std::string& file_path() const { return file_path_; }

  const Status& error() const { return error_; }
  bool failed() const { return !error_.ok(); }

 private:
  int status_ = 200;
  std::vector<Header> headers_;
  std::string body_;
  std::string file_path_;
  Status error_;
};

using Handler = std::function<Response(const Request&)>;
// A layer around the handlers: it may answer by itself or call `next` and amend its answer.
using Middleware = std::function<Response(const Request&, const Handler& next)>;

// Decodes %XX escapes; with `plus_is_space` a '+' becomes a blank (query strings).
Result<std::string> PercentDecode(std::string_view text, bool plus_is_space);

// The standard reason phrase of a status code ("Not Found"); "Unknown" for others.
std::string_view StatusText(int status);

// Case-insensitive ASCII comparison, as header names compare.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace kiv::api
