/*
 * Keeps routes in a tree of path segments and serves a request by walking that tree as the last
 * step of a middleware chain. Serve hands the chain to the exchange and starts it; Dispatch, at
 * its end, finds the route and passes its handlers and parameters to the exchange, or answers 404.
 * Groups exist just at registration: they join prefixes and middleware, and the tree sees whole
 * patterns. Serve reads the chain and the tree without a lock, so Use and Handle must be done
 * before it.
 */
#include "common/http/server/router.h"

#include <boost/container/small_vector.hpp>
#include <map>
#include <span>

namespace tessaro::common::http::server {
namespace {

// Paths of the API have fewer segments than this, so splitting one takes no
// allocation.
using Segments = boost::container::small_vector<std::string_view, 16>;

// Skips one leading slash and keeps empty segments: "/a/b" gives "a", "b", while "/a/" gives "a",
// "" and so differs from "/a". Both "" and "/" give one empty segment. The segments are views into
// path, which must outlive them.
Segments SplitPath(std::string_view path) {
  Segments segs;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') i = 1;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    segs.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return segs;
}

struct Route {
  std::string pattern;
  // The names of the pattern's parameters in path order: routes that share
  // a tree node may name its parameter differently.
  std::vector<std::string> paramNames;
  std::vector<HandlerFunc> handlers;
};

// A segment tree: static children first, then one parameter child, then a
// catch-all. The tree matches values by position; each route names them.
struct Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> statics;
  std::unique_ptr<Node> param;
  std::unique_ptr<Node> wildcard;
  std::map<std::string, Route, std::less<>> routes;  // by method
};

class RouterImpl final : public Router {
 public:
  RouterImpl() {
    // The handler holds this, so the router must stay at one address.
    chain_.emplace_back([this](Exchange& ex) { Dispatch(ex); });
  }

  // The last element is the dispatch step from the constructor; inserting before it keeps it last.
  void Use(HandlerFunc middleware) override { chain_.insert(chain_.end() - 1, std::move(middleware)); }

  void Handle(std::string_view method, std::string_view pattern, std::vector<HandlerFunc> handlers) override {
    Node* node = &root_;
    std::vector<std::string> names;
    Segments segs = SplitPath(pattern);
    for (size_t i = 0; i < segs.size(); ++i) {
      std::string_view seg = segs[i];
      if (!seg.empty() && seg[0] == ':') {
        if (!node->param) node->param = std::make_unique<Node>();
        names.emplace_back(seg.substr(1));
        node = node->param.get();
      } else if (!seg.empty() && seg[0] == '*') {
        if (!node->wildcard) node->wildcard = std::make_unique<Node>();
        names.emplace_back(seg.substr(1));
        node = node->wildcard.get();
        break;  // a catch-all takes the rest
      } else {
        auto& child = node->statics[std::string(seg)];
        if (!child) child = std::make_unique<Node>();
        node = child.get();
      }
    }
    // Assignment replaces an earlier route of the same method at this node, even one whose
    // parameters had other names.
    node->routes[std::string(method)] = Route{std::string(pattern), std::move(names), std::move(handlers)};
  }

  RouteGroup Group(std::string_view prefix, std::vector<HandlerFunc> middleware) override {
    return RouteGroup(*this, std::string(prefix), std::move(middleware));
  }

  void Serve(Exchange& ex) const override {
    ex.SetChain(chain_);
    ex.Next();
  }

 private:
  using Params = std::vector<std::pair<std::string, std::string>>;

  // Tries static, parameter and catch-all children in that order and backtracks when a branch
  // fails; a null result leaves params as they were. The method isn't looked at, so the first node
  // that takes the whole path is final, even if it has no routes.
  static const Node* Match(const Node* node, std::span<const std::string_view> segs, size_t i, Params& params) {
    if (i == segs.size()) return node;
    std::string_view seg = segs[i];
    if (auto it = node->statics.find(seg); it != node->statics.end()) {
      if (const Node* n = Match(it->second.get(), segs, i + 1, params)) return n;
    }
    if (node->param && !seg.empty()) {
      // Decoding comes after the split, so an escaped slash stays inside its segment. A segment
      // that can't be decoded doesn't match here.
      auto value = Unescape(seg);
      if (value) {
        params.emplace_back(std::string(), std::move(*value));
        if (const Node* n = Match(node->param.get(), segs, i + 1, params)) return n;
        // Values are named by position later, so one from a failed branch must not stay.
        params.pop_back();
      }
    }
    if (node->wildcard) {
      std::string rest;
      for (size_t j = i; j < segs.size(); ++j) {
        rest += '/';
        rest += segs[j];
      }
      auto value = Unescape(rest);
      if (value) {
        params.emplace_back(std::string(), std::move(*value));
        return node->wildcard.get();
      }
    }
    return nullptr;
  }

  void Dispatch(Exchange& ex) const {
    Request& req = ex.Req();
    Params params;
    const Node* node = Match(&root_, SplitPath(req.path), 0, params);
    const Route* route = nullptr;
    if (node) {
      if (auto it = node->routes.find(req.method); it != node->routes.end()) route = &it->second;
    }
    if (!route) {
      ex.String(404, "404 page not found");
      return;
    }
    // One node can serve routes with different parameter names, so the names are known only once
    // the method has picked the route.
    for (size_t i = 0; i < params.size() && i < route->paramNames.size(); ++i) params[i].first = route->paramNames[i];
    ex.SetRoute(route->pattern, std::move(params), route->handlers);
  }

  // The middleware in the order of Use, then the dispatch to a route.
  std::vector<HandlerFunc> chain_;
  Node root_;
};

// Puts a single slash at the joint: "/api/" with "/v1" and "/api" with "v1" both give "/api/v1".
// An empty b leaves a as it is.
std::string JoinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!out.empty() && out.back() == '/' && !b.empty() && b.front() == '/') out.pop_back();
  if (!b.empty() && b.front() != '/' && (out.empty() || out.back() != '/')) out.push_back('/');
  out.append(b);
  return out;
}

}  // namespace

void RouteGroup::Handle(std::string_view method, std::string_view path, HandlerFunc handler) {
  std::vector<HandlerFunc> handlers = middleware_;
  handlers.push_back(std::move(handler));
  router_.Handle(method, JoinPath(prefix_, path), std::move(handlers));
}

// The outer middleware comes first, and is copied so that the outer group stays usable.
RouteGroup RouteGroup::Group(std::string_view prefix, std::vector<HandlerFunc> middleware) {
  std::vector<HandlerFunc> all = middleware_;
  for (HandlerFunc& m : middleware) all.push_back(std::move(m));
  return RouteGroup(router_, JoinPath(prefix_, prefix), std::move(all));
}

std::shared_ptr<Router> NewRouter() { return std::make_shared<RouterImpl>(); }

}  // namespace tessaro::common::http::server
