/*
 * Drives the launcher's REST handlers over real HTTP and checks what reaches the use-case layer
 * and what comes back. The fixture starts local servers on plain HTTP, with the API mounted over a
 * recording service and an authenticator built on test tokens. A request goes through binding,
 * authentication where the handler does it itself, and body decoding before the service records it
 * as one text line, so a refusal shows as an unchanged call count. Tests preset the service's
 * replies by operation name before sending the request. The last two tests need no server and call
 * the helper functions directly.
 */
#include "launcher/internal/rest/launcher_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/format.h"
#include "launcher/internal/auth/test_support.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/rest/api_test_support.h"
#include "launcher/internal/rest/servers.h"
#include "launcher/internal/rest/servers_test_support.h"
#include "launcher/internal/rest/wsConnection/hub.h"

namespace tessaro::launcher::rest {
namespace {

using testfixture::Headers;
using testfixture::LogCatcher;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Rec = apitest::RecordingLauncherService;

using apitest::ClaimsJwtToken;

// A negative ttl yields a token that has already expired, which the authentication test uses for
// its refused case.
std::string Mint(std::string_view user, std::string_view workspace, Duration ttl = std::chrono::hours(1)) {
  return apitest::MintToken(user, workspace, ttl);
}

// Renders a fixed reply with the same marshaller the expected bodies are compared through. A match
// proves which reply was chosen, not its wording; the literal texts are pinned separately in the
// removal test and in the FixedResponse test.
std::string Fixed(FixedReply r) { return json::Marshal(FixedResponse(r)).value(); }

// The local servers with the API mount over a recording service and the
// real authenticator.
class LauncherAPITest : public ::testing::Test {
 protected:
  // The service is handed to the API as a shared pointer, so a test can preset answers and read
  // recorded calls while the server is running.
  void SetUp() override {
    testfixture::Captured();
    auto api = std::make_shared<LauncherAPI>(auth::NewAuth(jwt_, browser_, nullptr), browser_, svc_);
    ServerSettings s = testfixture::Settings();
    // Only plain HTTP is wanted, as the requests below go to the port registered under "HTTP".
    s.DisableHTTPS = true;
    servers_ = NewLocalServers(s, LauncherAPIRoutes(api), wsConnection::NewHub());
    // An ASSERT here ends SetUp but gtest still runs TearDown, so servers_ has to be assigned
    // before this point.
    ASSERT_TRUE(servers_->Start());
    // Asked for only after a successful start, since the port a listener reports is the one it
    // bound.
    port_ = servers_->Port("HTTP");
  }
  void TearDown() override { servers_->Shutdown(Background()); }

  // One request; the answer's status must agree with its body's http_code.
  tessaro::testing::HttpReply Do(std::string_view method, std::string_view target, const Headers& headers = {},
                                 std::string body = "") {
    return testfixture::Request(port_, method, target, headers, std::move(body));
  }
  // A request that declares no body at all.
  tessaro::testing::HttpReply DoWithoutBody(std::string_view method, std::string_view target, const Headers& headers) {
    return testfixture::RequestWithoutBody(port_, method, target, headers);
  }

  // The complete header value, scheme included: handlers pass the Authorization text on as
  // received, so expected calls contain exactly this string.
  std::string Bearer() { return "Bearer " + token_; }

  std::shared_ptr<ClaimsJwtToken> jwt_ = std::make_shared<ClaimsJwtToken>();
  std::shared_ptr<auth::testing::CountingBrowserService> browser_ =
      std::make_shared<auth::testing::CountingBrowserService>();
  // Shared with the API object; calls add up over a whole test, so checks compare against an
  // earlier count or a known total.
  std::shared_ptr<Rec> svc_ = std::make_shared<Rec>();
  std::shared_ptr<LocalServers> servers_;
  uint16_t port_ = 0;
  std::string token_ = Mint("user-1", "ws-1");
};

// Builds the expected argument text by decoding the body into R and rendering it the way the
// recorder does. Defaults and skipped keys then need no spelling out in the table. Unmarshal
// returns an error that is true on failure, hence EXPECT_FALSE.
template <class R>
std::string Decoded(std::string_view body) {
  R rec{};
  EXPECT_FALSE(json::Unmarshal(body, rec)) << body;
  return Rec::J(rec);
}

// Sends one request per route and compares the single recorded line, in which arguments are joined
// by "|" and an absent optional is written as "-". Swapped or dropped arguments therefore show up
// as a text difference.
TEST_F(LauncherAPITest, EachHandlerPassesItsArgumentsInOrder) {
  struct Case {
    std::string method, target, body, call;  // "{A}" in call: the Authorization text
  };
  launcherapi::StartBrowserProfileParams start{"playwright", true, "minimized"};
  // The third value is empty because the request gives no window_mode; the fourth is the
  // X-Strict-Mode header, which this operation receives both here and as a separate argument.
  launcherapi_v2::StartBrowserProfileV2Params startV2{"puppeteer", false, std::nullopt, "yes"};
  launcherapi::StopAllParams stopAll{"quick", "yes"};
  launcherapi::LoadBrowserCoreParams load{"verdin", "120", "yes"};
  // The version is a number here but text in the load parameters above; a negative one must arrive
  // unchanged.
  launcherapi::DeleteBrowserCoreParams del{"verdin", -3, "yes"};
  launcherapi_v3::StartQuickBrowserProfileV3Params v3{"yes"};
  // The unknown key must not make the request fail.
  const std::string quick = R"({"browser_type":"verdin","os_type":"linux","name":"q","unknown":1})";
  // Version 4 takes strict mode from the body: its expected call has no separate "yes", although
  // the header is sent with that request too.
  const std::string quickV4 = R"({"browser_type":"verdin","os_type":"linux","strict_mode":true})";
  // Two bodies carry extra text on purpose. The save and cookie export handlers take the first
  // JSON value and ignore the rest, so the body with P1 followed by P2 must record P1 alone. An
  // empty object for save must still reach the service, as an empty data list.
  const Case cases[] = {
      {"GET", "/api/v1/profile/f/F1/p/P1/start?automation_type=playwright&headless_mode=true&window_mode=minimized", "",
       "StartBrowserProfile({A}|p tok|F1|P1|" + Rec::J(start) + ")"},
      {"GET", "/api/v2/profile/f/F1/p/P1/start?automation_type=puppeteer&headless_mode=false", "",
       "StartBrowserProfileV2({A}|p tok|yes|F1|P1|" + Rec::J(startV2) + ")"},
      {"GET", "/api/v1/profile/status/p/P1", "", "GetBrowserProfileState({A}|P1)"},
      {"GET", "/api/v1/profile/statuses", "", "GetBrowserProfileStates({A})"},
      {"GET", "/api/v1/profile/stop/p/P1", "", "StopBrowserProfile({A}|P1)"},
      {"GET", "/api/v1/profile/stop_all?type=quick", "", "StopAll({A}|yes|" + Rec::J(stopAll) + ")"},
      {"GET", "/api/v1/version", "", "GetVersion()"},
      {"DELETE", "/api/v1/profile/p/P1/localdata", "", "RemoveBrowserProfileLocalData({A}|P1)"},
      {"PUT", "/api/v1/profile/p/P1/localdata", "", "SyncBrowserProfileData({A}|P1)"},
      {"POST", "/api/v1/profile/remove", R"({"ids":["a","b"],"permanently":true})",
       "RemoveBrowserProfiles({A}|[a,b]|true)"},
      {"POST", "/api/v1/profile/remove", R"({"ids":[]})", "RemoveBrowserProfiles({A}|[]|-)"},
      {"POST", "/api/v1/profile/quick", quick,
       "StartQuickBrowserProfile({A}|user-1|ws-1|" + Decoded<launcherapi::QuickProfile>(quick) + ")"},
      {"POST", "/api/v2/profile/quick", quick,
       "StartQuickBrowserProfileV2({A}|user-1|ws-1|" + Decoded<launcherapi::QuickProfile>(quick) + ")"},
      {"POST", "/api/v3/profile/quick", "{}",
       "StartQuickBrowserProfileV3({A}|yes|user-1|ws-1|" + Decoded<launcherapi_v3::QuickProfile>("{}") + "|" +
           Rec::J(v3) + ")"},
      {"POST", "/api/v4/profile/quick", quickV4,
       "StartQuickBrowserProfileV4({A}|user-1|ws-1|" + Decoded<launcherapi_v4::QuickProfile>(quickV4) + ")"},
      {"GET", "/api/v1/profile/quick/statuses", "", "GetQuickBrowserProfileStates({A})"},
      {"POST", "/api/v1/profile/quick/save", R"({"data":[{"profile_id":"q1"}]} trailing)",
       "SaveQuickToLocal(ws-1|" + Decoded<launcherapi::QuickToLocalArray>(R"({"data":[{"profile_id":"q1"}]})") + ")"},
      {"POST", "/api/v1/profile/quick/save", "{}", R"(SaveQuickToLocal(ws-1|{"data":[]}))"},
      {"POST", "/api/v1/proxy/validate", R"({"host":"h.example","port":8080,"type":"socks5","extra":1})",
       "ValidateProxy(yes|ws-1|h.example|-|-|8080|-|socks5|-)"},
      {"POST", "/api/v1/proxy/validate",
       R"({"host":"h","isp_ip_id":"i","password":"pw","port":1,"save_traffic":false,"type":"http","username":"u"})",
       "ValidateProxy(yes|ws-1|h|i|pw|1|false|http|u)"},
      {"GET", "/api/v1/load_browser_core?browser_type=verdin&version=120", "",
       "LoadBrowserCore({A}|yes|" + Rec::J(load) + ")"},
      {"GET", "/api/v1/loaded_browser_cores", "", "LoadedBrowserCores({A})"},
      {"DELETE", "/api/v1/delete_browser_core?browser_type=verdin&version=-3", "",
       "DeleteBrowserCore({A}|yes|" + Rec::J(del) + ")"},
      {"POST", "/api/v1/cookie_import", R"({"cookies":"c=1","import_advanced_cookies":true,"profile_id":"P1"})",
       "ImportCookies({A}|p tok|yes|user-1|ws-1|c=1|true|P1)"},
      {"POST", "/api/v1/cookie_export", R"({"profile_id":"P1"}{"profile_id":"P2"})",
       "ExportCookies(p tok|user-1|ws-1|P1)"},
      {"GET", "/api/v1/profile/info?profile_id=P1", "", "BrowserProfileInfo({A}|P1)"},
  };
  // The same headers go with every case, so a value that turns up in a call where it does not
  // belong is caught too. The space in "p tok" checks that the text is passed on whole.
  const Headers headers = {{"Authorization", Bearer()},
                           {"X-Profile-Authentication", "p tok"},
                           {"X-Strict-Mode", "yes"},
                           {"X-Request-Origin", "SCRIPT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    size_t before = svc_->Calls().size();
    auto r = Do(c.method, c.target, headers, c.body);
    EXPECT_EQ(r.status, 200) << r.body;
    auto calls = svc_->Calls();
    // Fatal, because calls.back() below is only meaningful when this very request added one call.
    ASSERT_EQ(calls.size(), before + 1);
    std::string want = c.call;
    // Replaces the three characters of the marker, first occurrence only; an expected call without
    // the marker, such as the version's, stays as it is.
    if (auto at = want.find("{A}"); at != std::string::npos) want.replace(at, 3, Bearer());
    EXPECT_EQ(calls.back().line, want);
    // The request's own context, with the propagated headers, reaches the
    // use case (the version needs none).
    if (c.call != "GetVersion()") {
      EXPECT_EQ(calls.back().origin, "SCRIPT");
    }
  }
}

// Runs nine handlers against five bodies, 45 requests in all. Two of them, trailing text on the
// stream handlers, must succeed; the other 43 must answer 400 with the handler's own reply, log
// once and leave the service untouched.
TEST_F(LauncherAPITest, BodyFailuresAnswerEachHandlersFixedReply) {
  // kNone declares no body at all, while kEmpty goes through the ordinary request helper with an
  // empty string; both must end in the same parse failure.
  enum class Body { kNone, kEmpty, kBlank, kTrailing, kMalformed };
  struct Handler {
    std::string target, valid;
    FixedReply parse;
    // True when the handler decodes the first JSON value and ignores what follows; false when the
    // whole body has to be one value.
    bool stream;
    std::string log;  // the start of the logged failure
  };
  const Handler handlers[] = {
      {"/api/v1/profile/remove", R"({"ids":["a"]})", FixedReply::kP2, false,
       "error parsing remove-profiles request body: "},
      {"/api/v1/profile/quick", "{}", FixedReply::kP1, false, "error reading json in quick profile request: "},
      {"/api/v2/profile/quick", "{}", FixedReply::kP1, false, "error reading json in quick profile request: "},
      {"/api/v3/profile/quick", "{}", FixedReply::kP1, false, "error reading json in quick profile request: "},
      {"/api/v4/profile/quick", "{}", FixedReply::kP1, false, "error reading json in quick profile request: "},
      {"/api/v1/profile/quick/save", R"({"data":[]})", FixedReply::kP2, true,
       "failed to parse QuickToLocalArray request body: "},
      {"/api/v1/proxy/validate", R"({"host":"h"})", FixedReply::kP1, false,
       "error reading json in validate proxy request: "},
      {"/api/v1/cookie_import", R"({"cookies":"c","profile_id":"P1"})", FixedReply::kP2, false,
       "error reading json in validate cookie import request. err: "},
      {"/api/v1/cookie_export", R"({"profile_id":"P1"})", FixedReply::kP2, true,
       "error reading json in validate cookie export request: "},
  };
  // A valid token is needed even though the body is the subject: handlers that authenticate first
  // would otherwise answer 401 before reading it.
  const Headers headers = {{"Authorization", Bearer()}};
  for (const Handler& h : handlers) {
    for (Body b : {Body::kNone, Body::kEmpty, Body::kBlank, Body::kTrailing, Body::kMalformed}) {
      SCOPED_TRACE(h.target + " case " + std::to_string(static_cast<int>(b)));
      // A fresh catcher for each request, because the four quick-start handlers log the same text
      // and the count below must be exactly one.
      LogCatcher logs;
      size_t before = svc_->Calls().size();
      tessaro::testing::HttpReply r;
      switch (b) {
        case Body::kNone:
          r = DoWithoutBody("POST", h.target, headers);
          break;
        case Body::kEmpty:
          r = Do("POST", h.target, headers, "");
          break;
        case Body::kBlank:
          r = Do("POST", h.target, headers, " \n\t ");
          break;
        case Body::kTrailing:
          // With {"ids":["a"]} this sends {"ids":["a"]} x, a valid value followed by a stray
          // letter, so only the trailing text can cause a refusal.
          r = Do("POST", h.target, headers, h.valid + " x");
          break;
        case Body::kMalformed:
          // Ends right after a key, so it is no valid JSON for any of the handlers, whatever
          // fields they expect.
          r = Do("POST", h.target, headers, R"({"ids":)");
          break;
      }
      if (b == Body::kTrailing && h.stream) {
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(svc_->Calls().size(), before + 1);
        // The accepted case ends here; the checks below describe a refusal.
        continue;
      }
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(r.body, Fixed(h.parse));
      EXPECT_EQ(svc_->Calls().size(), before);
      EXPECT_EQ(logs.Count(h.log), 1u);
      // Checks the level of the matching line only, as the same request may log others. The count
      // above guarantees that there is one to check.
      for (const std::string& line : logs.Lines()) {
        if (line.find(h.log) != std::string::npos) {
          EXPECT_THAT(line, HasSubstr("\terror\t"));
        }
      }
    }
  }
}

// Compares with literal text, so a change in the reply's wording or key order is noticed here even
// though the table above would follow it.
TEST_F(LauncherAPITest, RemovalWithAnEmptyBodyAnswersTheExactParseFailure) {
  auto r = Do("POST", "/api/v1/profile/remove", {{"Authorization", Bearer()}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body,
            R"({"status":{"error_code":"BAD_REQUEST_VALUES","http_code":400,"message":"Error parsing request body"}})");
  EXPECT_THAT(r.Header("Content-Type"), HasSubstr("application/json"));
}

// Sends a malformed body with bad credentials to five routes. Were the body read first, the answer
// would be a 400 parse failure instead of the expected 401.
TEST_F(LauncherAPITest, QuickStartAuthenticatesBeforeItTouchesTheBody) {
  auto good = Do("POST", "/api/v1/profile/quick", {{"Authorization", Bearer()}}, "{}");
  EXPECT_EQ(good.status, 200);
  // Proves that the route works with a good token and sets the baseline of one call, which must
  // still hold after the 15 refused requests.
  ASSERT_EQ(svc_->Calls().size(), 1u);
  EXPECT_THAT(svc_->Calls()[0].line, HasSubstr("StartQuickBrowserProfile(" + Bearer() + "|user-1|ws-1|"));

  const std::string expired = "Bearer " + Mint("user-1", "ws-1", -std::chrono::hours(1));
  // The empty string stands for sending no Authorization header at all.
  for (const std::string& authorization : {std::string(), std::string("Bearer not-a-token"), expired}) {
    for (std::string target : {"/api/v1/profile/quick", "/api/v3/profile/quick", "/api/v1/proxy/validate",
                               "/api/v1/cookie_import", "/api/v1/profile/quick/save"}) {
      SCOPED_TRACE(target + " " + authorization);
      Headers headers;
      if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
      auto r = Do("POST", target, headers, "{malformed");
      EXPECT_EQ(r.status, 401) << r.body;
      // Parsing with exceptions off gives a discarded value on bad JSON, so the object check below
      // fails the test instead of a throw ending it.
      auto j = nlohmann::json::parse(r.body, nullptr, false);
      ASSERT_TRUE(j.is_object());
      EXPECT_EQ(j.size(), 1u) << "status only";
      EXPECT_NE(r.body, Fixed(FixedReply::kP1));
    }
  }
  EXPECT_EQ(svc_->Calls().size(), 1u);
}

// Sends neither token nor extra headers and compares the body byte for byte with the preset
// answer.
TEST_F(LauncherAPITest, VersionNeedsNoHeaderAndIsWrittenUnchanged) {
  const std::string answer =
      R"({"data":{"env":"test","version":"1.2.3"},"status":{"error_code":"","http_code":200,"message":"ok"}})";
  svc_->Answer("GetVersion", answer);
  auto r = tessaro::testing::HttpDo(port_, "GET", "/api/v1/version");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, answer);
}

// The HTTP status is taken from http_code inside the use case's answer: 404 there must become 404
// on the wire, with the body unchanged.
TEST_F(LauncherAPITest, UseCaseStatusBecomesTheHttpStatus) {
  const std::string answer = R"({"status":{"error_code":"PROFILE_NOT_FOUND","http_code":404,"message":"nope"}})";
  svc_->Answer("GetBrowserProfileState", answer);
  auto r = Do("GET", "/api/v1/profile/status/p/P1", {{"Authorization", Bearer()}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, answer);
}

// This handler does not authenticate by itself. Without a header the service is still called, with
// an empty first argument, and the 401 comes from the service's answer.
TEST_F(LauncherAPITest, DelegatedHandlerWithoutTokenPassesEmptyText) {
  const std::string answer = R"({"status":{"error_code":"INVALID_TOKEN","http_code":401,"message":"invalid token"}})";
  svc_->Answer("GetBrowserProfileStates", answer);
  auto r = Do("GET", "/api/v1/profile/statuses");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, answer);
  EXPECT_THAT(svc_->Lines(), ElementsAre("GetBrowserProfileStates()"));
}

TEST_F(LauncherAPITest, StopWritesDataOnlyWhenTheUseCaseReturnsIt) {
  // No answer is preset yet, so the recorder's default comes back: status 200 with the operation's
  // name as message and no data key.
  auto ok = Do("GET", "/api/v1/profile/stop/p/P1", {{"Authorization", Bearer()}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"status":{"error_code":"","http_code":200,"message":"StopBrowserProfile"}})");

  svc_->Answer("StopBrowserProfile",
               R"({"status":{"error_code":"PROFILE_STOP_FAILED","http_code":500,"message":"profile stop failed: P1"},)"
               R"("data":{"profile_ids":["P1"]}})");
  auto failed = Do("GET", "/api/v1/profile/stop/p/P1", {{"Authorization", Bearer()}});
  EXPECT_EQ(failed.status, 500);
  // Parsed before comparing, so the check does not depend on the order of keys; the preset text
  // puts status ahead of data.
  auto j = nlohmann::json::parse(failed.body);
  EXPECT_EQ(j["data"], nlohmann::json::parse(R"({"profile_ids":["P1"]})"));
  EXPECT_EQ(j["status"]["error_code"], "PROFILE_STOP_FAILED");
}

TEST_F(LauncherAPITest, CookieImportReadsUpToTheCapAndNoFurther) {
  // Builds a valid body of exactly size bytes. The head takes 30 bytes and the tail 2, so size
  // must be at least 32 or the unsigned subtraction wraps.
  auto body = [](size_t size) {
    const std::string head = R"({"profile_id":"P1","cookies":")", tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'c') + tail;
  };
  const Headers headers = {{"Authorization", Bearer()}};
  auto atCap = Do("POST", "/api/v1/cookie_import", headers, body(2'000'000));
  EXPECT_EQ(atCap.status, 200) << atCap.body;
  ASSERT_EQ(svc_->Calls().size(), 1u);
  // The recorder shortens a long argument to its byte count. At the cap the cookie text is
  // 2,000,000 - 32 = 1,999,968 bytes, which proves that nothing was cut off.
  EXPECT_THAT(svc_->Calls()[0].line, HasSubstr(Sprintf("|<%d bytes>|", 2'000'000 - 32)));

  LogCatcher logs;
  auto over = Do("POST", "/api/v1/cookie_import", headers, body(2'000'001));
  EXPECT_EQ(over.status, 400);
  // One byte over the cap is a read failure, a different reply from the parse failure that a
  // truncated body would give.
  EXPECT_EQ(over.body, Fixed(FixedReply::kR1));
  EXPECT_EQ(svc_->Calls().size(), 1u);
  EXPECT_EQ(logs.Count("error reading request body. err: "), 1u);
}

// The body is valid JSON but lacks the one field the check requires; it gets the same reply as
// unreadable JSON and the service is not called.
TEST_F(LauncherAPITest, ProxyCheckRefusesABodyWithoutHost) {
  auto r = Do("POST", "/api/v1/proxy/validate", {{"Authorization", Bearer()}}, R"({"port":8080})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, Fixed(FixedReply::kP1));
  EXPECT_TRUE(svc_->Calls().empty());
}

// Version 1 answers with the profile id alone, versions 2 to 4 with the fuller start data. Each
// preset is keyed by the exact operation name, so a route wired to the wrong operation returns the
// wrong shape.
TEST_F(LauncherAPITest, QuickStartsAnswerTheirVersionsReplyShape) {
  svc_->Answer("StartQuickBrowserProfile",
               R"({"data":{"profile_id":"q1"},"status":{"error_code":"","http_code":200,"message":"ok"}})");
  const std::string start =
      R"({"data":{"browser_type":"verdin","core_version":120,"id":"q1","is_quick":true,"port":"9222"},)"
      R"("status":{"error_code":"","http_code":200,"message":"ok"}})";
  for (const char* op : {"StartQuickBrowserProfileV2", "StartQuickBrowserProfileV3", "StartQuickBrowserProfileV4"}) {
    svc_->Answer(op, start);
  }
  const Headers headers = {{"Authorization", Bearer()}};
  EXPECT_EQ(Do("POST", "/api/v1/profile/quick", headers, "{}").body,
            R"({"data":{"profile_id":"q1"},"status":{"error_code":"","http_code":200,"message":"ok"}})");
  EXPECT_EQ(Do("POST", "/api/v2/profile/quick", headers, "{}").body, start);
  EXPECT_EQ(Do("POST", "/api/v3/profile/quick", headers, "{}").body, start);
  EXPECT_EQ(Do("POST", "/api/v4/profile/quick", headers, R"({"strict_mode":false})").body, start);
}

// The debug line is written after binding succeeds. Four bound requests give one line and one
// service call each; the two refused ones give neither.
TEST_F(LauncherAPITest, VersionDebugLinesOncePerBoundRequestNeverForRefusedBinding) {
  LogCatcher logs;
  const Headers headers = {{"Authorization", Bearer()}};
  Do("GET", "/api/v1/version");
  Do("GET", "/api/v2/profile/f/F1/p/P1/start", headers);
  Do("POST", "/api/v3/profile/quick", headers, "{}");
  Do("POST", "/api/v4/profile/quick", headers, "{}");
  EXPECT_EQ(logs.Count("launcherapi request: GET /api/v1/version"), 1u);
  EXPECT_EQ(logs.Count("launcherapi v2 request: GET /api/v2/profile/f/F1/p/P1/start"), 1u);
  EXPECT_EQ(logs.Count("launcherapi v3 request: POST /api/v3/profile/quick"), 1u);
  EXPECT_EQ(logs.Count("launcherapi v4 request: POST /api/v4/profile/quick"), 1u);

  // Refused by binding: a missing required query value, a repeated header.
  auto noID = Do("GET", "/api/v1/profile/info");
  // This request also lacks a token, yet the answer is 400: a required query value is checked
  // before any authentication.
  EXPECT_EQ(noID.status, 400);
  EXPECT_THAT(noID.body, HasSubstr("Query argument profile_id is required, but not found"));
  auto twice = Do("POST", "/api/v3/profile/quick",
                  {{"Authorization", Bearer()}, {"X-Strict-Mode", "true"}, {"X-Strict-Mode", "false"}}, "{}");
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(logs.Count("launcherapi request: GET /api/v1/profile/info"), 0u);
  // The shorter pattern would match any version 3 request, so a count of one means that only the
  // earlier, accepted one was logged.
  EXPECT_EQ(logs.Count("launcherapi v3 request"), 1u);
  EXPECT_EQ(svc_->Calls().size(), 4u);
}

// The handler object and the authenticator hold no lock of their own over a
// call: eight callers are inside the use case at once.
TEST_F(LauncherAPITest, EightRequestsRunTheUseCaseAtOnce) {
  testfixture::Gate gate;
  // Runs inside each recorded call and holds the caller at the gate, so the number inside shows
  // how many requests are in the use case together.
  svc_->onCall = [&](const Ctx&, std::string_view, const std::vector<std::string>&) { gate.Pass(); };
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      auto r =
          tessaro::testing::HttpDo(port_, "POST", "/api/v1/profile/quick", {{"Authorization", Bearer()}}, {}, "{}");
      // Adds one for a 200 and nothing for a failed exchange; atomic, because eight threads add to
      // it.
      ok += r && r->status == 200;
    });
  }
  // With a lock held across the call only one request could enter and the count would stay at 1.
  // Not fatal on purpose: returning early would destroy joinable threads, which terminates the
  // process.
  EXPECT_TRUE(gate.Wait([&] { return gate.inside == 8; }));
  // Has to come before the joins, since the callers wait for replies that the gate is holding
  // back.
  gate.Release(8);
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok, 8);
  // The callback refers to the local gate, while the service outlives this function; it is cleared
  // once no caller is left.
  svc_->onCall = nullptr;
}

// Decides from the headers alone. A length that is not a number counts as no body, and "chunked"
// is found in a list and in any letter case, as in "gzip, Chunked".
TEST(DeclaresBody, ContentLengthAboveZeroOrChunked) {
  struct Case {
    Headers headers;
    bool declares;
  };
  const Case cases[] = {
      {{}, false},
      {{{"Content-Length", "0"}}, false},
      {{{"Content-Length", "1"}}, true},
      {{{"Content-Length", "abc"}}, false},
      {{{"Transfer-Encoding", "chunked"}}, true},
      {{{"Transfer-Encoding", "gzip, Chunked"}}, true},
      {{{"Transfer-Encoding", "identity"}}, false},
  };
  for (const Case& c : cases) {
    Request req;
    for (const auto& [k, v] : c.headers) req.header.Add(k, v);
    // The failure label is the first header's value; the empty case needs its own label because
    // there is no element to index.
    EXPECT_EQ(DeclaresBody(req), c.declares) << (c.headers.empty() ? "none" : c.headers[0].second);
  }
}

// Pins literal texts and codes, which the other tests rely on when they compare against Fixed. Two
// replies may share status 400 and still differ in error code, as the first two do.
TEST(FixedResponse, LabelsAndTheirStatuses) {
  EXPECT_EQ(Fixed(FixedReply::kM1),
            R"({"status":{"error_code":"BAD_REQUEST_BODY","http_code":400,"message":"Request body missing"}})");
  EXPECT_EQ(Fixed(FixedReply::kR2),
            R"({"status":{"error_code":"BAD_REQUEST_VALUES","http_code":400,"message":"Error reading request body"}})");
  EXPECT_EQ(FixedResponse(FixedReply::kX1).Status.HttpCode, 500);
  EXPECT_EQ(FixedResponse(FixedReply::kX2).Status.ErrorCode, "RESTRICTED_BY_PLAN");
  EXPECT_EQ(FixedResponse(FixedReply::kX2).Status.HttpCode, 403);
}

}  // namespace
}  // namespace tessaro::launcher::rest
