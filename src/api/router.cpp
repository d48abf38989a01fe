/*
 * Routes requests through one segment tree per method, which Add fills during registration and the
 * recursive Match searches at serve time. Groups form a parent-linked chain of GroupData holding
 * prefixes and layers. Freeze walks each route's chain once and composes the global and group
 * layers around the handler and around an automatic 204 OPTIONS answer, plus a 404/405 fallback.
 * Serve then only looks up the route, stores the parameters on the request and runs a prebuilt
 * chain through RunRecovered.
 */
#include "api/router.h"

#include <exception>
#include <map>

#include "common/log.h"

namespace kiv::api {

struct GroupData {
  std::string prefix;
  std::shared_ptr<GroupData> parent;
  std::vector<Middleware> layers;
};

namespace {

// param_names holds parameter and wildcard names in path order, the same order in which Match
// pushes values.
struct Route {
  std::string method;
  std::string pattern;
  std::vector<std::string> param_names;
  std::shared_ptr<GroupData> group;
  Handler handler;
  Handler chain;          // layers around the handler, built by Freeze
  Handler options_chain;  // layers around the automatic OPTIONS answer
};

// Literal children are keyed by segment text. There is at most one parameter child, shared by
// every ':name' at this level, and the routes stored here end at this node, exact or wildcard.
struct Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> param;
  std::unique_ptr<Route> wildcard;
  std::unique_ptr<Route> route;
};

using Values = std::vector<std::string>;

const Route* Match(const Node& node, const std::vector<std::string>& segs, size_t i,
                   Values& values) {
  // At the end of the path an exact route wins; a wildcard here matches an empty rest and gets an
  // empty value.
  if (i == segs.size()) {
    if (node.route) return node.route.get();
    if (node.wildcard) {
      values.emplace_back();
      return node.wildcard.get();
    }
    return nullptr;
  }
  // A failed branch leaves values as it found them, because the parameter branch pops its value,
  // so backtracking to the next alternative starts clean.
  if (auto it = node.literals.find(segs[i]); it != node.literals.end()) {
    if (const Route* r = Match(*it->second, segs, i + 1, values)) return r;
  }
  // A parameter takes only a non-empty segment; an empty one can still fall to a wildcard.
  if (node.param && !segs[i].empty()) {
    values.push_back(segs[i]);
    if (const Route* r = Match(*node.param, segs, i + 1, values)) return r;
    values.pop_back();
  }
  // The wildcard takes the rest joined with '/': segments pin, a, b at index 1 give a/b.
  if (node.wildcard) {
    std::string rest;
    for (size_t j = i; j < segs.size(); ++j) {
      if (j > i) rest.push_back('/');
      rest.append(segs[j]);
    }
    values.push_back(std::move(rest));
    return node.wildcard.get();
  }
  return nullptr;
}

// The prefix's trailing slashes are dropped and one slash is put between the parts: /api/ and pin
// give /api/pin, /api and an empty path give /api, and two empty parts give /.
std::string JoinPath(std::string_view prefix, std::string_view path) {
  std::string out(prefix);
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (!path.empty() && path.front() != '/') out.push_back('/');
  out.append(path);
  if (out.empty()) out = "/";
  return out;
}

Handler Compose(const std::vector<const Middleware*>& layers, Handler terminal) {
  Handler h = std::move(terminal);
  // Wrapping from the last layer inward leaves the first layer outermost, so layers A and B give
  // A(req, B(req, terminal)). Each layer is copied into its closure, so the pointers are needed
  // only while composing.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    h = [layer = **it, next = std::move(h)](const Request& r) { return layer(r, next); };
  }
  return h;
}

Response PlainStatus(int status, std::string_view text) {
  return Response::Text(std::to_string(status) + " " + std::string(text), status);
}

}  // namespace

// A failed Response and any exception both become the same plain 500; the error text goes only to
// the log.
Response RunRecovered(const Handler& h, const Request& req) {
  std::string error;
  try {
    Response r = h(req);
    if (!r.failed()) return r;
    error = r.error().message();
  } catch (const std::exception& e) {
    error = std::string("exception: ") + e.what();
  } catch (...) {
    error = "unknown exception";
  }
  kiv::log::Printf("[ERROR] %s %s failed: %s", req.method().c_str(), req.path().c_str(),
                   error.c_str());
  return Response::Text("Internal Server Error", 500);
}

struct Router::Impl {
  std::map<std::string, Node, std::less<>> trees;  // by method
  std::vector<Middleware> global;
  Status status;
  bool frozen = false;
  Handler not_found;
  // Non-owning pointers kept for Freeze; the Route objects are owned by tree nodes and keep their
  // addresses once stored.
  std::vector<Route*> routes;

  const Route* Find(std::string_view method, const Request& req, Values& values) const {
    auto it = trees.find(method);
    if (it == trees.end()) return nullptr;
    values.clear();
    return Match(it->second, req.segments(), 0, values);
  }

  // The methods with a route for the request's path, as an Allow header lists them.
  std::string Allow(const Request& req) const {
    std::string allow;
    Values ignored;
    // Methods come out in the map's sorted order, for example GET, POST.
    for (const auto& [method, tree] : trees) {
      ignored.clear();
      if (!Match(tree, req.segments(), 0, ignored)) continue;
      if (!allow.empty()) allow.append(", ");
      allow.append(method);
    }
    return allow;
  }
};

const std::string& RouteGroup::prefix() const {
  return data_->prefix;
}

RouteGroup RouteGroup::Group(std::string_view prefix) const {
  auto child = std::make_shared<GroupData>();
  child->prefix = JoinPath(data_->prefix, prefix);
  // The parent link lets Freeze collect every enclosing group's layers, including layers added
  // after the routes.
  child->parent = data_;
  return RouteGroup(router_, std::move(child));
}

RouteGroup& RouteGroup::Use(Middleware layer) {
  if (router_->impl_->frozen && router_->impl_->status.ok()) {
    router_->impl_->status = Status::Error("layer added after the router was frozen");
  }
  data_->layers.push_back(std::move(layer));
  return *this;
}

void RouteGroup::Handle(std::string_view method, std::string_view path, Handler h) {
  router_->Add(data_, method, path, std::move(h));
}

Router::Router() : impl_(std::make_unique<Impl>()), root_(this, std::make_shared<GroupData>()) {}

Router::~Router() = default;

void Router::Use(Middleware layer) {
  if (impl_->frozen && impl_->status.ok()) {
    impl_->status = Status::Error("layer added after the router was frozen");
  }
  impl_->global.push_back(std::move(layer));
}

RouteGroup Router::Group(std::string_view prefix) {
  return root_.Group(prefix);
}

Status Router::status() const {
  return impl_->status;
}

void Router::Add(const std::shared_ptr<GroupData>& group, std::string_view method,
                 std::string_view path, Handler h) {
  // A root-group path is used as given and must already start with '/'; grouped paths are joined
  // by JoinPath.
  std::string pattern = group->prefix.empty() ? std::string(path) : JoinPath(group->prefix, path);
  auto fail = [&](const std::string& why) {
    // Only the first error is kept.
    if (impl_->status.ok()) {
      impl_->status = Status::InvalidArgument(why + ": " + std::string(method) + " " + pattern);
    }
  };
  if (impl_->frozen) return fail("route added after the router was frozen");
  if (pattern.empty() || pattern.front() != '/') return fail("route path must start with '/'");
  if (!h) return fail("route without handler");

  auto route = std::make_unique<Route>();
  route->method = std::string(method);
  route->pattern = pattern;
  route->group = group;
  route->handler = std::move(h);

  Node* node = &impl_->trees[route->method];
  // Splits after the leading slash and keeps empty segments: /pin/:id gives pin and :id, and /
  // gives one empty segment, which is stored as a literal.
  std::vector<std::string> segs = [&] {
    std::vector<std::string> out;
    size_t start = 1;
    while (true) {
      size_t slash = pattern.find('/', start);
      out.push_back(
          pattern.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    return out;
  }();
  for (size_t i = 0; i < segs.size(); ++i) {
    const std::string& seg = segs[i];
    // A wildcard sits on the current node, not on a child, and ends the pattern, so the loop
    // returns here.
    if (!seg.empty() && seg[0] == '*') {
      if (i + 1 != segs.size()) return fail("wildcard must be the last segment");
      if (seg.size() == 1) return fail("wildcard needs a name");
      if (node->wildcard) return fail("route registered twice");
      route->param_names.push_back(seg.substr(1));
      impl_->routes.push_back(route.get());
      node->wildcard = std::move(route);
      return;
    }
    if (!seg.empty() && seg[0] == ':') {
      if (seg.size() == 1) return fail("parameter needs a name");
      route->param_names.push_back(seg.substr(1));
      // Parameters at one level share a child whatever their names, so /a/:id and /a/:key/x fall
      // into one subtree.
      if (!node->param) node->param = std::make_unique<Node>();
      node = node->param.get();
      continue;
    }
    auto& child = node->literals[seg];
    if (!child) child = std::make_unique<Node>();
    node = child.get();
  }
  if (node->route) return fail("route registered twice");
  impl_->routes.push_back(route.get());
  node->route = std::move(route);
}

Status Router::Freeze() {
  if (impl_->frozen) return impl_->status;
  impl_->frozen = true;
  std::vector<const Middleware*> global;
  for (const auto& m : impl_->global) global.push_back(&m);
  for (Route* r : impl_->routes) {
    std::vector<const GroupData*> groups;
    // Groups are collected innermost first and read backwards, so outer groups' layers follow the
    // global ones.
    for (const GroupData* g = r->group.get(); g; g = g->parent.get()) groups.push_back(g);
    std::vector<const Middleware*> layers = global;
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
      for (const auto& m : (*it)->layers) layers.push_back(&m);
    }
    Handler handler = r->handler;
    r->chain =
        Compose(layers, [handler](const Request& req) { return RunRecovered(handler, req); });
    r->options_chain = Compose(layers, [this](const Request& req) {
      Response answer(204);
      answer.SetHeader("Allow", impl_->Allow(req) + ", OPTIONS");
      return answer;
    });
  }
  // Unmatched requests pass only the global layers; a path known under another method gets 405
  // with Allow, any other path 404.
  impl_->not_found = Compose(global, [this](const Request& req) {
    std::string allow = impl_->Allow(req);
    if (allow.empty()) return PlainStatus(404, "page not found");
    Response r = PlainStatus(405, "method not allowed");
    r.SetHeader("Allow", allow);
    return r;
  });
  return impl_->status;
}

Response Router::Serve(Request& req) const {
  Values values;
  const Route* route = impl_->Find(req.method(), req, values);
  bool auto_options = false;
  // HEAD falls back to GET only when no HEAD route matches.
  if (!route && req.method() == "HEAD") route = impl_->Find("GET", req, values);
  if (!route && req.method() == "OPTIONS") {
    // OPTIONS without its own route borrows the first matching route in sorted method order for
    // its layers and parameters.
    for (const auto& entry : impl_->trees) {
      if ((route = impl_->Find(entry.first, req, values))) break;
    }
    auto_options = route != nullptr;
  }
  if (!route) return RunRecovered(impl_->not_found, req);

  std::vector<Header> params;
  for (size_t i = 0; i < route->param_names.size() && i < values.size(); ++i) {
    params.emplace_back(route->param_names[i], std::move(values[i]));
  }
  req.set_params(std::move(params));
  req.set_route(route->pattern);
  return RunRecovered(auto_options ? route->options_chain : route->chain, req);
}

}  // namespace kiv::api
