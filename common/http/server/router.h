// Router of the HTTP server: a middleware chain, then routes with path
// parameters (":name" for one segment, "*name" for the rest of the path).
//
//   auto router = NewRouter();
//   router->Use(requestLog);
//   auto v1 = router->Group("/api/v1", {logLine});
//   v1.GET("/profile/:id/start", startHandler);
//
// A path or method that no route serves is answered 404.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "common/http/server/message.h"

namespace tessaro::common::http::server {

class Router;

// A set of routes under one path prefix with route middleware of its own.
class RouteGroup {
 public:
  RouteGroup(Router& router, std::string prefix, std::vector<HandlerFunc> middleware)
      : router_(router), prefix_(std::move(prefix)), middleware_(std::move(middleware)) {}

  void Handle(std::string_view method, std::string_view path, HandlerFunc handler);
  void GET(std::string_view path, HandlerFunc h) { Handle("GET", path, std::move(h)); }
  void POST(std::string_view path, HandlerFunc h) { Handle("POST", path, std::move(h)); }
  void PUT(std::string_view path, HandlerFunc h) { Handle("PUT", path, std::move(h)); }
  void PATCH(std::string_view path, HandlerFunc h) { Handle("PATCH", path, std::move(h)); }
  void DELETE(std::string_view path, HandlerFunc h) { Handle("DELETE", path, std::move(h)); }
  RouteGroup Group(std::string_view prefix, std::vector<HandlerFunc> middleware = {});

 private:
  Router& router_;
  std::string prefix_;
  std::vector<HandlerFunc> middleware_;
};

class Router {
 public:
  virtual ~Router() = default;

  // Adds a middleware that every request passes, routed or not, in the
  // order of the calls. Call before serving.
  virtual void Use(HandlerFunc middleware) = 0;
  // Registers handlers (route middleware first, the handler last) for
  // method and pattern. Call before serving.
  virtual void Handle(std::string_view method, std::string_view pattern, std::vector<HandlerFunc> handlers) = 0;
  virtual RouteGroup Group(std::string_view prefix, std::vector<HandlerFunc> middleware = {}) = 0;
  void GET(std::string_view path, HandlerFunc h) { Handle("GET", path, {std::move(h)}); }
  void POST(std::string_view path, HandlerFunc h) { Handle("POST", path, {std::move(h)}); }

  // Runs the whole chain for one request. Safe from many threads at once.
  virtual void Serve(Exchange& ex) const = 0;
};

std::shared_ptr<Router> NewRouter();

}  // namespace tessaro::common::http::server
