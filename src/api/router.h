// Request routing: one tree of path segments per method. A pattern segment is a literal, a
// parameter ":name" (one non-empty segment) or, as the last segment, a wildcard "*name" (the
// rest of the path, possibly empty, without its leading '/'). A literal wins over a parameter,
// a parameter over a wildcard, with backtracking: "/pin/list" and "/pin/:id" live side by side.
//
// Layers (middleware) run outermost first: the router's global layers (Use on the Router, also
// for requests no route matches), then those of each enclosing group, outer group first. A
// group's layers apply to all of its routes, whether added before or after the routes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.h"
#include "common/status.h"

namespace kiv::api {

class Router;
struct GroupData;

class RouteGroup {
 public:
  RouteGroup Group(std::string_view prefix) const;
  RouteGroup& Use(Middleware layer);

  void Get(std::string_view path, Handler h) { Handle("GET", path, std::move(h)); }
  void Post(std::string_view path, Handler h) { Handle("POST", path, std::move(h)); }
  void Put(std::string_view path, Handler h) { Handle("PUT", path, std::move(h)); }
  void Patch(std::string_view path, Handler h) { Handle("PATCH", path, std::move(h)); }
  void Delete(std::string_view path, Handler h) { Handle("DELETE", path, std::move(h)); }
  void Head(std::string_view path, Handler h) { Handle("HEAD", path, std::move(h)); }
  void Options(std::string_view path, Handler h) { Handle("OPTIONS", path, std::move(h)); }
  void Handle(std::string_view method, std::string_view path, Handler h);

  const std::string& prefix() const;

 private:
  friend class Router;
  RouteGroup(Router* router, std::shared_ptr<GroupData> data)
      : router_(router), data_(std::move(data)) {}
  Router* router_;
  std::shared_ptr<GroupData> data_;
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // A global layer: runs for every request, including unknown routes.
  void Use(Middleware layer);
  RouteGroup Group(std::string_view prefix);
  // The group of all routes, without layers of its own.
  RouteGroup& root() { return root_; }

  void Get(std::string_view path, Handler h) { root_.Get(path, std::move(h)); }
  void Post(std::string_view path, Handler h) { root_.Post(path, std::move(h)); }
  void Handle(std::string_view method, std::string_view path, Handler h) {
    root_.Handle(method, path, std::move(h));
  }

  // The first registration error (a malformed or repeated route, a route added after the
  // router was frozen); OK when there is none.
  Status status() const;

  // Builds the layer chains; called once before serving. Registration afterwards is an error.
  Status Freeze();

  // Matches the request, stores the path parameters in it and runs layers and handler.
  // A handler that throws or returns Response::Fail is answered with HTTP 500 (the error is
  // logged); HEAD falls back to the GET route; OPTIONS on a path that has routes of other
  // methods runs that route's layers around a 204 answer; an unknown path answers 404 and a
  // known path with another method 405, both through the global layers.
  Response Serve(Request& req) const;

 private:
  friend class RouteGroup;
  struct Impl;
  void Add(const std::shared_ptr<GroupData>& group, std::string_view method, std::string_view path,
           Handler h);
  std::unique_ptr<Impl> impl_;
  RouteGroup root_;
};

// Turns a throwing or failing handler into a logged HTTP 500 answer.
Response RunRecovered(const Handler& h, const Request& req);

}  // namespace kiv::api
