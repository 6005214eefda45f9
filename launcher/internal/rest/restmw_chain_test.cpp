// The middleware driven through the router's chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "launcher/internal/rest/http.h"
#include "launcher/internal/rest/restmw/restmw.h"
#include "launcher/internal/rest/servers_test_support.h"

namespace tessaro::launcher::restmw {
namespace {

using rest::Exchange;

int Serve(const rest::Router& router, rest::Headers headers = {}) {
  rest::Request req;
  req.method = "GET";
  req.path = req.target = "/x";
  req.header = std::move(headers);
  rest::Response res;
  Exchange ex(req, res);
  router.Serve(ex);
  return res.status;
}

TEST(ConcurrencyLimit, NinthWaitsForAFreeSlotAndAThrowGivesItsSlotBack) {
  rest::testfixture::Gate gate;
  auto router = rest::NewRouter();
  router->Use(Recovery());
  router->Use([&](Exchange& ex) {  // before the limit: counts arrivals
    gate.Arrive();
    ex.Next();
  });
  router->Use(ConcurrencyLimit(8));
  router->GET("/x", [&](Exchange& ex) {
    gate.Pass();
    if (ex.Req().header.Has("Throw")) throw std::runtime_error("handler failed");
    ex.String(200, "ok");
  });

  std::vector<std::thread> threads;
  std::vector<int> statuses(10);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      rest::Headers h;
      if (i == 0) h.Add("Throw", "1");
      statuses[i] = Serve(*router, h);
    });
  }
  ASSERT_TRUE(gate.Wait([&] { return gate.inside == 8; }));
  for (int i = 8; i < 10; ++i) threads.emplace_back([&, i] { statuses[i] = Serve(*router); });
  ASSERT_TRUE(gate.Wait([&] { return gate.arrived == 10; }));
  {
    std::lock_guard lock(gate.mu);
    EXPECT_EQ(gate.inside, 8) << "the ninth and tenth wait at the limit";
  }
  gate.Release(1);  // one ends, a waiting one takes its slot
  ASSERT_TRUE(gate.Wait([&] { return gate.finished == 1 && gate.inside == 8; }));
  gate.Release(100);
  for (auto& t : threads) t.join();
  EXPECT_EQ(gate.maxInside, 8);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 500), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 9);
}

TEST(PropagatedHeaders, OnlyAllowedHeadersTravel) {
  auto router = rest::NewRouter();
  std::map<std::string, std::string> seen;
  router->Use(HeaderPropagation({"X-Request-Origin", "Cookie", "Host", "Connection", "Transfer-Encoding",
                                 "Content-Length", "Keep-Alive", "Upgrade", "X-Trace"}));
  router->GET("/x", [&](Exchange& ex) { seen = GetPropagatedHeaders(ex.Context()); });
  rest::Headers h;
  for (const char* name : {"X-Request-Origin", "Cookie", "Host", "Connection", "Transfer-Encoding", "Content-Length",
                           "Keep-Alive", "Upgrade", "X-Trace"}) {
    h.Add(name, "v");
  }
  h.Add("X-Trace", "second");
  Serve(*router, h);
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"X-Request-Origin", "v"}, {"X-Trace", "v"}}));
}

TEST(Cors, OriginEntries) {
  EXPECT_TRUE(Cors({}).has_value());
  EXPECT_TRUE(Cors({" HTTPS://App.Example ", "http://x", "*", "https://*.example"}).has_value());
  EXPECT_FALSE(Cors({"app.example"}).has_value());
  EXPECT_FALSE(Cors({"file://x"}).has_value());

  // "*" admits every origin; an entry holding "*" elsewhere matches nothing.
  auto router = rest::NewRouter();
  router->Use(*Cors({"https://*.example"}));
  router->GET("/x", [](Exchange& ex) { ex.String(200, "ok"); });
  rest::Headers h;
  h.Add("Origin", "https://a.example");
  EXPECT_EQ(Serve(*router, h), 403);
  auto all = rest::NewRouter();
  all->Use(*Cors({"*"}));
  all->GET("/x", [](Exchange& ex) { ex.String(200, "ok"); });
  EXPECT_EQ(Serve(*all, h), 200);
}

TEST(Cors, PageOriginIsTheOnlyOtherScheme) {
  EXPECT_TRUE(Cors({std::string(kPageOrigin)}).has_value());
  EXPECT_FALSE(Cors({"tessaro://other"}).has_value());
  EXPECT_FALSE(Cors({"tessaro://app/x"}).has_value());

  auto router = rest::NewRouter();
  router->Use(*Cors({std::string(kPageOrigin)}));
  router->GET("/x", [](Exchange& ex) { ex.String(200, "ok"); });
  for (auto [origin, want] : {std::pair{"tessaro://app", 200}, {"https://other.example", 403}}) {
    rest::Headers h;
    h.Add("Origin", origin);
    EXPECT_EQ(Serve(*router, h), want) << origin;
  }
}

}  // namespace
}  // namespace tessaro::launcher::restmw
