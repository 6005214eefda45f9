/*
 * The tests here drive four loopback listeners, HTTP, HTTPS, WS and WSS, through real sockets and
 * judge them by status codes, headers, log lines and counters. The fixture mounts a few routes
 * whose handlers run on server threads and report back through a shared gate, a POST counter and a
 * flag, so a test can hold requests open and see what got past the checks. Tests of failing or
 * unusual starts build their own servers without the fixture. Those that lower the descriptor
 * limit run in a child process, since the limit is process-wide, and make their client sockets
 * before lowering it.
 */
#include "launcher/internal/rest/servers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "common/fdlimit.h"
#include "common/format.h"
#include "launcher/internal/rest/restmw/restmw.h"
#include "launcher/internal/rest/servers_test_support.h"
#include "launcher/internal/rest/wsConnection/hub.h"
#include "launcher/internal/tls_files.h"
#include "testing/child_check.h"

namespace tessaro::launcher::rest {
namespace {

using namespace std::chrono_literals;
using testfixture::Gate;
using testfixture::Headers;
using testfixture::LogCatcher;
using testfixture::Settings;
using testfixture::Tls;

// A small route table of the kind the API bindings mount.
class ServersTest : public ::testing::Test {
 protected:
  // Creates the hub and the servers and starts them; Port() is of use only after this. The ASSERT
  // returns from this helper alone, so after a failed start the test body still goes on.
  void StartServers(ServerSettings settings = Settings()) {
    hub_ = wsConnection::NewHub();
    servers_ = NewLocalServers(
        std::move(settings),
        [this](Router& main) {
          auto v1 = main.Group("/api/v1");
          // Echoes the decoded path parameter and whether the request came over TLS, so one
          // handler can tell a test which listener carried it.
          v1.GET("/profile/:id", [](Exchange& ex) {
            ex.JSON(200, Sprintf(R"({"id":%q,"tls":%t})", std::string(ex.Param("id")), ex.Req().tls));
          });
          // The counter moves only when a request gets as far as the handler, which lets a test
          // tell a refusal made before the route from one made after it.
          v1.POST("/profile/:id", [this](Exchange& ex) {
            ++posts_;
            ex.JSON(201, "{}");
          });
          // Stays in the gate until the test releases it, so a test decides how many requests are
          // running at one moment.
          v1.GET("/slow", [this](Exchange& ex) {
            gate_.Pass();
            ex.JSON(200, "{}");
          });
          // Does the gate's bookkeeping by hand instead of calling Pass(), because this request is
          // to be ended by its context and not by a release.
          v1.GET("/until-canceled", [this](Exchange& ex) {
            {
              // The lock covers only the count. Held during the wait below, it would block the
              // test's own gate_.Wait, which needs the same mutex to see the request inside.
              std::lock_guard lock(gate_.mu);
              ++gate_.inside;
              gate_.cv.notify_all();
            }
            // True when the context ended, false when the 10 seconds ran out first. The bound
            // keeps a server that does not cancel from hanging the test.
            bool ended = ex.Context().WaitFor(10s);
            std::lock_guard lock(gate_.mu);
            // Set before finished is raised and under the same lock, so a test that has seen
            // finished == 1 also sees the final value.
            canceled_ = ended;
            ++gate_.finished;
            gate_.cv.notify_all();
          });
          v1.GET("/headers", [](Exchange& ex) {
            std::string out = "{";
            for (const auto& [k, v] : restmw::GetPropagatedHeaders(ex.Context())) {
              // The opening brace makes the size 1, so a comma is put in only once an entry is
              // there; with no propagated headers the answer is "{}".
              if (out.size() > 1) out += ",";
              out += Sprintf("%q:%q", k, v);
            }
            ex.JSON(200, out + "}");
          });
        },
        hub_);
    auto started = servers_->Start();
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // result that holds a value. The other checks in these tests rely on this too.
    ASSERT_TRUE(started.has_value()) << started.error().Text();
  }

  // The handlers capture the fixture, and gate_ and posts_ are declared after servers_, so they
  // would be destroyed before it. Shutting down here happens while they still exist. A test may
  // have called Shutdown itself, so a second call has to be harmless.
  void TearDown() override {
    if (servers_) servers_->Shutdown(Background());
  }

  uint16_t Port(std::string_view name) { return servers_->Port(name); }

  std::shared_ptr<wsConnection::Hub> hub_;
  std::shared_ptr<LocalServers> servers_;
  // Its mutex also guards canceled_.
  Gate gate_;
  // Atomic because handlers on server threads raise it while the test thread resets and reads it.
  std::atomic<int> posts_{0};
  bool canceled_ = false;
};

// The path sends "a%20b" and the body must hold "a b", so the parameter is percent-decoded before
// the handler sees it. The tls field must follow the listener that took the connection.
TEST_F(ServersTest, RouteAnswersOnHttpAndHttps) {
  StartServers();
  struct Case {
    std::string name;
    uint16_t port;
    testing::ClientOptions options;
    std::string wantBody;
  };
  for (const Case& c : std::vector<Case>{
           {"HTTP", Port("HTTP"), {}, R"({"id":"a b","tls":false})"},
           {"HTTPS", Port("HTTPS"), Tls(), R"({"id":"a b","tls":true})"},
       }) {
    auto client = testing::HttpClient::Connect(c.port, c.options);
    ASSERT_TRUE(client.has_value()) << c.name << ": " << client.error().Text();
    // Two requests on one kept-alive connection.
    for (int i = 0; i < 2; ++i) {
      auto reply = client->Do("GET", "/api/v1/profile/a%20b");
      ASSERT_TRUE(reply.has_value()) << c.name << ": " << reply.error().Text();
      EXPECT_EQ(reply->status, 200) << c.name;
      EXPECT_EQ(reply->body, c.wantBody) << c.name;
      EXPECT_EQ(reply->Header("Content-Type"), "application/json; charset=utf-8");
    }
    auto missing = client->Do("GET", "/api/v1/nothing");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->status, 404) << c.name;
    // The path exists for GET and POST, but another method gets the same 404 as an unknown path,
    // not a 405.
    auto wrongMethod = client->Do("DELETE", "/api/v1/profile/x");
    ASSERT_TRUE(wrongMethod.has_value());
    EXPECT_EQ(wrongMethod->status, 404) << c.name;
  }
  // The REST routes are not on the WebSocket listeners.
  auto onWs = testing::HttpDo(Port("WS"), "GET", "/api/v1/profile/x");
  ASSERT_TRUE(onWs.has_value());
  EXPECT_EQ(onWs->status, 404);
}

// Odd numbers go over TLS, so five requests use HTTP and four HTTPS. Neither listener reaches
// eight alone; with a limit kept per listener all nine would be inside at once.
TEST_F(ServersTest, NinthRequestWaitsForOneOfEightAcrossHttpAndHttps) {
  StartServers();
  std::vector<std::thread> clients;
  std::mutex mu;
  std::vector<int> statuses;
  for (int i = 0; i < 9; ++i) {
    bool tls = i % 2 == 1;
    clients.emplace_back([&, tls] {
      auto reply = testing::HttpDo(Port(tls ? "HTTPS" : "HTTP"), "GET", "/api/v1/slow", {},
                                   tls ? Tls() : testing::ClientOptions{});
      std::lock_guard lock(mu);
      // A request that got no reply is stored as -1, so the comparison at the end fails instead of
      // missing an entry.
      statuses.push_back(reply ? reply->status : -1);
    });
  }
  ASSERT_TRUE(gate_.Wait([&] { return gate_.inside == 8; }));
  // One ends; the one that waited takes its slot.
  gate_.Release(1);
  // One finished while eight are inside can hold only if the ninth request has entered, which
  // shows that the freed slot was handed on.
  ASSERT_TRUE(gate_.Wait([&] { return gate_.finished == 1 && gate_.inside == 8; }));
  gate_.Release(8);
  // After the joins no thread writes statuses any more, so it is read below without the mutex.
  for (auto& t : clients) t.join();
  // The highest number seen at once, which also catches a short excess that the two waits above
  // would miss.
  EXPECT_EQ(gate_.maxInside, 8);
  EXPECT_EQ(statuses, std::vector<int>(9, 200));
}

// Covers preflights and plain requests. A foreign origin gets 403 without any cross-origin header
// and without running the handler; an allowed one is echoed back exactly as the client spelled it,
// even in upper case.
TEST_F(ServersTest, CrossOriginRules) {
  StartServers();
  const std::string allowed = "https://app.tessaro.example";
  // The origin a page served by this very listener would send. It passes though it is not in the
  // allowed list, and since it is not cross-origin the answer carries no such headers.
  const std::string self = Sprintf("http://127.0.0.1:%d", Port("HTTP"));
  struct Case {
    std::string name, method, origin;
    int wantStatus;
    std::string wantAllowOrigin;  // "" = no cross-origin headers at all
    int wantPosts;
  };
  for (const Case& c : std::vector<Case>{
           {"preflight from an allowed origin", "OPTIONS", allowed, 204, allowed, 0},
           {"preflight from another origin", "OPTIONS", "https://evil.example", 403, "", 0},
           {"request from an allowed origin", "POST", allowed, 201, allowed, 1},
           {"request from another origin", "POST", "https://evil.example", 403, "", 0},
           {"allowed origin in other case", "POST", "HTTPS://APP.tessaro.example", 201, "HTTPS://APP.tessaro.example",
            1},
           {"wildcard-looking origin", "POST", "https://app.tessaro.example.evil", 403, "", 0},
           {"own host", "POST", self, 201, "", 1},
           {"no origin", "POST", "", 201, "", 1},
       }) {
    // The servers are shared by the cases, so the count starts anew for each.
    posts_ = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
    if (c.method == "OPTIONS") {
      headers.emplace_back("Access-Control-Request-Method", "POST");
      headers.emplace_back("Access-Control-Request-Headers", "authorization,content-type");
    }
    auto reply = testing::HttpDo(Port("HTTP"), c.method, "/api/v1/profile/x", headers);
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(reply->status, c.wantStatus) << c.name;
    // A preflight is answered without reaching the POST handler, so even the 204 case expects 0
    // here.
    EXPECT_EQ(posts_, c.wantPosts) << c.name;
    EXPECT_EQ(reply->Header("Access-Control-Allow-Origin"), c.wantAllowOrigin) << c.name;
    if (c.wantAllowOrigin.empty()) {
      for (const auto& [k, v] : reply->headers) EXPECT_FALSE(k.starts_with("Access-Control-")) << c.name << ": " << k;
    }
    if (c.wantStatus == 204) {
      EXPECT_EQ(reply->Header("Access-Control-Allow-Methods"), "POST");
      EXPECT_EQ(reply->Header("Access-Control-Allow-Headers"), "authorization,content-type");
      // In seconds: 43,200 is twelve hours for which a browser may reuse the preflight's answer.
      EXPECT_EQ(reply->Header("Access-Control-Max-Age"), "43200");
      EXPECT_FALSE(reply->HasHeader("Access-Control-Allow-Credentials"));
    }
  }
}

TEST_F(ServersTest, OnlyLocalHostNamesReachTheServers) {
  StartServers();
  // A page whose own name was rebound to 127.0.0.1 sends its name as Host
  // and as Origin.
  struct Case {
    std::string name;
    // A function and not a string, since the port is known only once the servers run and differs
    // from listener to listener.
    std::function<std::string(uint16_t port)> host;
    std::string origin;  // "{host}" = "http://" + host
    bool passes;
  };
  const std::vector<Case> cases = {
      {"rebound name", [](uint16_t p) { return Sprintf("evil.example:%d", p); }, "{host}", false},
      {"rebound name without origin", [](uint16_t p) { return Sprintf("evil.example:%d", p); }, "", false},
      {"loopback with another port", [](uint16_t) { return std::string("127.0.0.1:1"); }, "", false},
      {"loopback without a port", [](uint16_t) { return std::string("127.0.0.1"); }, "", false},
      {"127.0.0.1", [](uint16_t p) { return Sprintf("127.0.0.1:%d", p); }, "{host}", true},
      {"localhost", [](uint16_t p) { return Sprintf("localhost:%d", p); }, "{host}", true},
      {"[::1]", [](uint16_t p) { return Sprintf("[::1]:%d", p); }, "{host}", true},
      {"allowed origin", [](uint16_t p) { return Sprintf("127.0.0.1:%d", p); }, "https://app.tessaro.example", true},
  };
  for (const Case& c : cases) {
    for (std::string_view listener : {"HTTP", "HTTPS", "WS", "WSS"}) {
      SCOPED_TRACE(c.name + " on " + std::string(listener));
      const bool tls = listener == "HTTPS" || listener == "WSS";
      const std::string host = c.host(Port(listener));
      const std::string origin = c.origin == "{host}" ? (tls ? "https://" : "http://") + host : c.origin;
      testing::ClientOptions options = tls ? Tls() : testing::ClientOptions{};
      if (listener.starts_with("WS")) {
        options.hostHeader = host;
        auto ws = testing::WsClient::Connect(Port(listener), "/ws/data", origin, options);
        if (c.passes) {
          EXPECT_TRUE(ws.has_value()) << ws.error().Text();
        } else {
          ASSERT_FALSE(ws.has_value());
          // The WebSocket client reports a refused upgrade as an error text, so the status is
          // looked for there.
          EXPECT_NE(ws.error().Text().find("status 403"), std::string::npos) << ws.error().Text();
        }
        continue;
      }
      std::vector<std::pair<std::string, std::string>> headers = {{"Host", host}};
      if (!origin.empty()) headers.emplace_back("Origin", origin);
      auto reply = testing::HttpDo(Port(listener), "GET", "/api/v1/profile/x", headers, options);
      ASSERT_TRUE(reply.has_value()) << reply.error().Text();
      EXPECT_EQ(reply->status, c.passes ? 200 : 403);
    }
  }
}

// Four listeners with three pairs of hosts each. Even two equal, valid values get a 400, so the
// rule is about the number of Host headers and not about their content.
TEST_F(ServersTest, RequestWithTwoHostHeadersIsRefusedBeforeAnyRoute) {
  StartServers();
  // A complete handshake, so that the WebSocket cases cannot be refused for a missing upgrade
  // header instead of the second Host.
  const Headers upgrade = {{"Connection", "Upgrade"},
                           {"Upgrade", "websocket"},
                           {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                           {"Sec-WebSocket-Version", "13"}};
  struct Case {
    std::string listener, method, target;
    Headers extra;
  };
  for (const Case& c : std::vector<Case>{
           {"HTTP", "POST", "/api/v1/profile/x", {}},
           {"HTTPS", "POST", "/api/v1/profile/x", {}},
           {"WS", "GET", "/ws/data", upgrade},
           {"WSS", "GET", "/ws/data", upgrade},
       }) {
    const bool tls = c.listener == "HTTPS" || c.listener == "WSS";
    const std::string local = Sprintf("127.0.0.1:%d", Port(c.listener));
    for (const std::vector<std::string>& hosts : std::vector<std::vector<std::string>>{
             {local, local},
             {local, "evil.example"},
             {local, Sprintf("localhost:%d", Port(c.listener))},
         }) {
      SCOPED_TRACE(c.listener + " with Host " + hosts[0] + " and " + hosts[1]);
      // The second name is in lower case on purpose: header names ignore case, so the two must be
      // counted as the same header.
      Headers headers = {{"Host", hosts[0]}, {"host", hosts[1]}};
      headers.insert(headers.end(), c.extra.begin(), c.extra.end());
      posts_ = 0;
      auto reply =
          testing::HttpDo(Port(c.listener), c.method, c.target, headers, tls ? Tls() : testing::ClientOptions{});
      ASSERT_TRUE(reply.has_value()) << reply.error().Text();
      EXPECT_EQ(reply->status, 400);
      // The connection is given up after the answer, so nothing more is read from a peer whose
      // request was ambiguous.
      EXPECT_FALSE(reply->keepAlive);
      EXPECT_EQ(posts_, 0);
      // No upgrade slipped through to the hub either.
      EXPECT_EQ(hub_->ClientCount(), 0u);
    }
  }
}

// With a cap of 4, two clients on WS and two on WSS fill it; after that both listeners answer 503,
// while a REST request still gets its 200.
TEST_F(ServersTest, WebSocketClientsBeyondTheCapAreRefusedWhileRestAnswers) {
  // Pins the default, as the test itself runs with a small cap.
  EXPECT_EQ(ServerSettings{}.MaxWebSocketClients, 1024u);
  ServerSettings s = Settings();
  s.MaxWebSocketClients = 4;
  StartServers(s);
  auto connect = [&](bool tls) {
    return testing::WsClient::Connect(Port(tls ? "WSS" : "WS"), "/ws/data", "", tls ? Tls() : testing::ClientOptions{});
  };
  // Idle clients on both WebSocket listeners share the cap.
  std::vector<testing::WsClient> clients;
  for (int i = 0; i < 4; ++i) {
    auto c = connect(i % 2 == 1);
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    clients.push_back(std::move(*c));
  }
  for (bool tls : {false, true}) {
    auto refused = connect(tls);
    ASSERT_FALSE(refused.has_value()) << tls;
    EXPECT_NE(refused.error().Text().find("status 503"), std::string::npos) << refused.error().Text();
  }
  auto rest = testing::HttpDo(Port("HTTP"), "GET", "/api/v1/profile/x");
  ASSERT_TRUE(rest.has_value()) << rest.error().Text();
  EXPECT_EQ(rest->status, 200);
  EXPECT_EQ(hub_->ClientCount(), 4u);

  // A client that goes gives its place back.
  clients.pop_back();
  // The hub learns of the closed connection on its own threads, so the count falls some time after
  // pop_back and has to be waited for before the next connect.
  ASSERT_TRUE(testing::Eventually([&] { return hub_->ClientCount() == 3; }));
  auto again = connect(true);
  EXPECT_TRUE(again.has_value()) << again.error().Text();
}

// An empty list means that no foreign origin is allowed. It is neither read as "allow all" nor
// treated as a bad setting, and requests without an Origin still pass.
TEST_F(ServersTest, EmptyOriginListAdmitsNoForeignOriginAndStillStarts) {
  ServerSettings s = Settings();
  s.Origins.clear();
  StartServers(s);
  auto foreign = testing::HttpDo(Port("HTTP"), "GET", "/api/v1/profile/x", {{"Origin", "https://app.tessaro.example"}});
  ASSERT_TRUE(foreign.has_value());
  EXPECT_EQ(foreign->status, 403);
  auto plain = testing::HttpDo(Port("HTTP"), "GET", "/api/v1/profile/x");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->status, 200);
}

// Only X-Request-Origin goes on to the handler's context here. Its name arrives in canonical
// spelling whatever the client wrote, an empty value is dropped, and so is a header that the
// client lists in Connection, since such a header is meant for one hop only.
TEST_F(ServersTest, PropagatedHeaderReachesTheHandlersCtxAndCookieDoesNot) {
  StartServers();
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{{"X-Request-Origin", "CLI"}, {"Cookie", "session=secret"}, {"X-Other", "1"}},
            R"({"X-Request-Origin":"CLI"})"},
           {{{"x-request-origin", "lower"}}, R"({"X-Request-Origin":"lower"})"},
           {{{"X-Request-Origin", ""}}, "{}"},
           {{{"X-Request-Origin", "CLI"}, {"Connection", "X-Request-Origin"}}, "{}"},  // named as hop-by-hop
           {{}, "{}"},
       }) {
    for (bool tls : {false, true}) {
      auto reply = testing::HttpDo(Port(tls ? "HTTPS" : "HTTP"), "GET", "/api/v1/headers", c.headers,
                                   tls ? Tls() : testing::ClientOptions{});
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->body, c.want);
    }
  }
}

// Shuts down with one connection of each awkward kind open: a running request, an idle kept-alive
// one and an upgraded one. The first two must end, while the upgraded one belongs to the hub and
// lives on.
TEST_F(ServersTest, ShutdownEndsAllFourServersWithinTheirGrace) {
  ServerSettings s = Settings();
  s.ShutdownGrace = 300ms;
  StartServers(s);
  // Taken before the shutdown, because they are needed again after it to show that nobody listens
  // there any more.
  std::array<uint16_t, 4> ports = {Port("HTTP"), Port("HTTPS"), Port("WS"), Port("WSS")};

  // A request that runs until its Ctx ends, an idle kept-alive connection
  // and a WebSocket client of the hub.
  std::thread busy([&] { (void)testing::HttpDo(ports[0], "GET", "/api/v1/until-canceled"); });
  ASSERT_TRUE(gate_.Wait([&] { return gate_.inside == 1; }));
  auto idle = testing::HttpClient::Connect(ports[1], Tls());
  ASSERT_TRUE(idle.has_value());
  // A finished exchange leaves the connection open and idle, which is the state to be tested.
  ASSERT_TRUE(idle->Do("GET", "/api/v1/profile/x").has_value());
  auto ws = testing::WsClient::Connect(ports[3], "/ws/data", "", Tls());
  ASSERT_TRUE(ws.has_value()) << ws.error().Text();
  ASSERT_TRUE(testing::Eventually([&] { return hub_->ClientCount() == 1; }));

  LogCatcher logs;
  auto start = std::chrono::steady_clock::now();
  servers_->Shutdown(Background());
  auto took = std::chrono::steady_clock::now() - start;
  // Allows each of the four servers a full grace in turn plus 3 seconds of slack, 4.2 seconds in
  // all. That is less than the handler's own 10-second wait, so a shutdown that merely outlasts
  // the handler fails here.
  EXPECT_LT(took, 4 * 300ms + 3s);
  busy.join();
  // The join covers only the client's thread. The handler may still be running on the server side,
  // and canceled_ is settled only once finished is counted.
  ASSERT_TRUE(gate_.Wait([&] { return gate_.finished == 1; }));
  EXPECT_TRUE(canceled_) << "the running request's Ctx ends when its grace is over";
  EXPECT_TRUE(idle->WaitClosed().has_value());
  EXPECT_EQ(logs.Count("stop server with address: 127.0.0.1:"), 4u);

  for (uint16_t port : ports) {
    testing::ClientOptions quick;
    quick.timeout = 2s;
    auto refused = testing::HttpClient::Connect(port, quick);
    EXPECT_FALSE(refused.has_value()) << port;
  }
  // The hub keeps its connections.
  hub_->Send([] { return wsConnection::Produced{R"({"Profiles":[]})"}; });
  auto pushed = ws->Read();
  ASSERT_TRUE(pushed.has_value()) << pushed.error().Text();
  // The hub ends the message with a newline that the producer did not write.
  EXPECT_EQ(*pushed, "{\"Profiles\":[]}\n");
}

// Start reports the listener that failed but leaves the other three running, so a caller that gets
// an error from it still has to call Shutdown.
TEST_F(ServersTest, ListenerThatCannotListenDoesNotStopTheOthers) {
  StartServers();
  ServerSettings s = Settings();
  // Port 0 lets the system choose a free port, so only the WS entry can collide.
  s.ListenPorts = std::array<uint16_t, 4>{0, 0, Port("WS"), 0};  // taken by the first servers
  auto second = NewLocalServers(s, nullptr, wsConnection::NewHub());
  auto started = second->Start();
  ASSERT_FALSE(started.has_value());
  std::string text = started.error().Text();
  EXPECT_NE(text.find("can't use WS server: listen tcp 127.0.0.1:"), std::string::npos) << text;
  EXPECT_NE(text.find("address already in use"), std::string::npos) << text;
  // A listener that is not running reports port 0.
  EXPECT_EQ(second->Port("WS"), 0);
  for (std::string_view name : {"HTTP", "HTTPS", "WSS"}) EXPECT_NE(second->Port(name), 0) << name;
  // The path belongs to the WebSocket listeners, so the main router does not know it.
  auto reply = testing::HttpDo(second->Port("HTTPS"), "GET", "/ws/", {}, Tls());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 404);  // the main router, with no routes mounted
  // A second Start does nothing and succeeds.
  EXPECT_TRUE(second->Start().has_value());
  second->Shutdown(Background());
}

// The CPU time of this process's threads of one name, read from /proc
// through descriptors opened up front, so that it can be read at the
// descriptor limit.
class ThreadsCpu {
 public:
  // Fixes the set of threads now: one that starts later is not counted, and one that ends later
  // reads as empty and adds nothing.
  explicit ThreadsCpu(std::string_view name) : stats_(Named(name)) {}
  // Opens descriptors of its own, so unlike Used() it is of no use once the limit is reached.
  static size_t Count(std::string_view name) { return Named(name).size(); }
  std::chrono::milliseconds Used() const {
    long ticks = 0;
    for (const common::Fd& fd : stats_) {
      // After the name: fields 3 to 13, then utime and stime.
      std::string stat = Read(fd);
      // The name may itself hold spaces or ')', so the fields are counted from the last ')'. "42
      // (http-accept) S 1" leaves "S 1". For an empty read, npos + 2 wraps round to 1 and min
      // brings it down to 0, which keeps substr in range.
      std::string_view rest = std::string_view(stat).substr(std::min(stat.rfind(')') + 2, stat.size()));
      for (int field = 3; field <= 15; ++field) {
        size_t end = std::min(rest.find(' '), rest.size());
        long value = 0;
        // Earlier fields are skipped without parsing, as field 3 is a letter. When a number cannot
        // be read, value stays 0.
        if (field >= 14) std::from_chars(rest.data(), rest.data() + end, value);
        ticks += value;
        rest.remove_prefix(std::min(end + 1, rest.size()));
      }
    }
    // Clock ticks to milliseconds: at 100 ticks a second, 3 ticks give 30 ms, so the reading moves
    // in steps of 10 ms.
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
  }

 private:
  // The stat files of the threads named name.
  static std::vector<common::Fd> Named(std::string_view name) {
    std::vector<common::Fd> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      common::Fd fd(::open((task.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC));
      // A thread can end between the listing and the open. The read is then empty, no parenthesis
      // is found and the thread is passed over.
      std::string stat = Read(fd);
      size_t open = stat.find('('), close = stat.rfind(')');
      if (open != std::string::npos && close != std::string::npos &&
          std::string_view(stat).substr(open + 1, close - open - 1) == name) {
        found.push_back(std::move(fd));
      }
    }
    return found;
  }
  static std::string Read(const common::Fd& fd) {
    char buf[1024];
    // pread at offset 0 leaves the file position alone, so the same descriptor gives fresh figures
    // at each call. A bad descriptor or a failed read gives an empty string.
    ssize_t n = fd ? ::pread(fd.Get(), buf, sizeof buf, 0) : -1;
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  std::vector<common::Fd> stats_;
};

// Runs in a child: at the descriptor limit the accept threads back off
// instead of spinning, and serve again once descriptors are free.
void AcceptAtTheDescriptorLimit() {
  LogCatcher logs;
  ServerSettings s = Settings();
  // Leaves two listeners, HTTP and WS, and so the two accept threads waited for below.
  s.DisableHTTPS = true;
  s.ReadHeaderTimeout = 60s;  // accepted peers keep their descriptors
  auto servers = NewLocalServers(
      s, [](Router& main) { main.GET("/x", [](Exchange& ex) { ex.String(200, "ok"); }); }, wsConnection::NewHub());
  CHILD_CHECK(servers->Start().has_value(), "start");
  const uint16_t port = servers->Port("HTTP");
  // A GET on a plain socket, so that a connection the servers drop at the
  // limit costs nothing but a retry.
  auto served = [port] {
    common::Fd c = testfixture::TcpSocket(port);
    const std::string request = Sprintf("GET /x HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n", port);
    // A failed or short send counts as not served, and the caller tries again with a new socket.
    if (!c || ::send(c.Get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      return false;
    }
    pollfd p{c.Get(), POLLIN, 0};
    char head[16] = {};
    // MSG_WAITALL gathers up to 15 bytes even when the head comes in pieces. The buffer has 16
    // zeroed bytes, so the text stays terminated.
    return ::poll(&p, 1, 5000) == 1 && ::recv(c.Get(), head, sizeof head - 1, MSG_WAITALL) > 12 &&
           std::string_view(head).starts_with("HTTP/1.1 200");
  };
  // Every road the servers take at the limit runs once before it (a peer
  // that goes first, the end of a connection's thread), so that the
  // sanitizers' own checks find what they need without a descriptor.
  auto warm = testing::HttpDo(port, "GET", "/x");
  CHILD_CHECK(warm && warm->status == 200, "no answer before the limit");
  // The thread of the warm-up request must be gone, or its descriptor could still be in use when
  // the limit is worked out.
  CHILD_CHECK(testing::Eventually([] { return ThreadsCpu::Count("http-HTTP") == 0; }, 10s), "connection thread");
  CHILD_CHECK(testing::Eventually([] { return ThreadsCpu::Count("http-accept") == 2; }, 10s), "accept threads");
  const ThreadsCpu accepting("http-accept");
  (void)accepting.Used();  // its own reading too

  // Room for a few descriptors below the limit; the clients' sockets lie
  // above it, so only the servers run out.
  std::vector<common::Fd> room;
  int limit = 0;
  for (int i = 0; i < 16; ++i) {
    room.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // New descriptors take the lowest free numbers. If these 16 end at 35, the limit becomes 36,
    // and clearing them later leaves 16 places under it.
    limit = std::max(limit, room.back().Get() + 1);
  }
  std::vector<common::Fd> clients;
  // Must come before room.clear(), or the clients would take the low numbers that are kept for the
  // servers.
  for (int i = 0; i < 200; ++i) clients.push_back(testfixture::TcpSocket());
  room.clear();
  rlimit lim{};
  CHILD_CHECK(::getrlimit(RLIMIT_NOFILE, &lim) == 0, "getrlimit");
  // Only the soft limit is lowered. Descriptors already open above it go on working; the limit
  // only stops new ones from getting such numbers.
  lim.rlim_cur = static_cast<rlim_t>(limit);
  CHILD_CHECK(::setrlimit(RLIMIT_NOFILE, &lim) == 0, "setrlimit");
  // The kernel completes the handshake for a queued connection, so connect succeeds although the
  // server has no descriptor left to accept it with.
  for (const common::Fd& c : clients) CHILD_CHECK(testfixture::ConnectLoopback(c, port), "connect");

  // The measured window: the HTTP accept thread is at the limit all along.
  const std::chrono::milliseconds before = accepting.Used();
  const auto start = std::chrono::steady_clock::now();
  Background().WaitFor(1500ms);
  const std::chrono::milliseconds used = accepting.Used() - before;
  const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // Less than a twentieth of the time: in a window of 1,500 ms both accept threads together must
  // stay under 75 ms. A loop that retried accept at once would use far more.
  CHILD_CHECK(used * 20 < window,
              Sprintf("the accept threads used %d ms of CPU in %d ms", used.count(), window.count()));
  // Repeated failures within one episode must give a single line, not one per retry.
  CHILD_CHECK(logs.Count("HTTP server: accept: too many open files; retrying with back-off") == 1,
              Sprintf("%d lines for one episode", logs.Count("HTTP server: accept: ")));

  // Once the clients go, the servers serve again.
  clients.clear();
  // The socket that served() opens needs a number under the lowered limit too, so the first tries
  // may fail until the servers have closed their side of the old connections.
  CHILD_CHECK(testing::Eventually(served, 10s), "no answer after the clients went");
  testing::ChildPass({});
}

TEST(Servers, AcceptAtTheDescriptorLimitBacksOffAndServesAgain) {
  // This style runs the test binary afresh for the child, so it does not inherit the threads of
  // earlier tests, and the lowered limit ends with it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(AcceptAtTheDescriptorLimit(), ::testing::ExitedWithCode(0), "");
}

// Asks for a WebSocket upgrade of "/ws/data" on fd, connected to port: the
// answer's status, 0 when none came.
int RawUpgrade(const common::Fd& fd, uint16_t port) {
  const std::string request = Sprintf(
      "GET /ws/data HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
      port);
  if (::send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
  std::string head;
  char buf[256];
  // Twelve characters, as in "HTTP/1.1 101", are enough to hold the status, which begins at offset
  // 9. The answer may come in pieces, so the loop reads until it has them.
  while (head.size() < 12) {
    pollfd p{fd.Get(), POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return 0;
    ssize_t n = ::recv(fd.Get(), buf, sizeof buf, 0);
    if (n <= 0) return 0;
    head.append(buf, static_cast<size_t>(n));
  }
  return head.starts_with("HTTP/1.1 ") ? std::atoi(head.c_str() + 9) : 0;
}

// n client sockets numbered from 1,100 up, above a limit of 1,024 set
// later, so that only the servers count against it.
std::vector<common::Fd> SocketsAboveTheLimit(int n) {
  std::vector<common::Fd> out;
  for (int i = 0; i < n; ++i) {
    common::Fd fd = testfixture::TcpSocket();
    // Copies the socket to the lowest free number from 1,100 on. The original closes at the end of
    // each round, so the low numbers stay free for the servers.
    out.emplace_back(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 1100));
    CHILD_CHECK(out.back().Valid(), "client socket");
  }
  return out;
}

// The servers of a child whose descriptor limit is now 1,024, soft and
// hard, as where the hard limit is a desktop session's.
std::shared_ptr<LocalServers> ServersAtAHardLimitOf1024() {
  // Lowering the hard limit cannot be undone without privileges, which is one more reason to do it
  // only in a child. It comes before the servers are made, so they run under it from the start.
  rlimit lim{1024, 1024};
  CHILD_CHECK(::setrlimit(RLIMIT_NOFILE, &lim) == 0, "setrlimit");
  ServerSettings s = Settings();
  s.ReadHeaderTimeout = 60s;  // silent peers keep their descriptors
  auto servers = NewLocalServers(
      s, [](Router& main) { main.GET("/x", [](Exchange& ex) { ex.String(200, "ok"); }); }, wsConnection::NewHub());
  CHILD_CHECK(servers->Start().has_value(), "start");
  return servers;
}

// A request on a fresh connection to each REST listener is answered, and
// the rest of the program can still open a quarter of the limit.
void RestAnswersAndTheRestKeepsItsDescriptors(const LocalServers& servers) {
  for (bool tls : {false, true}) {
    auto reply =
        testing::HttpDo(servers.Port(tls ? "HTTPS" : "HTTP"), "GET", "/x", {}, tls ? Tls() : testing::ClientOptions{});
    CHILD_CHECK(reply && reply->status == 200, Sprintf("REST over %s: %s", tls ? "HTTPS" : "HTTP",
                                                       reply ? std::to_string(reply->status) : reply.error().Text()));
  }
  // The files are all held until the function returns, so 256 of them, a quarter of 1,024, must be
  // open at one time beside whatever the servers hold.
  std::vector<common::Fd> files;
  for (int i = 0; i < 256; ++i) {
    files.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    CHILD_CHECK(files.back().Valid(), Sprintf("only %d descriptors left for the rest of the program", i));
  }
}

// Runs in a child whose descriptor limit is 1,024, soft and hard: 1,500
// WebSocket clients, and the REST side still answers.
void WebSocketClientsAtADesktopsDescriptorLimit() {
  CHILD_CHECK(common::RaiseDescriptorLimit().has_value(), "raise");
  std::vector<common::Fd> clients = SocketsAboveTheLimit(1500);
  auto servers = ServersAtAHardLimitOf1024();
  const uint16_t ws = servers->Port("WS");
  std::map<int, int> answers;  // status -> clients
  for (const common::Fd& c : clients) {
    CHILD_CHECK(testfixture::ConnectLoopback(c, ws), "connect");
    ++answers[RawUpgrade(c, ws)];
  }
  CHILD_CHECK(
      answers.size() == 2 && answers[101] + answers[503] == 1500,
      Sprintf("%d upgraded, %d refused, %d otherwise", answers[101], answers[503], 1500 - answers[101] - answers[503]));
  // Exactly the cap, which leaves the four listeners their places.
  const ServerPlaces places = PlacesFor(Settings(), 1024, 4);
  CHILD_CHECK(static_cast<size_t>(answers[101]) == places.webSocketClients,
              Sprintf("%d clients, not the cap of %d", answers[101], places.webSocketClients));
  CHILD_CHECK(
      4 * (places.connections + places.pendingConnections) + places.webSocketClients + 4 * kListenerOwnDescriptors <=
          1024 - 256,
      "the places leave the rest less than a quarter of the limit");
  RestAnswersAndTheRestKeepsItsDescriptors(*servers);
  testing::ChildPass({});
}

// The connections waiting in the accept queue of the loopback listener on
// port, from /proc/net/tcp; -1 when it is not found.
int AcceptBacklog(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  // The first line holds the column titles.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues;
    row >> slot >> local >> remote >> state >> queues;
    const size_t colon = local.find(':');
    if (state != "0A" || colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port)
      continue;
    return std::stoi(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return -1;
}

// Sends a GET of target on fd, connected to port, keeping the connection;
// true once the answer's head came.
bool KeptAliveGet(const common::Fd& fd, uint16_t port, std::string_view target) {
  const std::string request = Sprintf("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n", target, port);
  if (::send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return false;
  }
  pollfd p{fd.Get(), POLLIN, 0};
  char head[16] = {};
  return ::poll(&p, 1, 10000) == 1 && ::recv(fd.Get(), head, sizeof head - 1, 0) > 0 &&
         std::string_view(head).starts_with("HTTP/1.1 200");
}

// Runs in a child whose descriptor limit is 1,024, soft and hard: idle
// kept-alive connections and silent sockets on all four listeners beside
// WebSocket clients take no descriptor that the rest of the program needs.
void IdleConnectionsOnEveryListenerAtAHardLimitOf1024() {
  CHILD_CHECK(common::RaiseDescriptorLimit().has_value(), "raise");
  std::vector<common::Fd> upgrades = SocketsAboveTheLimit(400);
  std::vector<common::Fd> idle = SocketsAboveTheLimit(600);
  std::vector<common::Fd> silent = SocketsAboveTheLimit(400);
  auto servers = ServersAtAHardLimitOf1024();
  const uint16_t ws = servers->Port("WS");
  for (const common::Fd& c : upgrades) {
    CHILD_CHECK(testfixture::ConnectLoopback(c, ws), "connect");
    const int status = RawUpgrade(c, ws);
    // Both answers are fine here, because the test is about the descriptors left over and not
    // about how many clients get in.
    CHILD_CHECK(status == 101 || status == 503, Sprintf("upgrade answered %d", status));
  }
  // Each answered once, then idle: the REST listener and the WebSocket
  // one's test page.
  for (size_t i = 0; i < idle.size(); ++i) {
    const bool rest = i % 2 == 0;
    const uint16_t port = servers->Port(rest ? "HTTP" : "WS");
    CHILD_CHECK(testfixture::ConnectLoopback(idle[i], port), "connect");
    CHILD_CHECK(KeptAliveGet(idle[i], port, rest ? "/x" : "/ws/"), Sprintf("idle connection %d not answered", i));
  }
  // Sockets that never send a byte, a hundred a listener.
  const char* names[] = {"HTTP", "HTTPS", "WS", "WSS"};
  for (size_t i = 0; i < silent.size(); ++i) {
    CHILD_CHECK(testfixture::ConnectLoopback(silent[i], servers->Port(names[i % 4])), "connect");
  }
  // Once the listeners have taken them all (a listener out of descriptors
  // does not).
  (void)testing::Eventually(
      [&] {
        for (const char* name : names) {
          // An accept queue that is not empty, or a row that is not found (-1), means wait on. The
          // outcome is ignored on purpose: the check after it decides, even when a queue does not
          // drain in time.
          if (AcceptBacklog(servers->Port(name)) != 0) return false;
        }
        return true;
      },
      5s);
  RestAnswersAndTheRestKeepsItsDescriptors(*servers);
  testing::ChildPass({});
}

TEST(Servers, IdleConnectionsOnEveryListenerLeaveDescriptorsForTheRestAtAHardLimitOf1024) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  // The child can raise its soft limit only as far as the hard one, and its client sockets have
  // numbers well above 1,024. Where that is impossible the test is skipped, not failed.
  if (lim.rlim_max < 4096) GTEST_SKIP() << "needs a hard descriptor limit of 4,096";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(IdleConnectionsOnEveryListenerAtAHardLimitOf1024(), ::testing::ExitedWithCode(0), "");
}

TEST(Servers, WebSocketClientsLeaveDescriptorsForTheRestAtADesktopsLimit) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max < 4096) GTEST_SKIP() << "needs a hard descriptor limit of 4,096";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(WebSocketClientsAtADesktopsDescriptorLimit(), ::testing::ExitedWithCode(0), "");
}

// Each case changes one part of good settings. The returned error stays general for certificate
// trouble and the detail goes to the log; a bad origin is named in the error itself.
TEST(Servers, StartFailures) {
  struct Case {
    std::string name;
    std::function<void(ServerSettings&)> change;
    std::string wantError, wantLog;
  };
  for (const Case& c : std::vector<Case>{
           {"key of another certificate",
            [](ServerSettings& s) {
              // The certificate stays as it was and only the key is replaced, so each is valid
              // alone but they do not match.
              auto other = testing::MakeSelfSignedCert({"localhost"}, {"127.0.0.1"});
              s.KeyText = json::Base64Encode(other->key_pem);
            },
            "can't start server", "can't get ssl: tls: private key does not match public key"},
           {"certificate text that is not base64", [](ServerSettings& s) { s.CertText = "not base64!"; },
            "can't start server", "can't get ssl: illegal base64 data"},
           {"no certificate", [](ServerSettings& s) { s.CertText = s.KeyText = ""; }, "can't start server",
            "can't get ssl: tls: failed to find any PEM data in certificate input"},
           {"origin without a scheme", [](ServerSettings& s) { s.Origins = {"app.tessaro.example"}; },
            "bad origin: origins must contain '*' or include http:// or https://", ""},
       }) {
    LogCatcher logs;
    ServerSettings s = Settings();
    c.change(s);
    auto servers = NewLocalServers(s, nullptr, wsConnection::NewHub());
    auto started = servers->Start();
    ASSERT_FALSE(started.has_value()) << c.name;
    EXPECT_NE(started.error().Text().find(c.wantError), std::string::npos) << c.name << ": " << started.error().Text();
    if (!c.wantLog.empty()) {
      EXPECT_EQ(logs.Count(c.wantLog), 1u) << c.name;
    }
    // Bad settings stop all four listeners, even the plain ones that need no certificate. This
    // differs from a port in use, where the others still run.
    for (std::string_view name : {"HTTP", "HTTPS", "WS", "WSS"}) EXPECT_EQ(servers->Port(name), 0) << c.name;
    for (const std::string& line : logs.Lines()) {
      // An empty text would be found in any line, so the case without a key has nothing to look
      // for.
      if (s.KeyText.empty()) break;
      EXPECT_EQ(line.find(s.KeyText.substr(0, 40)), std::string::npos) << "the key reached a log line";
    }
  }
}

TEST(Servers, DisableHttpsStartsOnlyThePlainListeners) {
  LogCatcher logs;
  ServerSettings s = Settings();
  s.DisableHTTPS = true;
  // Without a certificate Start would fail if HTTPS were on, so its success shows that the texts
  // are not needed when HTTPS is off.
  s.CertText = s.KeyText = "";
  auto servers = NewLocalServers(s, nullptr, wsConnection::NewHub());
  ASSERT_TRUE(servers->Start().has_value());
  EXPECT_EQ(logs.Count("HTTPS/WSS startup skipped: DisableHTTPS=true"), 1u);
  EXPECT_NE(servers->Port("HTTP"), 0);
  EXPECT_NE(servers->Port("WS"), 0);
  EXPECT_EQ(servers->Port("HTTPS"), 0);
  EXPECT_EQ(servers->Port("WSS"), 0);
  servers->Shutdown(Background());
  // One line for each of the two servers that were not started; Shutdown passes over them without
  // failing.
  EXPECT_EQ(logs.Count("server is nil, nothing to shutdown"), 2u);
}

// The good certificate comes first and is the one used. The block after it cannot be parsed, which
// gives one log line and does not stop the start.
TEST(Servers, ChainWithAnUnreadableSecondCertificateStillStarts) {
  LogCatcher logs;
  ServerSettings s = Settings();
  std::string broken = "-----BEGIN CERTIFICATE-----\nTm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
  s.CertText = json::Base64Encode(testfixture::Cert().cert_pem + broken);
  auto servers = NewLocalServers(s, nullptr, wsConnection::NewHub());
  ASSERT_TRUE(servers->Start().has_value());
  EXPECT_EQ(logs.Count("Error parsing certificate: "), 1u);
  EXPECT_EQ(logs.Count("certificate issued at: "), 1u);
  EXPECT_EQ(logs.Count("certificate expired at: "), 1u);
  // No routes are mounted, so a 404 is the expected answer; that any answer comes shows that the
  // TLS handshake worked.
  auto reply = testing::HttpDo(servers->Port("HTTPS"), "GET", "/x", {}, Tls());
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->status, 404);
  servers->Shutdown(Background());
}

// The client trusts just the certificate read from the files, so the handshake succeeds only if
// the servers present that pair. The files hold base64 text, hence the decoding first.
TEST(Servers, DevelopmentBuildWithoutTextsUsesTheKeyPairMadeAtBuildTime) {
  auto pair = ReadTLSKeyPairFiles();
  ASSERT_TRUE(pair.has_value()) << pair.error().Text();
  auto certPem = json::Base64Decode(pair->certPEM);
  ASSERT_TRUE(certPem.has_value());
  LogCatcher logs;
  ServerSettings s = Settings();
  s.Version = "development";
  s.CertText = s.KeyText = "";
  auto servers = NewLocalServers(s, nullptr, wsConnection::NewHub());
  ASSERT_TRUE(servers->Start().has_value());
  testing::ClientOptions tls;
  tls.tls = true;
  tls.caPem = *certPem;  // made for localhost and 127.0.0.1
  auto reply = testing::HttpDo(servers->Port("HTTPS"), "GET", "/x", {}, tls);
  ASSERT_TRUE(reply.has_value()) << reply.error().Text();
  EXPECT_EQ(reply->status, 404);
  servers->Shutdown(Background());
}

// A setting from 1 to 60000 is the first of four consecutive ports. Anything outside, such as 0,
// -1 or 60001, falls back to 45000 and the three after it and is not clamped to the nearest valid
// value.
TEST(Servers, ListenPortsFromThePortSetting) {
  using Ports = std::array<uint16_t, 4>;
  EXPECT_EQ(ListenPortsFor(0), (Ports{45000, 45001, 45002, 45003}));
  EXPECT_EQ(ListenPortsFor(-1), (Ports{45000, 45001, 45002, 45003}));
  EXPECT_EQ(ListenPortsFor(60001), (Ports{45000, 45001, 45002, 45003}));
  EXPECT_EQ(ListenPortsFor(1), (Ports{1, 2, 3, 4}));
  EXPECT_EQ(ListenPortsFor(60000), (Ports{60000, 60001, 60002, 60003}));
}

// Only the token's value is masked in the query, so "page=2" stays readable. The three secrets all
// contain "SECRET", so one search per line finds any of them.
TEST_F(ServersTest, RequestLogMasksCredentialsAndTokenQueries) {
  StartServers();
  LogCatcher logs;
  auto reply = testing::HttpDo(Port("HTTP"), "GET", "/api/v1/profile/x?access_token=tok-SECRET&page=2",
                               {{"Authorization", "Bearer bearer-SECRET"}, {"X-Profile-Authentication", "p-SECRET"}});
  ASSERT_TRUE(reply.has_value());
  // The line may be written after the client already has its reply, so it is waited for. It also
  // makes sure that the loop below meets at least one request line.
  ASSERT_TRUE(logs.WaitFor("request GET /api/v1/profile/x?access_token=***&page=2: timestamp - "));
  for (const std::string& line : logs.Lines()) {
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    if (line.starts_with("request GET")) {
      EXPECT_NE(line.find("status - 200, headers - map["), std::string::npos) << line;
      EXPECT_NE(line.find("Authorization:[***]"), std::string::npos) << line;
      EXPECT_NE(line.find("X-Profile-Authentication:[***]"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace tessaro::launcher::rest
