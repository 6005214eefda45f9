/*
 * Runs the router on requests built in memory, with no socket: ServeOne fills a Request, serves it
 * and returns the status and body. The routing tests compare these, or a trace string that the
 * handlers append to, with what is expected. The last test covers query and header access on its
 * own.
 */
#include "common/http/server/router.h"

#include <gtest/gtest.h>

namespace tessaro::common::http::server {
namespace {

struct Served {
  int status;
  std::string body;
};

Served ServeOne(const Router& router, std::string method, std::string target) {
  Request req;
  req.method = std::move(method);
  req.target = target;
  // The router matches on path, so the query is cut off here; without a '?' the whole target is
  // the path.
  req.path = target.substr(0, target.find('?'));
  Response res;
  Exchange ex(req, res);
  router.Serve(ex);
  return {res.status, res.body};
}

TEST(Router, MatchesRoutesWithParameters) {
  auto router = NewRouter();
  // The body lists the parameters in order, so one string shows the route chosen, the names and
  // the decoded values.
  auto echo = [](std::string name) {
    return [name](Exchange& ex) {
      std::string out = name;
      for (const auto& [k, v] : ex.Params()) out += " " + k + "=" + v;
      ex.String(200, out);
    };
  };
  router->GET("/api/v1/profile/:id", echo("profile"));
  router->GET("/api/v1/profile/quick", echo("quick"));
  router->GET("/api/v1/profile/:id/cookies/:domain", echo("cookies"));
  router->GET("/files/*path", echo("files"));
  router->Handle("DELETE", "/api/v1/profile/:id", {echo("delete")});
  // Two routes through one parameter node, each with its own name for it.
  router->GET("/p/:id", echo("p"));
  router->GET("/p/:name/x", echo("px"));
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  // "quick" wins over ":id" although it was registered later, as static children are tried first.
  // Among the 404 cases, "/profile/" ends in an empty segment, which a parameter doesn't take,
  // "%zz" can't be decoded, and POST reaches the node of ":id" but finds no route for its method.
  for (const Case& c : std::vector<Case>{
           {"GET", "/api/v1/profile/abc", 200, "profile id=abc"},
           {"GET", "/api/v1/profile/quick", 200, "quick"},
           {"GET", "/api/v1/profile/a%2Fb%20c", 200, "profile id=a/b c"},
           {"GET", "/api/v1/profile/p1/cookies/example.com?x=1", 200, "cookies id=p1 domain=example.com"},
           {"GET", "/files/a/b/c.txt", 200, "files path=/a/b/c.txt"},
           {"DELETE", "/api/v1/profile/abc", 200, "delete id=abc"},
           {"GET", "/p/42", 200, "p id=42"},
           {"GET", "/p/42/x", 200, "px name=42"},
           {"POST", "/api/v1/profile/abc", 404, "404 page not found"},
           {"GET", "/api/v1/profile/", 404, "404 page not found"},
           {"GET", "/api/v1/profile/%zz", 404, "404 page not found"},
           {"GET", "/api/v1/profile/abc/extra", 404, "404 page not found"},
       }) {
    Served s = ServeOne(*router, c.method, c.target);
    EXPECT_EQ(s.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(s.body, c.body) << c.method << " " << c.target;
  }
}

TEST(Router, MiddlewareRunsInOrderAndAbortStopsTheChain) {
  auto router = NewRouter();
  std::string trace;
  router->Use([&](Exchange& ex) {
    trace += "a<";
    ex.Next();
    trace += ">a";
  });
  // This one doesn't call Next, yet the chain goes on after it returns; only the abort stops it.
  router->Use([&](Exchange& ex) {
    if (ex.Req().header.Has("Stop")) return ex.AbortWithStatus(403);
    trace += "b";
  });
  auto group = router->Group("/v1", {[&](Exchange&) { trace += "g"; }});
  group.Group("/inner").GET("/x", [&](Exchange& ex) {
    trace += "h(" + std::string(ex.Route()) + ")";
    ex.String(200, "ok");
  });

  EXPECT_EQ(ServeOne(*router, "GET", "/v1/inner/x").status, 200);
  // ">a" comes last because the rest of the chain runs inside the first middleware's Next. "g"
  // shows that the inner group inherits the outer one's middleware.
  EXPECT_EQ(trace, "a<bgh(/v1/inner/x)>a");

  trace.clear();
  EXPECT_EQ(ServeOne(*router, "GET", "/nowhere").status, 404);
  EXPECT_EQ(trace, "a<b>a") << "middleware runs for unrouted requests too";

  trace.clear();
  Request req;
  req.method = "GET";
  req.path = req.target = "/v1/inner/x";
  req.header.Add("Stop", "1");
  Response res;
  Exchange ex(req, res);
  router->Serve(ex);
  EXPECT_EQ(res.status, 403);
  // The abort keeps later handlers from running, but the first middleware still finishes its code
  // after Next.
  EXPECT_EQ(trace, "a<>a");
}

TEST(Request, QueryAndHeaders) {
  Request req;
  // The first "a" wins in Query, while QueryAll counts both; the pair that can't be decoded is
  // left out, so five pairs give four. "flag" is present with an empty value, unlike a missing
  // name.
  req.rawQuery = "a=1&b=x+y%21&a=2&bad=%zz&flag";
  EXPECT_EQ(req.Query("a"), "1");
  EXPECT_EQ(req.Query("b"), "x y!");
  EXPECT_EQ(req.Query("flag"), "");
  EXPECT_EQ(req.Query("bad"), std::nullopt);
  EXPECT_EQ(req.Query("none"), std::nullopt);
  EXPECT_EQ(req.QueryAll().size(), 4u);

  Headers h;
  h.Add("X-Request-Origin", "a");
  h.Add("x-request-origin", "b");
  EXPECT_EQ(h.Get("X-REQUEST-ORIGIN"), "a");
  EXPECT_EQ(h.Values("x-Request-origin").size(), 2u);
  h.Set("X-Request-Origin", "c");
  EXPECT_EQ(h.Values("X-Request-Origin"), std::vector<std::string_view>{"c"});
  h.Del("x-request-origin");
  EXPECT_FALSE(h.Has("X-Request-Origin"));
}

}  // namespace
}  // namespace tessaro::common::http::server
