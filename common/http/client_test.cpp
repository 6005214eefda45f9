#include "common/http/client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <mutex>
#include <thread>

#include "common/format.h"
#include "testing/fake_cloud/fake_cloud.h"

namespace tessaro::common::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::RecordedRequest;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = cloud.Start();
    ASSERT_TRUE(started) << started.error().Text();
  }

  std::shared_ptr<HttpRequestDoer> Client(ClientOptions opts = {}) {
    auto c = NewHttpClient(opts);
    EXPECT_TRUE(c) << c.error().Text();
    return c ? *c : nullptr;
  }

  std::string Host() const { return Sprintf("127.0.0.1:%d", cloud.Port()); }

  FakeCloud cloud;
};

TEST_F(HttpClientTest, SendsBodyOnEveryMethod) {
  cloud.On("*", "/items/{id}").Handle([](const RecordedRequest& r) {
    return testing::Json(200, Sprintf(R"({"method":%q,"body":%q})", r.method, r.body));
  });
  auto doer = Client();
  const std::string body = R"({"ids":["a","b"]})";
  for (std::string method : {"GET", "DELETE", "POST", "PUT", "PATCH", "OPTIONS"}) {
    SCOPED_TRACE(method);
    cloud.ClearRequests();
    auto resp = doer->Do(Background(), {.method = method,
                                        .url = cloud.URL() + "/items/7",
                                        .headers = {{"Content-Type", "application/json"}},
                                        .body = body});
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, Sprintf(R"({"method":%q,"body":%q})", method, body));
    auto got = cloud.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Head(), Sprintf("%s /items/7 HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n"
                                     "Content-Length: %d\r\n\r\n",
                                     method, Host(), body.size()));
    EXPECT_EQ(got[0].body, body);
  }
}

// The request head on the wire is the request line, Host, the caller's
// headers in order and the body's framing; nothing else.
TEST_F(HttpClientTest, SendsExactlyTheCallersHeaders) {
  cloud.On("*", "/*").Reply(testing::Status(204));
  auto doer = Client();
  const std::string big(2 * 1024 * 1024, 'x');
  struct Case {
    std::string name;
    Request req;
    std::string wantFields;  // after the Host line
  } cases[] = {
      {"get without headers", {.method = "GET", .url = cloud.URL() + "/a"}, ""},
      {"repeated names and an empty value",
       {.method = "GET",
        .url = cloud.URL() + "/a?q=1&r=%2F",
        .headers = {{"X-Trace", "1"}, {"x-trace", "2"}, {"X-Empty", ""}, {"Authorization", "Bearer t"}}},
       "X-Trace: 1\r\nx-trace: 2\r\nX-Empty:\r\nAuthorization: Bearer t\r\n"},
      {"empty post", {.method = "POST", .url = cloud.URL() + "/a"}, "Content-Length: 0\r\n"},
      {"empty put with an empty body",
       {.method = "PUT", .url = cloud.URL() + "/a", .body = ""},
       "Content-Length: 0\r\n"},
      {"delete without body", {.method = "DELETE", .url = cloud.URL() + "/a"}, ""},
      {"large post without Expect",
       {.method = "POST", .url = cloud.URL() + "/a", .body = big},
       Sprintf("Content-Length: %d\r\n", big.size())},
      {"caller's own Accept and Content-Type",
       {.method = "POST",
        .url = cloud.URL() + "/a",
        .headers = {{"Accept", "application/json"}, {"Content-Type", "text/plain"}},
        .body = "hi"},
       "Accept: application/json\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"},
      {"matching Content-Length kept in place",
       {.method = "PUT",
        .url = cloud.URL() + "/a",
        .headers = {{"Content-Length", "2"}, {"X-After", "y"}},
        .body = "hi"},
       "Content-Length: 2\r\nX-After: y\r\n"},
      {"head", {.method = "HEAD", .url = cloud.URL() + "/a"}, ""},
      {"put from a source",
       {.method = "PUT", .url = cloud.URL() + "/a", .bodySource = BodyFromView("streamed")},
       "Content-Length: 8\r\n"},
  };
  // Forwards and backwards, so that each kind of request follows others on
  // the same reused handle.
  std::vector<const Case*> order;
  for (const auto& c : cases) order.push_back(&c);
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) order.push_back(&*it);
  for (const Case* cp : order) {
    const Case& c = *cp;
    SCOPED_TRACE(c.name);
    if (c.req.bodySource) {
      ASSERT_TRUE(c.req.bodySource->rewind());
    }
    cloud.ClearRequests();
    auto resp = doer->Do(Background(), c.req);
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->status, 204);
    auto got = cloud.Requests();
    ASSERT_EQ(got.size(), 1u);
    std::string target = c.req.url.substr(cloud.URL().size());
    EXPECT_EQ(got[0].Head(),
              c.req.method + " " + target + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + c.wantFields + "\r\n");
    EXPECT_EQ(got[0].body, c.req.bodySource ? "streamed" : c.req.body.value_or(""));
  }
}

TEST_F(HttpClientTest, RefusesBadRequestsAndSendsNothing) {
  auto doer = Client();
  const std::string url = cloud.URL() + "/a";
  struct Case {
    std::string name;
    Request req;
    Error want;
  } cases[] = {
      {"CR in a value", {.url = url, .headers = {{"X-A", "a\rb"}}}, ErrInvalidHeader},
      {"LF in a value", {.url = url, .headers = {{"X-A", "a\nInjected: 1"}}}, ErrInvalidHeader},
      {"NUL in a value", {.url = url, .headers = {{"X-A", std::string("a\0b", 3)}}}, ErrInvalidHeader},
      {"colon in a name", {.url = url, .headers = {{"X-A: b", "c"}}}, ErrInvalidHeader},
      {"empty name", {.url = url, .headers = {{"", "c"}}}, ErrInvalidHeader},
      {"transfer encoding",
       {.method = "POST", .url = url, .headers = {{"Transfer-Encoding", "chunked"}}, .body = "x"},
       ErrInvalidHeader},
      {"wrong Content-Length",
       {.method = "POST", .url = url, .headers = {{"Content-Length", "5"}}, .body = "x"},
       ErrInvalidHeader},
      {"bad method", {.method = "GE T", .url = url}, ErrInvalidRequest},
      {"other scheme", {.url = "ftp://127.0.0.1/x"}, ErrInvalidRequest},
      {"no host", {.url = "http:///x"}, ErrInvalidRequest},
      {"not a URL", {.url = "http://127.0.0.1/a b"}, ErrInvalidRequest},
      {"head with a body", {.method = "HEAD", .url = url, .body = "x"}, ErrInvalidRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resp = doer->Do(Background(), c.req);
    ASSERT_FALSE(resp);
    EXPECT_TRUE(Is(resp.error(), c.want)) << resp.error().Text();
  }
  // The header's value never shows in the error.
  auto resp = doer->Do(Background(), {.url = url, .headers = {{"Authorization", "Bearer secret\r\n"}}});
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Text().find("secret"), std::string::npos) << resp.error().Text();
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

TEST_F(HttpClientTest, RedirectsAreRepliesUnlessFollowingIsAsked) {
  cloud.On("GET", "/old").Reply(testing::Redirect(302, "/new"));
  cloud.On("GET", "/new").Reply(testing::Text(200, "moved here"));

  auto resp = Client()->Do(Background(), {.url = cloud.URL() + "/old", .headers = {{"Authorization", "Bearer t"}}});
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->status, 302);
  EXPECT_EQ(resp->statusText, "302 Found");
  EXPECT_EQ(resp->HeaderValue("location"), "/new");
  EXPECT_EQ(cloud.Requests("GET", "/new").size(), 0u);

  auto followed = Client({.followRedirects = true})->Do(Background(), {.url = cloud.URL() + "/old"});
  ASSERT_TRUE(followed) << followed.error().Text();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "moved here");
  EXPECT_EQ(followed->HeaderValue("Location"), "");

  // Never to another scheme.
  cloud.On("GET", "/away").Reply(testing::Redirect(302, "file:///etc/passwd"));
  auto away = Client({.followRedirects = true})->Do(Background(), {.url = cloud.URL() + "/away"});
  EXPECT_FALSE(away);
}

TEST_F(HttpClientTest, TimeLimitsEndTransfers) {
  cloud.On("GET", "/stall").Reply(testing::Stall());
  testing::Answer trickle = testing::Text(200, std::string(1000, 'x'));
  trickle.stallAfter = 10;
  cloud.On("GET", "/trickle").Reply(trickle);

  struct Case {
    std::string name;
    std::string path;
    ClientOptions opts;
    std::chrono::milliseconds ctxTimeout;
    TransportKind want;
  } cases[] = {
      {"ctx deadline", "/stall", {}, 200ms, TransportKind::kDeadline},
      {"client timeout", "/stall", {.timeout = 200ms}, 0ms, TransportKind::kTimeout},
      {"stall mid-body", "/trickle", {.stallTimeout = 200ms}, 0ms, TransportKind::kStalled},
      {"ctx deadline mid-body", "/trickle", {.timeout = 5s}, 200ms, TransportKind::kDeadline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doer = Client(c.opts);
    // Read before the time-out is set, so the time measured is never less
    // than the limit that passed.
    const auto start = std::chrono::steady_clock::now();
    Ctx ctx = Background();
    CancelFunc cancel = [] {};
    if (c.ctxTimeout.count() > 0) std::tie(ctx, cancel) = WithTimeout(Background(), c.ctxTimeout);
    auto resp = doer->Do(ctx, {.url = cloud.URL() + c.path + "?X-Signature=s3cr3t"});
    const auto took = std::chrono::steady_clock::now() - start;
    cancel();
    ASSERT_FALSE(resp);
    auto te = AsTransportError(resp.error());
    ASSERT_TRUE(te) << resp.error().Text();
    EXPECT_EQ(te->Kind(), c.want) << resp.error().Text();
    EXPECT_TRUE(te->Timeout());
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 4s) << "a limit ends the transfer, even on a loaded machine";
    EXPECT_EQ(resp.error().Text().find("s3cr3t"), std::string::npos) << resp.error().Text();
    EXPECT_EQ(Is(resp.error(), DeadlineExceeded), c.want == TransportKind::kDeadline);
    // The server sees the client leave.
    EXPECT_TRUE(cloud.WaitIdle(2s));
  }
}

TEST_F(HttpClientTest, CancellationEndsATransferAtOnce) {
  cloud.On("GET", "/stall").Reply(testing::Stall());
  auto doer = Client();
  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller([&, cancel = cancel] {
    cloud.WaitForRequests(1, 5s);
    cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto resp = doer->Do(ctx, {.url = cloud.URL() + "/stall"});
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(resp);
  EXPECT_TRUE(Is(resp.error(), Canceled)) << resp.error().Text();
  EXPECT_EQ(resp.error().Text(), Sprintf("Get %q: context canceled", cloud.URL() + "/stall"));
  EXPECT_LT(took, 1s);

  // A Ctx that has already ended sends nothing.
  cloud.ClearRequests();
  auto again = doer->Do(ctx, {.url = cloud.URL() + "/stall"});
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), Canceled));
  EXPECT_TRUE(cloud.WaitIdle(2s));
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

TEST_F(HttpClientTest, TlsTrustsOnlyTheGivenCa) {
  cloud.On("GET", "/secure").Reply(testing::Text(200, "over tls"));
  const std::string url = cloud.HttpsURL() + "/secure";

  auto trusted = Client({.extraCaPem = cloud.CertificatePEM()});
  for (const std::string& u : {url, Sprintf("https://localhost:%d/secure", cloud.HttpsPort())}) {
    auto resp = trusted->Do(Background(), {.url = u});
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->body, "over tls");
  }
  ASSERT_FALSE(cloud.Requests().empty());
  EXPECT_TRUE(cloud.Requests().back().tls);

  auto untrusted = Client()->Do(Background(), {.url = url});
  ASSERT_FALSE(untrusted);
  auto certErr = AsTransportError(untrusted.error());
  ASSERT_TRUE(certErr) << untrusted.error().Text();
  EXPECT_EQ(certErr->Kind(), TransportKind::kTlsCertificate) << untrusted.error().Text();
  EXPECT_EQ(untrusted.error().Text().find("TLS handshake"), std::string::npos);

  // TLS spoken to a plain HTTP port fails in the handshake.
  auto plain = trusted->Do(Background(), {.url = Sprintf("https://127.0.0.1:%d/secure", cloud.Port())});
  ASSERT_FALSE(plain);
  auto hsErr = AsTransportError(plain.error());
  ASSERT_TRUE(hsErr) << plain.error().Text();
  EXPECT_EQ(hsErr->Kind(), TransportKind::kTlsHandshake) << plain.error().Text();
  EXPECT_NE(plain.error().Text().find("TLS handshake"), std::string::npos) << plain.error().Text();

  EXPECT_FALSE(NewHttpClient({.extraCaPem = "not a certificate"}));
}

TEST_F(HttpClientTest, SilentTlsPeerIsAHandshakeTimeout) {
  // The kernel completes the TCP handshake; nobody ever answers the TLS one.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  auto resp = Client({.connectTimeout = 200ms})
                  ->Do(Background(), {.url = Sprintf("https://127.0.0.1:%d/x", silent.local_endpoint().port())});
  ASSERT_FALSE(resp);
  auto te = AsTransportError(resp.error());
  ASSERT_TRUE(te) << resp.error().Text();
  EXPECT_EQ(te->Kind(), TransportKind::kTlsHandshake) << resp.error().Text();
  EXPECT_TRUE(te->Timeout());
  EXPECT_NE(resp.error().Text().find("TLS handshake"), std::string::npos) << resp.error().Text();
}

TEST_F(HttpClientTest, ReusesConnections) {
  cloud.On("GET", "/r").Reply(testing::Text(200, "ok"));
  auto doer = Client();
  for (int i = 0; i < 5; ++i) {
    auto resp = doer->Do(Background(), {.url = cloud.URL() + "/r"});
    ASSERT_TRUE(resp) << resp.error().Text();
  }
  auto got = cloud.Requests();
  ASSERT_EQ(got.size(), 5u);
  for (const auto& r : got) EXPECT_EQ(r.connection, got[0].connection);
  EXPECT_EQ(cloud.Connections(), 1u);
}

TEST_F(HttpClientTest, SafeUnderConcurrentUse) {
  cloud.On("POST", "/echo/{n}").Handle([](const RecordedRequest& r) {
    return testing::Text(200, r.params.at("n") + ":" + r.body + ":" + *r.Header("X-N"));
  });
  auto doer = Client();
  constexpr int kThreads = 16, kEach = 20;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string n = Sprintf("%d-%d", t, i);
        auto resp = doer->Do(
            Background(),
            {.method = "POST", .url = cloud.URL() + "/echo/" + n, .headers = {{"X-N", n}}, .body = "body" + n});
        if (resp && resp->status == 200 && resp->body == n + ":body" + n + ":" + n) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kEach);
  // Idle connections were reused rather than opened per request.
  EXPECT_LE(cloud.Connections(), static_cast<size_t>(kThreads) * 2);
}

TEST_F(HttpClientTest, StreamsReplyBodiesToASink) {
  testing::Answer chunked = testing::Text(200, "0123456789abcdefghij");
  chunked.chunked = true;
  chunked.chunkSize = 3;
  chunked.Header("X-Kind", "chunks").Header("X-Kind", "again");
  cloud.On("GET", "/file").Reply(chunked);
  auto doer = Client();

  std::string got;
  int heads = 0;
  Progress last;
  ResponseSink sink{
      .onHead = [&](const Response& head) -> Result<void> {
        ++heads;
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(HeaderValues(head.headers, "x-kind"), (std::vector<std::string>{"chunks", "again"}));
        EXPECT_TRUE(got.empty());
        return {};
      },
      .write = [&](std::string_view chunk) -> Result<void> {
        got += chunk;
        return {};
      },
      .onProgress = [&](const Progress& p) { last = p; },
  };
  auto resp = doer->DoStream(Background(), {.url = cloud.URL() + "/file"}, sink);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "");
  EXPECT_EQ(got, "0123456789abcdefghij");
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(last.downloaded, 20u);

  // A failing sink ends the transfer with its error.
  const Error diskFull = NewError("disk full");
  auto failed = doer->DoStream(Background(), {.url = cloud.URL() + "/file"},
                               {.write = [&](std::string_view) -> Result<void> { return Fail(diskFull); }});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(Is(failed.error(), diskFull)) << failed.error().Text();
  EXPECT_EQ(AsTransportError(failed.error())->Kind(), TransportKind::kSink);

  // A capped client refuses a longer body.
  auto capped = Client({.maxBodyBytes = 10})->Do(Background(), {.url = cloud.URL() + "/file"});
  ASSERT_FALSE(capped);
  EXPECT_EQ(AsTransportError(capped.error())->Kind(), TransportKind::kBodyTooLarge) << capped.error().Text();
}

// The head reaches the sink as soon as it is read: a body that never
// starts, or one refused for its announced size, still shows its status.
TEST_F(HttpClientTest, HandsOverTheHeadWhenItIsRead) {
  testing::Answer silent = testing::Text(200, "never sent");
  silent.stallAfter = 0;
  silent.Header("X-Kind", "silent");
  cloud.On("GET", "/silent").Reply(silent);
  cloud.On("GET", "/huge")
      .Reply(testing::Answer{.raw = "HTTP/1.1 404 Not Found\r\nContent-Length: 5000000000\r\n\r\n"});
  cloud.On("GET", "/interim")
      .Reply(
          testing::Answer{.raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"});
  cloud.On("GET", "/old").Reply(testing::Redirect(302, "/new"));
  cloud.On("GET", "/new").Reply(testing::Text(200, "moved here"));
  struct Case {
    std::string name, path;
    ClientOptions opts;
    int status;                           // of the one head handed over
    std::optional<TransportKind> failed;  // nullopt: a whole reply
    std::string body;
  } cases[] = {
      {"a body that never starts", "/silent", {.timeout = 300ms}, 200, TransportKind::kTimeout, ""},
      {"a body announced beyond the cap", "/huge", {.maxBodyBytes = 1000}, 404, TransportKind::kBodyTooLarge, ""},
      {"after an interim head", "/interim", {}, 201, std::nullopt, "ok"},
      {"after a followed redirect", "/old", {.followRedirects = true}, 200, std::nullopt, "moved here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> heads;
    std::string got;
    ResponseSink sink{
        .onHead = [&](const Response& head) -> Result<void> {
          heads.push_back(head.status);
          EXPECT_TRUE(got.empty());
          if (c.path == "/silent") {
            EXPECT_EQ(HeaderValues(head.headers, "X-Kind"), std::vector<std::string>{"silent"});
          }
          return {};
        },
        .write = [&](std::string_view chunk) -> Result<void> {
          got += chunk;
          return {};
        },
    };
    auto resp = Client(c.opts)->DoStream(Background(), {.url = cloud.URL() + c.path}, sink);
    EXPECT_EQ(heads, std::vector<int>{c.status});
    EXPECT_EQ(got, c.body);
    if (c.failed) {
      ASSERT_FALSE(resp);
      ASSERT_TRUE(AsTransportError(resp.error())) << resp.error().Text();
      EXPECT_EQ(AsTransportError(resp.error())->Kind(), *c.failed) << resp.error().Text();
    } else {
      ASSERT_TRUE(resp) << resp.error().Text();
      EXPECT_EQ(resp->status, c.status);
    }
  }
  // A sink that refuses the head ends the transfer before the body.
  const Error refused = NewError("not this one");
  std::string got;
  auto resp = Client()->DoStream(Background(), {.url = cloud.URL() + "/new"},
                                 {.onHead = [&](const Response&) -> Result<void> { return Fail(refused); },
                                  .write = [&](std::string_view chunk) -> Result<void> {
                                    got += chunk;
                                    return {};
                                  }});
  ASSERT_FALSE(resp);
  EXPECT_TRUE(Is(resp.error(), refused)) << resp.error().Text();
  EXPECT_EQ(got, "");
}

TEST_F(HttpClientTest, UploadsFromABodySource) {
  cloud.On("PUT", "/up").Reply(testing::Status(200));
  auto doer = Client();
  const std::string data(100000, 'd');

  auto known = doer->Do(Background(), {.method = "PUT", .url = cloud.URL() + "/up", .bodySource = BodyFromView(data)});
  ASSERT_TRUE(known) << known.error().Text();

  BodySource unknown = BodyFromView(data);
  unknown.size.reset();
  auto chunked = doer->Do(Background(), {.method = "PUT", .url = cloud.URL() + "/up", .bodySource = unknown});
  ASSERT_TRUE(chunked) << chunked.error().Text();

  auto got = cloud.Requests("PUT", "/up");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].body, data);
  EXPECT_EQ(*got[0].Header("Content-Length"), std::to_string(data.size()));
  EXPECT_EQ(got[1].body, data);
  EXPECT_EQ(*got[1].Header("Transfer-Encoding"), "chunked");

  // A source that ends before its announced size fails instead of hanging.
  BodySource shortSource = BodyFromView("abc");
  shortSource.size = 10;
  auto cut = doer->Do(Background(), {.method = "PUT", .url = cloud.URL() + "/up", .bodySource = shortSource});
  ASSERT_FALSE(cut);
  EXPECT_EQ(AsTransportError(cut.error())->Kind(), TransportKind::kBodySource) << cut.error().Text();

  const Error broken = NewError("read failed");
  BodySource failing{.size = 10, .read = [&](std::span<char>) -> Result<size_t> { return Fail(broken); }};
  auto failed = doer->Do(Background(), {.method = "PUT", .url = cloud.URL() + "/up", .bodySource = failing});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(Is(failed.error(), broken)) << failed.error().Text();
}

TEST_F(HttpClientTest, ProxyCredentialsAreEncodedAndTheEnvironmentIgnored) {
  // The fake answers as an HTTP proxy would see the request: absolute target.
  FakeCloud proxy;
  ASSERT_TRUE(proxy.Start());
  proxy.On("*", "*").Reply(testing::Text(200, "via proxy"));
  const std::string target = cloud.URL() + "/direct";
  cloud.On("GET", "/direct").Reply(testing::Text(200, "direct"));

  auto via = Client(
      {.proxyMode = ProxyMode::kUrl, .proxyUrl = ProxyURL("http", "127.0.0.1", proxy.Port(), "us er@x", "p:ss/w%rd")});
  auto resp = via->Do(Background(), {.url = target});
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "via proxy");
  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, target);
  ASSERT_TRUE(seen[0].Header("Proxy-Authorization"));
  // base64("us er@x:p:ss/w%rd")
  EXPECT_EQ(*seen[0].Header("Proxy-Authorization"), "Basic dXMgZXJAeDpwOnNzL3clcmQ=");

  ASSERT_EQ(setenv("http_proxy", proxy.URL().c_str(), 1), 0);
  auto direct = Client()->Do(Background(), {.url = target});
  auto fromEnv = Client({.proxyMode = ProxyMode::kEnvironment})->Do(Background(), {.url = target});
  unsetenv("http_proxy");
  ASSERT_TRUE(direct) << direct.error().Text();
  EXPECT_EQ(direct->body, "direct");
  ASSERT_TRUE(fromEnv) << fromEnv.error().Text();
  EXPECT_EQ(fromEnv->body, "via proxy");

  EXPECT_EQ(ProxyURL("socks5", "::1", 1080), "socks5://[::1]:1080");
  EXPECT_FALSE(NewHttpClient({.proxyMode = ProxyMode::kUrl, .proxyUrl = "ftp://127.0.0.1:21"}));
  EXPECT_TRUE(NewHttpClient({.proxyMode = ProxyMode::kUrl, .proxyUrl = "socks5://u:p@127.0.0.1:1080"}));
}

// A SOCKS5 proxy that records the address it is asked for and refuses it.
class RefusingSocks5 {
 public:
  RefusingSocks5() : acceptor_(ioc_, {boost::asio::ip::make_address_v4("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~RefusingSocks5() { Join(); }
  // Waits until the one connection it serves is over.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  // Address type and address of the request (3 and a name when the proxy resolves).
  int atyp = -1;
  std::string address;

 private:
  void Serve() {
    namespace asio = boost::asio;
    asio::ip::tcp::socket s(ioc_);
    boost::system::error_code ec;
    acceptor_.accept(s, ec);
    if (ec) return;
    unsigned char greet[2];
    asio::read(s, asio::buffer(greet), ec);
    std::vector<unsigned char> methods(greet[1]);
    asio::read(s, asio::buffer(methods), ec);
    const unsigned char noAuth[] = {5, 0};
    asio::write(s, asio::buffer(noAuth), ec);
    unsigned char head[4];
    asio::read(s, asio::buffer(head), ec);
    if (ec) return;
    atyp = head[3];
    if (atyp == 3) {
      unsigned char len = 0;
      asio::read(s, asio::buffer(&len, 1), ec);
      address.resize(len);
      asio::read(s, asio::buffer(address), ec);
    }
    const unsigned char refused[] = {5, 4, 0, 1, 0, 0, 0, 0, 0, 0};
    asio::write(s, asio::buffer(refused), ec);
  }
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST_F(HttpClientTest, Socks5LeavesNamesToTheProxy) {
  RefusingSocks5 proxy;
  auto doer = Client({.proxyMode = ProxyMode::kUrl, .proxyUrl = ProxyURL("socks5", "127.0.0.1", proxy.Port())});
  // Resolved here, the name would reach the proxy as an IPv4 address.
  auto resp = doer->Do(Background(), {.url = "http://localhost:1/x"});
  ASSERT_FALSE(resp);
  EXPECT_TRUE(AsTransportError(resp.error())) << resp.error().Text();
  proxy.Join();
  EXPECT_EQ(proxy.atyp, 3);
  EXPECT_EQ(proxy.address, "localhost");
}

// A service that answers the first request of a connection, then reads the
// next one whole and closes without a reply: the kept-alive connection
// dies after the service has carried the request out.
class ClosingAfterRead {
 public:
  ClosingAfterRead() : acceptor_(ioc_, {boost::asio::ip::make_address_v4("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~ClosingAfterRead() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocked accept
    thread_.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  int Received(std::string_view method) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(methods_.begin(), methods_.end(), method));
  }

 private:
  // Reads one request (head and Content-Length body); its method, or "".
  std::string ReadRequest(boost::asio::ip::tcp::socket& s, std::string& buf) {
    boost::system::error_code ec;
    size_t end = boost::asio::read_until(s, boost::asio::dynamic_buffer(buf), "\r\n\r\n", ec);
    if (ec) return "";
    std::string head = buf.substr(0, end);
    size_t length = 0;
    if (size_t at = head.find("Content-Length: "); at != std::string::npos) length = std::stoul(head.substr(at + 16));
    if (buf.size() < end + length)
      boost::asio::read(s, boost::asio::dynamic_buffer(buf), boost::asio::transfer_exactly(end + length - buf.size()),
                        ec);
    buf.erase(0, end + length);
    std::string method = head.substr(0, head.find(' '));
    std::lock_guard lock(mu_);
    methods_.push_back(method);
    return method;
  }
  void Serve() {
    for (;;) {
      boost::asio::ip::tcp::socket s(ioc_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec) return;
      std::string buf;
      // The first request of each connection is answered; the second is
      // read, then the connection closes.
      if (ReadRequest(s, buf).empty()) continue;
      const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      boost::asio::write(s, boost::asio::buffer(ok), ec);
      (void)ReadRequest(s, buf);
    }
  }
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::mutex mu_;
  std::vector<std::string> methods_;
  std::thread thread_;
};

TEST_F(HttpClientTest, APostIsNeverSentTwice) {
  for (const std::string method : {"POST", "PATCH"}) {
    SCOPED_TRACE(method);
    ClosingAfterRead service;
    auto doer = Client();
    const std::string base = Sprintf("http://127.0.0.1:%d", service.Port());
    auto warm = doer->Do(Background(), {.url = base + "/warm"});
    ASSERT_TRUE(warm) << warm.error().Text();
    auto resp = doer->Do(Background(), {.method = method, .url = base + "/pay", .body = R"({"amount":1})"});
    ASSERT_FALSE(resp) << "got " << resp->status;
    auto te = AsTransportError(resp.error());
    ASSERT_TRUE(te) << resp.error().Text();
    EXPECT_EQ(te->Kind(), TransportKind::kReceive) << resp.error().Text();
    EXPECT_EQ(service.Received(method), 1);
  }
  // A GET may be replayed on a fresh connection: it answers.
  ClosingAfterRead service;
  auto doer = Client();
  const std::string base = Sprintf("http://127.0.0.1:%d", service.Port());
  ASSERT_TRUE(doer->Do(Background(), {.url = base + "/warm"}));
  auto again = doer->Do(Background(), {.url = base + "/read"});
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->body, "ok");
}

TEST_F(HttpClientTest, ReadsReplyHeadAsSent) {
  cloud.On("GET", "/h").Reply(testing::Text(429, "slow down").Header("Set-Cookie", "a=1").Header("Set-Cookie", "b=2"));
  auto resp = Client()->Do(Background(), {.url = cloud.URL() + "/h"});
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->status, 429);
  EXPECT_EQ(resp->statusText, "429 Too Many Requests");
  EXPECT_EQ(resp->proto, "HTTP/1.1");
  EXPECT_EQ(resp->body, "slow down");
  Headers want = {{"Content-Type", "text/plain; charset=utf-8"},
                  {"Set-Cookie", "a=1"},
                  {"Set-Cookie", "b=2"},
                  {"Content-Length", "9"}};
  EXPECT_EQ(resp->headers, want);
}

TEST(RedactURL, DropsUserInfoQueryAndFragment) {
  EXPECT_EQ(RedactURL("https://u:p@host:8443/a/b?sig=1#f"), "https://host:8443/a/b");
  EXPECT_EQ(RedactURL("http://host/a"), "http://host/a");
  EXPECT_EQ(RedactURL("http://host/a b"), "<invalid URL>");
}

}  // namespace
}  // namespace tessaro::common::http
