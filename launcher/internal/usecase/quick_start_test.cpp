#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/cookies/cookies.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/scriptrunner/scriptrunner.h"
#include "launcher/internal/scriptrunner/test_support.h"
#include "launcher/internal/usecase/events_test_support.h"
#include "launcher/internal/usecase/test_support.h"
#include "testing/fake_cloud/cookies.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"
#include "utils/validation.h"

namespace tessaro::launcher::usecase {
namespace {

namespace sr = scriptrunner::testing;
using tessaro::testing::FakeCloud;
using tessaro::testing::ReadFile;
using testing::Fakes;
using testing::StatusText;

constexpr std::string_view kAuthorization = "Bearer caller-token";
constexpr std::string_view kLogsKey = "logs-key-9";
const json::Uuid kObjectID = *json::Uuid::Parse("6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b");

// The two cookies the fake cookie service holds, and a custom one.
constexpr std::string_view kPremadeA = R"({"domain":".example.com","name":"sid","value":"fake-sid"})";
constexpr std::string_view kPremadeB = R"({"name":"theme","value":"dark"})";
constexpr std::string_view kCustomC = R"({"name":"c","value":"1"})";

// The browser service with a scripted QuickStart: a started profile is
// running for the script runner unless leaveStopped.
class QuickBrowser : public testing::FakeBrowserService {
 public:
  QuickBrowser(std::shared_ptr<testing::CallLog> log, std::shared_ptr<sr::FakeSupervisor> sup)
      : FakeBrowserService(log), log_(std::move(log)), sup_(std::move(sup)) {}

  Result<service::QuickStartResponse> quickResult = service::QuickStartResponse{121, "verdin", "9333", true};
  bool leaveStopped = false;
  std::string quickID;
  launcherapi::QuickProfile quick;

  Result<service::QuickStartResponse> QuickStart(const Ctx&, const std::string& userID, const std::string& workspaceID,
                                                 const std::string& profileID,
                                                 const launcherapi::QuickProfile& q) override {
    log_->Add("QuickStart " + userID + " " + workspaceID);
    quickID = profileID;
    quick = q;
    if (quickResult && !leaveStopped) sup_->Add(sr::Meta(profileID), true);
    return quickResult;
  }

 private:
  std::shared_ptr<testing::CallLog> log_;
  std::shared_ptr<sr::FakeSupervisor> sup_;
};

// The service over the real script runner (with the fake runner program)
// and the real cookie client; the fake cloud plays the cookie and logs
// services.
struct QuickEnv {
  FakeCloud cloud;
  Fakes fakes;
  tessaro::testing::TempDir dir;
  std::string scripts = dir.Join("scripts");
  std::string runnerPath = dir.Join("runner");
  std::shared_ptr<sr::FakeSupervisor> sup = std::make_shared<sr::FakeSupervisor>();
  std::shared_ptr<sr::FakeStarter> starter = std::make_shared<sr::FakeStarter>(sup);
  std::shared_ptr<executor::Executor> ex = executor::New();
  std::shared_ptr<QuickBrowser> browser = std::make_shared<QuickBrowser>(fakes.log, sup);
  std::optional<tessaro::testing::CookiesRoutes> cookieRoutes;
  launcherapi::OpenObjectResponse opened{launcherapi::OpenObject{"print('obj')\n", "job.py", 13}, Success()};
  bool forceHeadless = false;
  std::vector<std::string> allowed;

  QuickEnv() {
    std::filesystem::create_directories(scripts);
    std::ofstream(scripts + "/a.py") << "print('a')\n";
    sr::CopyFakeRunner(runnerPath);
    browser->gates = std::map<std::string, bool>{{"browsers:quick", true}, {"browsers:headless", true}};
  }
  ~QuickEnv() { ex->Shutdown(); }

  void Start() {
    ASSERT_TRUE(cloud.Start());
    cloud.On("POST", "/events/create").Reply(tessaro::testing::Status(201));
    cookieRoutes.emplace(tessaro::testing::InstallCookiesRoutes(cloud, "/c"));
    browser->logsURL = cloud.URL();
    browser->logsKey = std::string(kLogsKey);
  }

  std::shared_ptr<LauncherService> Service() {
    Fields f = fakes.MakeFields();
    f.browserService = browser;
    f.scriptRunner = scriptrunner::New({.runnerPath = runnerPath,
                                        .scriptsDirPath = scripts,
                                        .browserService = starter,
                                        .browserProcess = sup,
                                        .executor = ex,
                                        .profileStatus = status::NewProfileStatus(ex)});
    f.cookies = cookies::NewCookiesService(cloud.HttpsURL() + "/c", {.extraCaPem = cloud.CertificatePEM()});
    f.openObject = [this](const Ctx&, std::string_view, std::optional<bool>, const json::Uuid&) { return opened; };
    f.forceHeadless = forceHeadless;
    f.allowedBrowsers = allowed;
    return NewFromFields(std::move(f));
  }

  std::vector<utils::WorkspaceLogMessage> Events() { return testing::ReceivedEvents(cloud, kLogsKey); }
  bool QuickStarted() const {
    auto calls = fakes.log->Calls();
    return std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("QuickStart"); });
  }
  size_t CookieRequests() const { return cloud.Requests("GET", "/c/api/v1/cookies/qbp").size(); }
};

struct QuickStartTest : ::testing::Test, QuickEnv {
  void SetUp() override { Start(); }
};

launcherapi::QuickProfile V1(std::string browserType = "verdin") {
  launcherapi::QuickProfile q;
  q.BrowserType = std::move(browserType);
  q.OsType = "windows";
  return q;
}

// Canonical lower-case text of a version-1 UUID of the standard variant.
bool IsTimeUUID(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !std::isdigit(static_cast<unsigned char>(s[i])) && (s[i] < 'a' || s[i] > 'f')) return false;
  }
  return s[14] == '1' && std::string_view("89ab").find(s[19]) != std::string_view::npos;
}

TEST_F(QuickStartTest, RefusalsStartNothingAndLeaveNoFile) {
  const Error badToken = NewError("bad token");
  struct Row {
    std::string name;
    std::function<void(QuickEnv&, launcherapi::QuickProfile&)> setup;
    std::string status;  // a prefix of StatusText
  };
  const Row rows[] = {
      {"browser refused by the deployment", [](QuickEnv& t, auto&) { t.allowed = {"tarsier"}; },
       "BROWSER_NOT_SUPPORTED 400 "},
      {"gate lookup fails", [](QuickEnv& t, auto&) { t.browser->gates = Fail(ErrServiceUnavailable); },
       testing::StatusText(ToStatus(HandleError(ErrServiceUnavailable)))},
      {"quick gate off", [](QuickEnv& t, auto&) { t.browser->gates = std::map<std::string, bool>{}; },
       "RESTRICTED_BY_PLAN 403 Feature not available on your plan"},
      {"headless asked, its gate off",
       [](QuickEnv& t, launcherapi::QuickProfile& q) {
         q.IsHeadless = true;
         t.browser->gates = std::map<std::string, bool>{{"browsers:quick", true}};
       },
       "RESTRICTED_BY_PLAN 403 Feature not available on your plan"},
      {"headless forced, its gate off",
       [](QuickEnv& t, auto&) {
         t.forceHeadless = true;
         t.browser->gates = std::map<std::string, bool>{{"browsers:quick", true}};
       },
       std::string("RESTRICTED_BY_PLAN 403 ") + std::string(kMsgHeadlessRequired)},
      {"claims unreadable", [&](QuickEnv& t, auto&) { t.fakes.jwt->claims = Fail(badToken); },
       "INVALID_JWT_TOKEN 401 "},
      {"object cannot be opened",
       [](QuickEnv& t, launcherapi::QuickProfile& q) {
         q.ScriptObjectId = kObjectID;
         t.opened = {std::nullopt, ResponseStatus{"OBJECT_NOT_FOUND", 404, "no such object"}};
       },
       "OBJECT_NOT_FOUND 404 no such object"},
      {"temporary script cannot be written",
       [](QuickEnv& t, launcherapi::QuickProfile& q) {
         q.ScriptObjectId = kObjectID;
         q.Automation = "selenium";
         t.scripts = t.dir.Join("missing");
       },
       "LOCAL_STORAGE_ACCESS_FAILED 500 failed to write temporary script file"},
      {"scripts folder cannot be listed",
       [](QuickEnv& t, launcherapi::QuickProfile& q) {
         q.ScriptFile = "a.py";
         t.scripts = t.dir.Join("missing");
       },
       "LOCAL_STORAGE_ACCESS_FAILED 500 Error getting scripts"},
      {"script file not in the folder", [](QuickEnv&, launcherapi::QuickProfile& q) { q.ScriptFile = "b.py"; },
       "SCRIPT_NOT_FOUND 404 Script file b.py not found"},
      {"empty script file and no object", [](QuickEnv&, launcherapi::QuickProfile& q) { q.ScriptFile = ""; },
       "BAD_REQUEST_VALUES 400 Script file must not be empty"},
      {"script without automation", [](QuickEnv&, launcherapi::QuickProfile& q) { q.ScriptFile = "a.py"; },
       "SCRIPT_AUTOMATION_NOT_SUPPORTED 400 Automation type is required to run scripts"},
      {"object script with puppeteer",
       [](QuickEnv&, launcherapi::QuickProfile& q) {
         q.ScriptObjectId = kObjectID;
         q.Automation = "puppeteer";
       },
       "SCRIPT_AUTOMATION_NOT_SUPPORTED 400 Only Selenium automation is supported for running scripts"},
      {"no pre-made cookies for the website",
       [](QuickEnv& t, launcherapi::QuickProfile& q) {
         q.ScriptObjectId = kObjectID;
         q.Automation = "selenium";
         q.AdvancedCookies = structs::AdvancedCookies{true, "example.com"};
         t.cookieRoutes->ListCookiesQBP.Reply(
             tessaro::testing::Json(200, tessaro::testing::EnvelopeJson(404, "COOKIES_NOT_AVAILABLE", "none")));
       },
       "COOKIES_NOT_AVAILABLE 404 No pre-made cookies are available for the selected website at the moment"},
      {"cookie service refuses otherwise",
       [](QuickEnv& t, launcherapi::QuickProfile& q) {
         q.AdvancedCookies = structs::AdvancedCookies{true, "example.com"};
         t.cookieRoutes->ListCookiesQBP.Reply(
             tessaro::testing::Json(200, tessaro::testing::EnvelopeJson(429, "TOO_MANY_REQUESTS", "slow down")));
       },
       "TOO_MANY_REQUESTS 429 slow down"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QuickEnv t;
    t.Start();
    launcherapi::QuickProfile q = V1();
    row.setup(t, q);
    auto reply = t.Service()->StartQuickBrowserProfileV2(Background(), kAuthorization, "user-1", "ws-1", q);
    EXPECT_TRUE(StatusText(reply.Status).starts_with(row.status)) << StatusText(reply.Status);
    EXPECT_FALSE(reply.Data);
    EXPECT_FALSE(t.QuickStarted());
    EXPECT_EQ(tessaro::testing::FilesBelow(t.scripts),
              (std::filesystem::exists(t.scripts) ? std::vector<std::string>{"a.py"} : std::vector<std::string>{}));
    EXPECT_TRUE(t.Events().empty());
  }
}

TEST_F(QuickStartTest, AFailedStartAnswersThroughTheTableWithoutAnEvent) {
  browser->quickResult = Fail(ErrTooManyRequests);
  launcherapi::QuickProfile q = V1();
  q.ScriptObjectId = kObjectID;
  q.Automation = "selenium";
  auto reply = Service()->StartQuickBrowserProfile(Background(), kAuthorization, "user-1", "ws-1", q);
  EXPECT_EQ(StatusText(reply.Status), StatusText(ToStatus(HandleError(ErrTooManyRequests))));
  EXPECT_FALSE(reply.Data);
  EXPECT_EQ(tessaro::testing::FilesBelow(scripts), std::vector<std::string>{"a.py"});
  EXPECT_TRUE(Events().empty());
}

TEST_F(QuickStartTest, OneGateCallThenTheStartWithANewTimeUUID) {
  auto reply = Service()->StartQuickBrowserProfile(Background(), kAuthorization, "user-1", "ws-1", V1());
  EXPECT_EQ(StatusText(reply.Status), " 200 9333");
  ASSERT_TRUE(reply.Data);
  EXPECT_TRUE(IsTimeUUID(reply.Data->ProfileId)) << reply.Data->ProfileId;
  EXPECT_EQ(browser->quickID, reply.Data->ProfileId);
  EXPECT_EQ(fakes.log->Calls(), (std::vector<std::string>{"IsFeatureEnabled ws-1 browsers:quick browsers:headless",
                                                          "GetTokenClaims caller-token", "QuickStart user-1 ws-1"}));

  auto second = Service()->StartQuickBrowserProfileV2(Background(), kAuthorization, "user-1", "ws-1", V1());
  EXPECT_EQ(StatusText(second.Status), " 200 Quick profile started successfully");
  ASSERT_TRUE(second.Data);
  EXPECT_NE(second.Data->Id, reply.Data->ProfileId);
  EXPECT_EQ(*json::MarshalJSON(*second.Data), R"({"browser_type":"verdin","core_version":121,"id":")" +
                                                  second.Data->Id +
                                                  R"(","is_quick":true,"port":"9333","proxy_ip_refreshed":true})");
}

TEST_F(QuickStartTest, CookiesAreCustomThenPremadeInOneArray) {
  struct Row {
    std::string name;
    std::optional<std::string> custom;
    std::string want;
  };
  const std::string premade = std::string(kPremadeA) + "," + std::string(kPremadeB);
  const Row rows[] = {
      {"custom and pre-made", "[" + std::string(kCustomC) + "]", "[" + std::string(kCustomC) + "," + premade + "]"},
      {"custom text that is no array", R"({"name":"c"})", "[" + premade + "]"},
      {"no custom cookies", std::nullopt, "[" + premade + "]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    launcherapi_v4::QuickProfile q4;
    q4.BrowserType = "verdin";
    q4.OsType = "windows";
    q4.Cookies = row.custom;
    q4.AdvancedCookies = structs::AdvancedCookies{true, "example.com"};
    q4.VellumCookies = "[]";  // never carried over
    auto reply = Service()->StartQuickBrowserProfileV4(Background(), kAuthorization, "user-1", "ws-1", q4);
    ASSERT_EQ(reply.Status.HttpCode, 200) << StatusText(reply.Status);
    EXPECT_EQ(browser->quick.VellumCookies, row.want);
    EXPECT_EQ(browser->quick.Cookies, row.custom);
    ASSERT_TRUE(browser->quick.AdvancedCookies);
    EXPECT_EQ(browser->quick.AdvancedCookies->TargetWebsite, "example.com");

    launcherapi::QuickProfile q1 = V1();
    q1.Cookies = row.custom;
    q1.AdvancedCookies = structs::AdvancedCookies{true, "example.com"};
    reply = Service()->StartQuickBrowserProfileV2(Background(), kAuthorization, "user-1", "ws-1", q1);
    ASSERT_EQ(reply.Status.HttpCode, 200) << StatusText(reply.Status);
    EXPECT_EQ(browser->quick.VellumCookies, row.want);
  }
  auto asked = cloud.Requests("GET", "/c/api/v1/cookies/qbp");
  ASSERT_FALSE(asked.empty());
  EXPECT_NE(asked[0].target.find("website=example.com"), std::string::npos) << asked[0].target;
  EXPECT_EQ(*asked[0].Header("Authorization"), kAuthorization);

  // Without the import flag the service is not asked.
  const size_t before = CookieRequests();
  launcherapi::QuickProfile q = V1();
  q.AdvancedCookies = structs::AdvancedCookies{false, "example.com"};
  ASSERT_EQ(Service()->StartQuickBrowserProfile(Background(), kAuthorization, "user-1", "ws-1", q).Status.HttpCode,
            200);
  EXPECT_EQ(CookieRequests(), before);
  EXPECT_FALSE(browser->quick.VellumCookies);
}

TEST_F(QuickStartTest, AnObjectScriptBeatsTheFileAndRunsOnTheForcedHeadlessProfile) {
  forceHeadless = true;
  launcherapi::QuickProfile q = V1();
  q.ScriptObjectId = kObjectID;
  q.ScriptFile = "a.py";
  q.Automation = "selenium";
  auto reply = Service()->StartQuickBrowserProfile(Background(), kAuthorization, "user-1", "ws-1", q);
  ASSERT_EQ(reply.Status.HttpCode, 200) << StatusText(reply.Status);
  EXPECT_EQ(browser->quick.IsHeadless, std::optional<bool>(true));
  EXPECT_EQ(tessaro::testing::FilesBelow(scripts), std::vector<std::string>{"a.py"});
  ASSERT_TRUE(tessaro::testing::Eventually(
      [&] { return ex->ScriptState(browser->quickID) != std::optional<std::string>("running"); }));
  EXPECT_EQ(ReadFile(runnerPath + ".stdin"), "print('obj')\n");

  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Action, "script run success in start quick profile");
  EXPECT_EQ(events[0].EventType, "scripts");
  EXPECT_EQ(events[0].Operator, "user-1");
  EXPECT_TRUE(events[0].OperationEntity.ends_with("_job.py")) << events[0].OperationEntity;
}

TEST_F(QuickStartTest, AFailedScriptRunStillAnswers200AndReportsTheScript) {
  browser->leaveStopped = true;  // the runner finds no running profile
  launcherapi::QuickProfile q = V1();
  q.ScriptFile = "a.py";
  q.Automation = "selenium";
  auto reply = Service()->StartQuickBrowserProfileV2(Background(), kAuthorization, "user-1", "ws-1", q);
  EXPECT_EQ(StatusText(reply.Status), " 200 Quick profile started successfully");
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].Action.starts_with("script run failed in start quick profile v2")) << events[0].Action;
  EXPECT_EQ(events[0].EventType, "profiles");
  EXPECT_EQ(events[0].OperationEntity, "a.py");
  EXPECT_EQ(events[0].WorkspaceID, "ws-1");
}

TEST_F(QuickStartTest, TheTemporaryScriptGoesWhenTheRunCannotReadIt) {
  std::filesystem::remove(runnerPath);  // the runner is missing
  launcherapi::QuickProfile q = V1();
  q.ScriptObjectId = kObjectID;
  q.Automation = "selenium";
  auto reply = Service()->StartQuickBrowserProfile(Background(), kAuthorization, "user-1", "ws-1", q);
  EXPECT_EQ(reply.Status.HttpCode, 200) << StatusText(reply.Status);
  EXPECT_TRUE(QuickStarted());
  EXPECT_EQ(tessaro::testing::FilesBelow(scripts), std::vector<std::string>{"a.py"});
  EXPECT_TRUE(Events().empty());
}

// ---- Version 3 ----

launcherapi_v3::QuickProfile V3(std::string_view body) {
  launcherapi_v3::QuickProfile q;
  Error err = json::UnmarshalJSON(body, q);
  EXPECT_FALSE(err) << body << ": " << err.Text();
  return q;
}

TEST_F(QuickStartTest, Version3LenientFillsSubstitutesAndDefaults) {
  struct Row {
    std::string name;
    std::string body;
    std::map<std::string, std::string> flags;  // expected, by JSON name
  };
  const Row rows[] = {
      {"android without a media-devices flag",
       R"({"os_type":"android"})",
       {{"media_devices_masking", "mask"},
        {"graphics_noise", "mask"},
        {"canvas_noise", "mask"},
        {"ports_masking", "mask"},
        {"proxy_masking", "disabled"},
        {"audio_masking", "natural"}}},
      {"windows",
       R"({})",
       {{"media_devices_masking", "natural"}, {"startup_behavior", "recover"}, {"quic_mode", "disabled"}}},
      {"natural graphics noise",
       R"({"parameters":{"flags":{"graphics_noise":"natural"}}})",
       {{"graphics_noise", "natural"}, {"canvas_noise", "natural"}}},
      {"a proxy and a navigator",
       R"({"parameters":{"proxy":{"host":"127.0.0.1","port":8080},"fingerprint":{"navigator":{"hardware_concurrency":4,"platform":"Win32","user_agent":"ua"}}}})",
       {{"proxy_masking", "custom"}}},
  };
  allowed = {"tarsier"};  // no browser type given: the allow-list is not asked
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto reply =
        Service()->StartQuickBrowserProfileV3(Background(), kAuthorization, "", "user-1", "ws-1", V3(row.body), {});
    ASSERT_EQ(reply.Status.HttpCode, 200) << StatusText(reply.Status);
    EXPECT_EQ(browser->quick.BrowserType, "verdin");
    auto flags = json::MarshalJSON(browser->quick.Parameters.Flags);
    ASSERT_TRUE(flags);
    json::Map<json::Any> got;
    ASSERT_FALSE(json::Unmarshal(*flags, got)) << *flags;
    for (const auto& [k, v] : row.flags) EXPECT_EQ(*json::Marshal(got[k]), "\"" + v + "\"") << k << " in " << *flags;
  }
  EXPECT_EQ(browser->quick.OsType, "windows");
  ASSERT_TRUE(browser->quick.Proxy);
  EXPECT_EQ(browser->quick.Proxy->Type, std::optional<structs::ProxyType>("http"));
  auto fingerprint = json::MarshalJSON(browser->quick.Parameters.Fingerprint);
  ASSERT_TRUE(fingerprint);
  EXPECT_NE(fingerprint->find(R"("max_touch_points":5)"), std::string::npos) << *fingerprint;

  // A browser type that is given is checked.
  auto refused = Service()->StartQuickBrowserProfileV3(Background(), kAuthorization, "", "user-1", "ws-1",
                                                       V3(R"({"browser_type":"verdin"})"), {});
  EXPECT_EQ(refused.Status.ErrorCode, "BROWSER_NOT_SUPPORTED");
}

TEST_F(QuickStartTest, Version3StrictNeedsEveryFieldInOrder) {
  auto reply =
      Service()->StartQuickBrowserProfileV3(Background(), kAuthorization, "true", "user-1", "ws-1", V3("{}"), {});
  std::string want = "BAD_REQUEST_VALUES 400 missing field value: ";
  const char* fields[] = {"browser_type",        "is_headless",          "os_type",
                          "audio_masking",       "canvas_noise",         "fonts_masking",
                          "geolocation_masking", "geolocation_popup",    "graphics_masking",
                          "graphics_noise",      "localization_masking", "media_devices_masking",
                          "navigator_masking",   "ports_masking",        "proxy_masking",
                          "quic_mode",           "screen_masking",       "startup_behavior",
                          "timezone_masking",    "webrtc_masking"};
  for (size_t i = 0; i < std::size(fields); ++i) {
    want += (i ? ", " : "") + std::string("missing field '") + fields[i] + "' in strict-mode";
  }
  EXPECT_EQ(StatusText(reply.Status), want);
  EXPECT_FALSE(QuickStarted());
}

// ---- Version 4 ----

TEST_F(QuickStartTest, Version4LenientFlagsTakeTheirOwnTable) {
  launcherapi_v4::QuickProfile q;
  q.BrowserType = "verdin";
  q.OsType = "macos";
  q.Parameters = structs::QuickProfileMetaParamsV4{};
  q.Parameters->Flags = structs::ProfileMetaFlagsOptional{};
  q.Parameters->Flags->FontsMasking = "natural";
  q.VellumCookies = R"([{"name":"x"}])";  // never carried over
  auto reply = Service()->StartQuickBrowserProfileV4(Background(), kAuthorization, "user-1", "ws-1", q);
  ASSERT_EQ(reply.Status.HttpCode, 200) << StatusText(reply.Status);
  EXPECT_FALSE(browser->quick.VellumCookies);
  EXPECT_EQ(*json::MarshalJSON(browser->quick.Parameters.Flags),
            R"({"audio_masking":"natural","canvas_noise":"natural","fonts_masking":"natural",)"
            R"("geolocation_masking":"mask","geolocation_popup":"prompt","graphics_masking":"natural",)"
            R"("graphics_noise":"natural","localization_masking":"mask","media_devices_masking":"natural",)"
            R"("navigator_masking":"natural","ports_masking":"natural","proxy_masking":"disabled",)"
            R"("screen_masking":"mask","timezone_masking":"mask","webrtc_masking":"mask"})");
  EXPECT_EQ(browser->quick.OsType, "macos");
  EXPECT_FALSE(browser->quick.Parameters.CustomStartUrls);
}

TEST_F(QuickStartTest, Version4StrictFlagsMustBeComplete) {
  launcherapi_v4::QuickProfile q;
  q.BrowserType = "verdin";
  q.OsType = "windows";
  q.StrictMode = true;
  auto reply = Service()->StartQuickBrowserProfileV4(Background(), kAuthorization, "user-1", "ws-1", q);
  EXPECT_EQ(StatusText(reply.Status), "BAD_REQUEST_VALUES 400 Error quick profile creation");

  q.Parameters = structs::QuickProfileMetaParamsV4{};
  q.Parameters->Flags = structs::ProfileMetaFlagsOptional{};
  q.Parameters->Flags->FontsMasking = "natural";
  reply = Service()->StartQuickBrowserProfileV4(Background(), kAuthorization, "user-1", "ws-1", q);
  EXPECT_EQ(StatusText(reply.Status), "BAD_REQUEST_VALUES 400 Error quick profile creation");
  EXPECT_FALSE(QuickStarted());

  // Every required flag given: taken as given, the optional ones absent.
  auto complete = utils::FlagsToOptionalFlags<structs::ProfileMetaFlagsOptional>(
      structs::ProfileMetaFlags{"mask", std::nullopt, "natural", "mask", "block", "mask", "mask", "mask", "mask",
                                "mask", "mask", "custom", std::nullopt, "mask", std::nullopt, "mask", "mask"});
  q.Parameters->Flags = complete;
  reply = Service()->StartQuickBrowserProfileV4(Background(), kAuthorization, "user-1", "ws-1", q);
  ASSERT_EQ(reply.Status.HttpCode, 200) << StatusText(reply.Status);
  EXPECT_EQ(browser->quick.Parameters.Flags.GeolocationPopup, "block");
  EXPECT_EQ(browser->quick.Parameters.Flags.ProxyMasking, "custom");
  EXPECT_FALSE(browser->quick.Parameters.Flags.QuicMode);
}

}  // namespace
}  // namespace tessaro::launcher::usecase
