// The cookie service client against the fake cloud's HTTPS, and the three
// cookie-list functions.
#include "launcher/internal/cookies/cookies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json/record.h"
#include "common/logger.h"
#include "launcher/internal/errors.h"
#include "testing/fake_cloud/cookies.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::cookies {
namespace {

using tessaro::testing::Answer;
using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using tessaro::testing::Text;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// The process-wide logger of this test program writes here.
tessaro::testing::CaptureWriter& Logged() {
  // Built on the first call and kept for the rest of the program, so the tests share one writer at
  // debug level. Whoever counts or searches lines has to clear it first.
  static const auto out = [] {
    auto w = std::make_shared<tessaro::testing::CaptureWriter>();
    common::GetOrCreateLoggerFromConfig(false, false, false, "console", "debug", w);
    return w;
  }();
  return *out;
}

// The double space, dot and mixed case show up trimming or normalising: the header must arrive
// byte for byte.
constexpr std::string_view kAuth = "Bearer  tok.en-VALUE";

// GoogleTest builds a new fixture per test, so recorded requests and route answers do not carry
// over. The log does, as its writer belongs to the process, and SetUp therefore clears it.
class CookiesTest : public ::testing::Test {
 protected:
  // The order matters: the cloud has to be running before its routes go in and before Service
  // reads its URL and certificate. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    Logged().Clear();
    auto started = cloud.Start();
    ASSERT_TRUE(started) << started.error().Text();
    routes.emplace(tessaro::testing::InstallCookiesRoutes(cloud, "/base"));
    svc = Service("/base?z=1");
  }

  // Overwrites options.extraCaPem with the fake cloud's certificate, but keeps the timeouts given.
  // A test that needs another certificate, or none, has to call NewCookiesService itself.
  std::shared_ptr<VellumCookies> Service(std::string_view pathAndQuery, CookiesOptions options = {}) {
    options.extraCaPem = cloud.CertificatePEM();
    return NewCookiesService(cloud.HttpsURL() + std::string(pathAndQuery), options);
  }

  // Declared first, so destroyed last: the routes and the client go before the server they refer
  // to.
  tessaro::testing::FakeCloud cloud;
  std::optional<tessaro::testing::CookiesRoutes> routes;
  std::shared_ptr<VellumCookies> svc;
};

// Checks the whole request rather than the parts of interest, so that anything the HTTP library
// adds by itself is noticed.
TEST_F(CookiesTest, RequestsCarryExactlyTheirHeaders) {
  auto got = svc->ListCookies(Background(), kAuth, "p-1");
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(got->Cookies);
  ASSERT_EQ(got->Cookies->size(), 1u);
  auto sent = cloud.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].tls);
  EXPECT_EQ(sent[0].version, "HTTP/1.1");
  EXPECT_EQ(sent[0].target, "/base/api/v1/cookies/p-1?z=1");
  // Compared as a complete set: a default header such as User-Agent or Accept would fail the test,
  // not just a missing one.
  std::vector<std::string> names;
  for (const auto& [name, value] : sent[0].headers) names.push_back(name);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Host", "Content-Type", "Authorization"));
  EXPECT_EQ(*sent[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(*sent[0].Header("Authorization"), kAuth);
  EXPECT_TRUE(sent[0].body.empty());
}

TEST_F(CookiesTest, Urls) {
  struct Case {
    std::string name;
    std::string base;  // after the origin
    bool qbp;
    std::string arg;
    std::string wantTarget;
  };
  // In "a/../b" just the slashes are escaped, since the text as a whole is no dot segment, while
  // ".." alone becomes %2E%2E. "//base//x/#frag" keeps the segments "base" and "x". For qbp the
  // base query is decoded and encoded again: b=%41 turns into b=A, a=+ is a space and returns as
  // +, both old website values give way to the one argument, and the keys come out as a, b,
  // website, z.
  const std::vector<Case> cases = {
      {"the id stays one segment", "/base?z=1", false, "a/../b", "/base/api/v1/cookies/a%2F..%2Fb?z=1"},
      {"a dot segment id", "/base/", false, "..", "/base/api/v1/cookies/%2E%2E"},
      {"no base path", "", false, "p 1?x#y", "/api/v1/cookies/p%201%3Fx%23y"},
      {"empty segments dropped, fragment left out", "//base//x/#frag", false, "p", "/base/x/api/v1/cookies/p"},
      {"website form-encoded", "/base?z=1", true, "a b&c", "/base/api/v1/cookies/qbp?website=a+b%26c&z=1"},
      {"website replaced, keys sorted", "/base?z=1&website=old&b=%41&website=older&a=+", true, "w",
       "/base/api/v1/cookies/qbp?a=+&b=A&website=w&z=1"},
      {"no base query", "/base", true, "https://x.test/?q=1",
       "/base/api/v1/cookies/qbp?website=https%3A%2F%2Fx.test%2F%3Fq%3D1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the record would grow with each case and the size check below would fail from
    // the second one on.
    cloud.ClearRequests();
    auto s = Service(c.base);
    // Only the target matters here; unrouted paths answer 404.
    if (c.qbp) {
      (void)s->ListCookiesQBP(Background(), kAuth, c.arg);
    } else {
      (void)s->ListCookies(Background(), kAuth, c.arg);
    }
    auto sent = cloud.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, c.wantTarget);
  }
  // The three qbp cases share the /base prefix under which the routes are installed. This count
  // runs over the whole loop, although the request record is cleared per case.
  EXPECT_EQ(routes->ListCookiesQBP.Hits(), 3u);
}

// Pins down which status decides: once the body decodes, its own http_code does, and the HTTP
// status matters only when decoding fails.
TEST_F(CookiesTest, Replies) {
  struct Case {
    std::string name;
    Answer answer;
    // A case with no sentinel may still expect a failure, when service is set; success means that
    // both are empty.
    std::vector<Error> want;              // sentinels the error matches; none: success
    std::optional<ErrorReply> service{};  // a ServiceError's values
    bool wantList = true;                 // on success: a cookie list came
  };
  const std::string data(tessaro::testing::kCookiesData);
  // An empty body cannot be decoded, so the HTTP status picks the error: 200 gives ErrExtData, 502
  // gives ErrServiceUnavailable. With a body that decodes, code "OTHER" at 404 lies within 400 to
  // 499 and is passed on as a ServiceError, even though HTTP said 200. A 404 without a code, or a
  // 503 with one, misses that condition and ends as unavailable.
  const std::vector<Case> cases = {
      {"the body's status decides over HTTP 500", Json(500, EnvelopeJson(200, "", "", data)), {}},
      {"text after the first value", Json(200, EnvelopeJson(200, "", "", data) + "xyz"), {}},
      {"any content type", Text(200, EnvelopeJson(200, "", "", data)), {}},
      {"data without a list", Json(200, EnvelopeJson(200, "", "", "{}")), {}, std::nullopt, false},
      {"data null", Json(200, EnvelopeJson(200, "", "", "null")), {ErrCookiesNotFound}},
      {"no data", Json(200, EnvelopeJson(200)), {ErrCookiesNotFound}},
      {"not available", Json(200, EnvelopeJson(404, "COOKIES_NOT_AVAILABLE", "none")), {ErrCookiesNotFound}},
      {"another 404 code", Json(200, EnvelopeJson(404, "OTHER", "gone")), {}, ErrorReply{"OTHER", 404, "gone"}},
      {"a 404 without a code", Json(404, EnvelopeJson(404)), {ErrServiceUnavailable, ErrFailedToListCookies}},
      {"503 with a code",
       Json(503, EnvelopeJson(503, "DOWN", "later")),
       {ErrServiceUnavailable, ErrFailedToListCookies}},
      {"an empty body at 200", Text(200, ""), {ErrExtData, ErrFailedToDecode}},
      {"an empty body at 502", Text(502, ""), {ErrServiceUnavailable, ErrFailedToListCookies}},
      {"no status", Json(200, R"({"data":)" + data + "}"), {ErrExtData, ErrFailedToDecode}},
      {"a wrong shape",
       Json(200, R"({"status":{"http_code":200},"data":{"cookies":[{"data":[5]}]}})"),
       {ErrExtData, ErrFailedToDecode}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes->ListCookies.Reply(c.answer);
    auto got = svc->ListCookies(Background(), kAuth, "p-1");
    if (c.want.empty() && !c.service) {
      ASSERT_TRUE(got) << got.error().Text();
      // Data of "{}" is a success that carries no list, unlike null or absent data, which is
      // ErrCookiesNotFound.
      EXPECT_EQ(got->Cookies.has_value(), c.wantList);
      continue;
    }
    ASSERT_FALSE(got);
    // The errors wrap two sentinels at once ("%w: %w"), so a caller may test for either; each has
    // to match.
    for (const Error& w : c.want) EXPECT_TRUE(Is(got.error(), w)) << got.error().Text() << " is not " << w.Text();
    if (c.service) {
      auto se = As<ServiceError>(got.error());
      ASSERT_TRUE(se) << got.error().Text();
      // The extra parentheses are needed: the preprocessor would otherwise split the macro's
      // arguments at the commas inside the braces.
      EXPECT_EQ((ErrorReply{se->Code, se->HTTPStatus, se->Message}), *c.service);
    }
  }
  // The log is not cleared between cases, so lines from the whole table can be looked up here.
  EXPECT_THAT(Logged().Text(), HasSubstr("failed to list cookies, status code: 404, error code: OTHER, message: gone"));
  EXPECT_THAT(Logged().Text(), HasSubstr("failed decoding list cookies response, http status code 502: "));
  EXPECT_EQ(Errorf("%w: %w", ErrExtData, ErrFailedToDecode).Text(), "service returned unusable data: failed to decode");
}

// Uses equality where the other tests use Is: fromStatus returns this sentinel unwrapped, with no
// outer text around it.
TEST_F(CookiesTest, NotAvailableIsTheSentinelItself) {
  routes->ListCookiesQBP.Reply(Json(200, EnvelopeJson(404, "COOKIES_NOT_AVAILABLE", "none")));
  auto got = svc->ListCookiesQBP(Background(), kAuth, "example.com");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ErrCookiesNotFound);
  EXPECT_THAT(Logged().Text(),
              HasSubstr("failed to list cookies, status code: 404, error code: COOKIES_NOT_AVAILABLE"));
}

// Following the redirect would find an envelope with status 200 and succeed, so the error and the
// zero hits together show that the 302 was taken as the final answer.
TEST_F(CookiesTest, RedirectsAreNotFollowed) {
  auto other = cloud.On("GET", "/elsewhere").Reply(Json(200, EnvelopeJson(200, "", "", "{}")));
  routes->ListCookies.Reply(tessaro::testing::Redirect(302, cloud.HttpsURL() + "/elsewhere"));
  auto got = svc->ListCookies(Background(), kAuth, "p-1");
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrFailedToListCookies));
  EXPECT_EQ(other.Hits(), 0u);
}

// The client is made after the variables are set, instead of using svc, so a proxy read at
// construction would be caught as well as one read per request.
TEST_F(CookiesTest, TheEnvironmentsProxyIsNotUsed) {
  tessaro::testing::ScopedEnv lower("https_proxy", "http://127.0.0.1:9");
  tessaro::testing::ScopedEnv upper("HTTPS_PROXY", "http://127.0.0.1:9");
  tessaro::testing::ScopedEnv all("ALL_PROXY", "http://127.0.0.1:9");
  auto got = Service("/base")->ListCookies(Background(), kAuth, "p-1");
  ASSERT_TRUE(got) << got.error().Text();
}

TEST_F(CookiesTest, TransportFailures) {
  // Without the test CA the certificate is refused.
  auto untrusted = NewCookiesService(cloud.HttpsURL() + "/base");
  auto got = untrusted->ListCookies(Background(), kAuth, "p-1");
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrServiceUnavailable));
  // The text names the operation and nothing more; the transport's own reason goes to the log
  // alone.
  EXPECT_EQ(got.error().Text(), "service is temporarily unavailable: list cookies request failed");
  EXPECT_THAT(Logged().Text(), HasSubstr("failed sending list cookies request: "));

  routes->ListCookiesQBP.Reply(tessaro::testing::Stall());
  const auto start = std::chrono::steady_clock::now();
  // The 300 ms replace the default limit of 30 s on the whole exchange. The 10 s bound below
  // leaves room for a slow machine yet still tells the two apart.
  auto stalled = Service("/base", {.timeout = 300ms})->ListCookiesQBP(Background(), kAuth, "w");
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().Text(), "service is temporarily unavailable: list cookies QBP request failed");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(CookiesTest, TheCallersCtxEndsARequest) {
  routes->ListCookies.Reply(tessaro::testing::Stall());
  auto [ctx, cancel] = WithCancel(Background());
  // Cancels only after the cloud has seen the request, so the call is ended in flight and not
  // before sending. If none arrives within 10 s nothing is cancelled. The init-capture gives the
  // thread its own copy of cancel, a structured binding, which C++17 does not let a lambda capture
  // by name.
  std::thread canceller([&, cancel = cancel] {
    if (cloud.WaitForRequests(1, 10s)) cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto got = svc->ListCookies(ctx, kAuth, "p-1");
  // Joined before the first ASSERT, because a failing one returns from the test, and destroying a
  // joinable std::thread terminates the program.
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrServiceUnavailable));
  // Well before the client's own 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(CookiesTest, AnUnusableBaseURLSendsNothing) {
  // Has to reach NewCookiesService directly, as the fixture's Service would replace this text with
  // a valid certificate.
  CookiesOptions badCa{.extraCaPem = "not a certificate"};
  struct Case {
    std::string name;
    // A function rather than a finished client, so that construction happens inside the loop,
    // after the log was cleared, and its log line can be checked. "/api" fails there because an
    // absolute URI needs a scheme.
    std::function<std::shared_ptr<VellumCookies>()> make;
    std::string madeLog;  // at construction; empty: none wanted
    std::string why;      // the cause each call's line names
  };
  const std::vector<Case> cases = {
      {"not a URL", [] { return NewCookiesService("http://[::1"); },
       "failed to parse cookies URL: http://[::1, reason: ", "cookies URL http://[::1: "},
      {"relative", [] { return NewCookiesService("/api"); },
       "failed to parse cookies URL: /api, reason: ", "cookies URL /api: "},
      {"no HTTP client", [&] { return NewCookiesService(cloud.HttpsURL(), badCa); }, "", "http client: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Logged().Clear();
    auto svc = c.make();
    EXPECT_THAT(Logged().Text(), HasSubstr(c.madeLog));
    auto a = svc->ListCookies(Background(), kAuth, "p-1");
    auto b = svc->ListCookiesQBP(Background(), kAuth, "w");
    ASSERT_FALSE(a);
    ASSERT_FALSE(b);
    EXPECT_EQ(a.error().Text(), "service is temporarily unavailable: list cookies request could not be built");
    EXPECT_EQ(b.error().Text(), "service is temporarily unavailable: list cookies QBP request could not be built");
    EXPECT_TRUE(Is(b.error(), ErrServiceUnavailable));
    EXPECT_THAT(Logged().Text(), HasSubstr("failed creating list cookies request: " + c.why));
    EXPECT_THAT(Logged().Text(), HasSubstr("failed creating list cookies QBP request: " + c.why));
  }
  // Covers all six calls of the loop; the fixture's own svc is not used in this test, so it adds
  // none.
  EXPECT_EQ(cloud.RequestCount(), 0u);
}

TEST_F(CookiesTest, NoLogLineHoldsTheAuthorizationOrACookie) {
  // Each error sits on a cookie's content ("zq").
  routes->ListCookies.Reply(Json(200, R"({"status":{"http_code":200},"data":{"cookies":[{"data":["zq"]}]}})"));
  // The cookie entry is a string where an object is required, so the decoder fails right on the
  // text that must stay out of the log.
  auto got = svc->ListCookies(Background(), kAuth, "p-1");
  ASSERT_FALSE(got);
  EXPECT_TRUE(Is(got.error(), ErrFailedToDecode));
  routes->ListCookies.Reply(Json(403, EnvelopeJson(403, "DENIED", "no")));
  EXPECT_FALSE(svc->ListCookies(Background(), kAuth, "p-1"));
  (void)ParseCustomCookies(R"([{"value" "zq"}])");
  (void)ParseCustomCookies(R"([{"value":"zq"}, "zq"])");
  const std::string log = Logged().Text();
  // These two positive checks come first for a reason: with nothing logged, the absence checks
  // after them would pass without proving anything.
  EXPECT_THAT(log, HasSubstr("failed decoding list cookies response, http status code 200: "));
  EXPECT_THAT(log, HasSubstr("failed parsing custom cookies JSON string: "));
  EXPECT_THAT(log, Not(HasSubstr("tok.en-VALUE")));
  EXPECT_THAT(log, Not(HasSubstr("zq")));
}

// A marshalling error comes back in angle brackets, which equals none of the expected JSON texts
// and shows its reason in the failure output.
std::string Written(const CookieList& list) {
  auto text = json::Marshal(list);
  return text ? *text : "<" + text.error().Text() + ">";
}

TEST(ParseCustomCookies, Texts) {
  struct Case {
    std::string text;
    std::string want;  // the list written back
    size_t wantLogLines;
  };
  // An element that is no object keeps its place as null, and only the first such problem is
  // logged: three bad elements in [true,"s",[1]] still make one line. Null elements are not a
  // problem and log nothing. "[] x" is refused as a whole, whereas a service reply may have text
  // after its first value.
  const std::vector<Case> cases = {
      {"", "null", 1},
      {"null", "null", 0},
      {"[]", "[]", 0},
      {"{}", "null", 1},
      {"\"x\"", "null", 1},
      {R"([{"name":"a"},5])", R"([{"name":"a"},null])", 1},
      {R"([null,{"n":12345678901234567890,"x":{"y":[1,{}]}},{}])",
       R"([null,{"n":12345678901234567000,"x":{"y":[1,{}]}},{}])", 0},
      {R"([true,"s",[1]])", "[null,null,null]", 1},
      {"[1", "null", 1},
      {"[] x", "null", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Also sets up the capturing logger when this test runs alone, since it has no fixture to do
    // so before the first parse.
    Logged().Clear();
    EXPECT_EQ(Written(ParseCustomCookies(c.text)), c.want);
    EXPECT_EQ(Logged().Lines().size(), c.wantLogLines) << Logged().Text();
  }
}

// Without data the item's Data stays unset, while "[]" makes it a present but empty list;
// ParseVellumCookies reaches its result by a different path for each.
gen::structs::CookiesItem Item(std::optional<std::string> data) {
  gen::structs::CookiesItem item;
  if (data) {
    json::List<json::Map<json::Any>> list;
    // The returned error is false on success. EXPECT is used because ASSERT works only in
    // functions returning void.
    EXPECT_FALSE(json::Unmarshal(*data, list));
    item.Data = std::move(list);
  }
  return item;
}

TEST(CookieLists, PreMadeEntriesInOrderAndJoinedAfterTheCustomOnes) {
  using Items = json::List<gen::structs::CookiesItem>;
  EXPECT_TRUE(ParseVellumCookies(std::nullopt).IsNil());
  EXPECT_TRUE(ParseVellumCookies(Items::Empty()).IsNil());
  // Neither an item without data nor one with an empty list pushes an entry, so the result stays
  // nil instead of becoming an empty list.
  EXPECT_TRUE(ParseVellumCookies(Items{Item(std::nullopt), Item("[]")}).IsNil());
  const CookieList premade =
      ParseVellumCookies(Items{Item(R"([{"n":"a"},null])"), Item(std::nullopt), Item(R"([{"n":"b"}])")});
  EXPECT_EQ(Written(premade), R"([{"n":"a"},null,{"n":"b"}])");

  struct Case {
    std::string custom;
    bool withPremade;
    std::string want;
  };
  // The first two rows differ only in the custom list: "[]" is a list and stays one, while "" does
  // not parse, gives no list and, with nothing pre-made, is written as null.
  const std::vector<Case> cases = {
      {"[]", false, "[]"},
      {"", false, "null"},
      {"null", true, R"([{"n":"a"},null,{"n":"b"}])"},
      {R"([{"c":1}])", true, R"([{"c":1},{"n":"a"},null,{"n":"b"}])"},
      {R"([{"c":1}])", false, R"([{"c":1}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.custom);
    EXPECT_EQ(Written(AggregateCookies(ParseCustomCookies(c.custom), c.withPremade ? premade : CookieList())), c.want);
  }
}

// Runs the full path from the service's reply to the merged list: the caller's own cookie comes
// first, then the entries of the reply in their order.
TEST_F(CookiesTest, AServiceAnswerBecomesOneList) {
  auto got = svc->ListCookies(Background(), kAuth, "p-1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(
      Written(AggregateCookies(ParseCustomCookies(R"([{"name":"mine"}])"), ParseVellumCookies(got->Cookies))),
      R"([{"name":"mine"},{"domain":".example.com","name":"sid","value":"fake-sid"},{"name":"theme","value":"dark"}])");
}

}  // namespace
}  // namespace tessaro::launcher::cookies
