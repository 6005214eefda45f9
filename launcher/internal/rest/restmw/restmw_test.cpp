#include "launcher/internal/rest/restmw/restmw.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "launcher/internal/rest/router.h"
#include "launcher/internal/rest/test_fixture.h"

namespace tessaro::launcher::restmw {
namespace {

using namespace std::chrono_literals;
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

TEST(PropagatedHeaders, AddContextMapsValueCopiesTheMap) {
  EXPECT_TRUE(GetPropagatedHeaders(Background()).empty());
  Ctx a = AddContextMapsValue(Background(), "X-Request-Origin", "DESKTOP");
  Ctx b = AddContextMapsValue(a, "X-Trace", "1");
  Ctx c = AddContextMapsValue(b, "X-Request-Origin", "CLI");
  Ctx refused = AddContextMapsValue(c, "Cookie", "s=1");
  Ctx badValue = AddContextMapsValue(c, "X-Other", "a\r\nHost: evil");
  EXPECT_EQ(GetPropagatedHeaders(a), (std::map<std::string, std::string>{{"X-Request-Origin", "DESKTOP"}}));
  EXPECT_EQ(GetPropagatedHeaders(b).size(), 2u);
  EXPECT_EQ(GetPropagatedHeaders(c).at("X-Request-Origin"), "CLI");
  EXPECT_EQ(GetPropagatedHeaders(a).at("X-Request-Origin"), "DESKTOP") << "the parent's map is not changed";
  EXPECT_EQ(GetPropagatedHeaders(refused), GetPropagatedHeaders(c));
  EXPECT_EQ(GetPropagatedHeaders(badValue), GetPropagatedHeaders(c));
}

TEST(RequestLog, RedactTarget) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{
           {"/api/v1/profile/x", "/api/v1/profile/x"},
           {"/x?token=abc&page=2", "/x?token=***&page=2"},
           {"/x?page=2&access_token=abc", "/x?page=2&access_token=***"},
           {"/x?Refresh_Token=a&api_key=b&X-Amz-Signature=c&password=d",
            "/x?Refresh_Token=***&api_key=***&X-Amz-Signature=***&password=***"},
           {"/x?%74oken=abc", "/x?%74oken=***"},
           {"/x?token", "/x?token"},
           {"/ws/data?t=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl&page=2", "/ws/data?t=***&page=2"},
           {"/x?id=eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.", "/x?id=***"},
           {"/x?q=eyJhbGciOiJIUzI1NiJ9%2EeyJzdWIiOiIxIn0%2Ec2ln", "/x?q=***"},
           {"/x?eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", "/x?***"},
           {"/x?v=eyJhbGciOiJIUzI1NiJ9.only-two", "/x?v=eyJhbGciOiJIUzI1NiJ9.only-two"},
           {"/x?v=eyJ..x", "/x?v=eyJ..x"},
           {"/x?v=a.b.c", "/x?v=a.b.c"},
           {"/x?", "/x?"},
       }) {
    EXPECT_EQ(RedactTarget(c.in), c.want) << c.in;
  }
}

TEST(HostCheck, LocalAuthorities) {
  struct Case {
    std::string authority, bind;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {"127.0.0.1:45000", "127.0.0.1", true},
           {"127.0.0.2:45000", "127.0.0.1", true},
           {"LocalHost:45000", "127.0.0.1", true},
           {"[::1]:45000", "127.0.0.1", true},
           {"192.168.1.5:45000", "192.168.1.5", true},
           {"192.168.1.5:45000", "127.0.0.1", false},
           {"evil.example:45000", "127.0.0.1", false},
           {"127.0.0.1.evil.example:45000", "127.0.0.1", false},
           {"localhost.:45000", "127.0.0.1", false},
           {"127.0.0.1:45001", "127.0.0.1", false},
           {"127.0.0.1:045000", "127.0.0.1", false},
           {"127.0.0.1", "127.0.0.1", false},
           {"[::1]", "127.0.0.1", false},
           {"::1:45000", "127.0.0.1", false},
           {"", "127.0.0.1", false},
       }) {
    EXPECT_EQ(IsLocalAuthority(c.authority, c.bind, 45000), c.want) << c.authority << " bound to " << c.bind;
  }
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
