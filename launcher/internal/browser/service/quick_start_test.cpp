// Quick start against the fake cloud and the fake adapter: the start
// request the adapter sees, cookies, window mode, the workspace event, and
// what a failed quick start leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/service/start_test_support.h"
#include "launcher/internal/errors.h"
#include "openapi/gen/launcherapi/records.h"

namespace tessaro::launcher::service {
namespace {

using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::JsonValue;
using testing::kUser;
using testing::kWorkspace;
using testing::Logged;
using testing::QuickReady;

// The caller's record; extra is appended to its JSON members.
gen::launcherapi::QuickProfile Quick(std::string_view extra = "", std::string_view masking = "mask") {
  std::string text = R"({"browser_type":"verdin","core_version":134,"os_type":"linux","parameters":)"
                     R"({"fingerprint":{},"flags":)" +
                     Sprintf(QUICK_FLAGS, masking) + "}";
  if (!extra.empty()) text += "," + std::string(extra);
  text += "}";
  gen::launcherapi::QuickProfile q;
  Error err = json::Unmarshal(text, q);
  EXPECT_FALSE(err) << err.Text() << " in " << text;
  return q;
}

std::string Id(int n) { return Sprintf("00000000-0000-4000-8000-1000000000%02d", n); }

class QuickStartTest : public testing::StartTest {
 protected:
  void SetUp() override {
    testing::StartTest::SetUp();
    if (HasFatalFailure()) return;
    routes->ProfileQuick.Reply(Json(200, QuickReady(false)));
  }

  Result<QuickStartResponse> QuickStart(const std::string &id, const gen::launcherapi::QuickProfile &q) {
    return svc->QuickStart(Background(), std::string(kUser), std::string(kWorkspace), id, q);
  }
  // The adapter start requests of the profile, as JSON.
  std::vector<JsonValue> StartRequests(const std::string &id) {
    std::vector<JsonValue> out;
    for (const auto &c : tessaro::testing::ReadFakeAdapterCalls(fakeCore)) {
      if (c.method != "Plugin.Start") continue;
      auto v = JsonValue::parse(c.arg);
      if (v["ProfileID"] == id) out.push_back(std::move(v));
    }
    return out;
  }
  std::vector<std::string> CookieImports() {
    std::vector<std::string> out;
    for (const auto &c : tessaro::testing::ReadFakeAdapterCalls(fakeCore)) {
      if (c.method == "Plugin.ImportCookies") out.push_back(c.arg);
    }
    return out;
  }
  // The error codes pushed for the profile, in order.
  std::vector<std::string> PushedCodes(const std::string &id) {
    std::vector<std::string> out;
    for (const auto &frame : Pushed()) {
      for (const auto &p : frame["Profiles"]) {
        if (p["ProfileID"] == id && p.contains("error_code")) out.push_back(p["error_code"]);
      }
    }
    return out;
  }
};

TEST_F(QuickStartTest, AQuickProfileStartsInItsFolderAndIsAnnouncedByItsName) {
  const std::string id = Id(1);
  auto started = QuickStart(id, Quick());
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_EQ(started->AdapterResponse, "9222");
  EXPECT_EQ(started->CoreVersion, 134);
  EXPECT_EQ(started->BrowserType, "verdin");

  auto meta = bp->GetProfileMeta(id);
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->IsQuick);
  EXPECT_TRUE(meta->IsLocal);
  EXPECT_EQ(meta->FolderID, "quickprofiles");
  EXPECT_EQ(meta->Name, "name_1");
  auto folder = markers->GetFolder(kUser, kWorkspace, id);
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, "quickprofiles");

  // The workspace event names the generated name; no failed-start event.
  auto events = cloud.Requests("POST", "/logs/events/create");
  ASSERT_EQ(events.size(), 1u);
  auto body = JsonValue::parse(events[0].body);
  EXPECT_EQ(body["action"], "quick profile launched");
  EXPECT_EQ(body["operation_entity"], "name_1");
  EXPECT_EQ(body["operator"], kUser);
  EXPECT_TRUE(names->Freed().empty());
}

TEST_F(QuickStartTest, AutomationAndHeadlessReachTheAdapterAsAsked) {
  struct Case {
    std::string extra;
    bool selenium, puppeteer, headless;
  };
  const Case cases[] = {
      {"", false, false, false},
      {R"("automation":"selenium")", true, false, false},
      {R"("automation":"puppeteer")", false, true, false},
      {R"("automation":"playwright","is_headless":true)", false, true, true},
  };
  int n = 10;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.extra);
    const std::string id = Id(++n);
    ASSERT_TRUE(QuickStart(id, Quick(c.extra)));
    auto reqs = StartRequests(id);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["Selenium"], c.selenium);
    EXPECT_EQ(reqs[0]["Puppeteer"], c.puppeteer);
    EXPECT_EQ(reqs[0]["Headless"], c.headless);
  }
}

TEST_F(QuickStartTest, ProxyMaskingDisabledStartsWithoutTheManagersProxy) {
  routes->ProfileQuick.Reply(Json(200, QuickReady(true)));
  Listen();
  const std::string id = Id(2);
  auto started = QuickStart(id, Quick("", "disabled"));
  ASSERT_TRUE(started) << started.error().Text();
  auto reqs = StartRequests(id);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0]["Overrides"].is_null());
  EXPECT_THAT(PushedStatuses(id), ::testing::Not(::testing::Contains("validate_proxy")));

  // Masked, the same answer's dead proxy fails the start at its check.
  EXPECT_FALSE(QuickStart(Id(3), Quick()));
}

TEST_F(QuickStartTest, PreMadeCookiesWinAndAFailedImportIsOnlyAWarning) {
  Listen();
  struct Case {
    std::string extra;
    std::vector<std::string> imported;  // cookie texts the adapter was given
    bool fails;
  };
  const Case cases[] = {
      {R"("cookies":"plain","vellum_cookies":"premade")", {"premade"}, false},
      {R"("cookies":"plain")", {"plain"}, false},
      {R"("cookies":"")", {}, false},
      {R"("cookies":"plain","vellum_cookies":"premade")", {"premade"}, true},
  };
  Configure([](auto &cfg) { cfg.liveErrors = true; });
  int n = 20;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.extra + (c.fails ? " (import fails)" : ""));
    const std::string id = Id(++n);
    Configure([&](auto &cfg) {
      cfg.errors.clear();
      if (c.fails) cfg.errors["Plugin.ImportCookies"] = "cookie jar locked";
    });
    const auto before = CookieImports().size();
    auto started = QuickStart(id, Quick(c.extra));
    ASSERT_TRUE(started) << started.error().Text();
    auto imports = CookieImports();
    std::vector<std::string> texts;
    for (size_t i = before; i < imports.size(); ++i) texts.push_back(JsonValue::parse(imports[i])["Cookies"]);
    EXPECT_EQ(texts, c.imported);
    auto codes = PushedCodes(id);
    if (c.fails) {
      EXPECT_THAT(codes, ::testing::Contains("IMPORT_COOKIES_ERROR"));
      EXPECT_EQ(status->GetStatus(id).Status, "browser_running");
    } else {
      EXPECT_THAT(codes, ::testing::Not(::testing::Contains("IMPORT_COOKIES_ERROR")));
    }
  }
}

TEST_F(QuickStartTest, AWindowModeIsAWarningAndHeadlessIgnoresIt) {
  Configure([](auto &cfg) { cfg.errors["Plugin.MaximizeWindow"] = "no window"; });
  Listen();
  const std::string headless = Id(30);
  ASSERT_TRUE(QuickStart(headless, Quick(R"("is_headless":true,"window_mode":"maximized")")));
  EXPECT_EQ(AdapterCalls("Plugin.MaximizeWindow"), 0u);

  const std::string shown = Id(31);
  cloud.ClearRequests();
  auto started = QuickStart(shown, Quick(R"("window_mode":"maximized")"));
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_EQ(AdapterCalls("Plugin.MaximizeWindow"), 1u);
  EXPECT_EQ(status->GetStatus(shown).Status, "browser_running");
  EXPECT_THAT(PushedCodes(shown), ::testing::Contains("CHANGE_WINDOW_MODE_ERROR"));
  auto events = cloud.Requests("POST", "/logs/events/create");
  ASSERT_EQ(events.size(), 1u) << "only the launch event";
  EXPECT_EQ(JsonValue::parse(events[0].body)["action"], "quick profile launched");
}

TEST_F(QuickStartTest, AFailedBrowserStartLeavesNoFolderAndFreesTheGeneratedName) {
  Configure([](auto &cfg) { cfg.errors["Plugin.Start"] = "no display"; });
  const std::string id = Id(40);
  auto failed = QuickStart(id, Quick());
  ASSERT_FALSE(failed);
  const auto now = status->GetStatus(id);
  EXPECT_EQ(now.Status, "start_browser_error");
  EXPECT_EQ(now.Message, "failed to start quick browser");
  EXPECT_TRUE(cloud.Requests("POST", "/logs/events/create").empty()) << "no failed-start event, no launch event";
  EXPECT_FALSE(std::filesystem::exists(ProfileDir(id)));
  EXPECT_THAT(names->Freed(), ElementsAre("name_1"));

  // A name the caller gave is never freed.
  const std::string named = Id(41);
  ASSERT_FALSE(QuickStart(named, Quick(R"("name":"Mine")")));
  EXPECT_FALSE(std::filesystem::exists(ProfileDir(named)));
  EXPECT_THAT(names->Freed(), ElementsAre("name_1"));
}

TEST_F(QuickStartTest, FailuresBeforeTheBrowserSendTheirEventsAndCleanUp) {
  struct Case {
    std::string name;
    std::function<void()> inject;
    std::string event;  // the failed-start event's action starts so
    bool freed;         // the generated name is freed
  };
  const Case cases[] = {
      {"metadata", [&] { routes->ProfileQuick.Reply(Json(500, EnvelopeJson(500, "PM_DOWN", "down"))); },
       "quick profile start failed on download metadata: :", false},
      {"core", [&] { startCores->coreInRoutine = Fail(ErrCoreDownloadingStarted); },
       "quick profile start failed on download core: :downloading of core started", true},
      {"empty core", [&] { startCores->coreInRoutine = std::string(); },
       "quick profile start failed: :browser core step returned an empty path without an error", true},
      {"set folder", [&] { markers->failing = "SetFolder"; },
       "quick profile start failed on set folder: :marker write refused", true},
      {"adapter",
       [&] {
         std::filesystem::create_directories(dir.Join("bare"));
         startCores->coreInRoutine = dir.Join("bare");
       },
       "quick profile start failed on start adapter::", true},
  };
  int n = 50;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = Id(++n);
    routes->ProfileQuick.Reply(Json(200, QuickReady(false)));
    startCores->coreInRoutine = fakeCore;
    markers->failing.clear();
    cloud.ClearRequests();
    const auto freedBefore = names->Freed().size();
    c.inject();
    ASSERT_FALSE(QuickStart(id, Quick()));
    auto events = cloud.Requests("POST", "/logs/events/create");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_THAT(std::string(JsonValue::parse(events[0].body)["action"]), ::testing::StartsWith(c.event));
    EXPECT_FALSE(std::filesystem::exists(ProfileDir(id)));
    EXPECT_EQ(names->Freed().size(), freedBefore + (c.freed ? 1 : 0));
  }
}

TEST_F(QuickStartTest, TheLaunchEventIsTriedWithoutAKey) {
  auto keyless = New(bp, startCores, storage, client, markers, pcs, nullptr, startGw, proxy::New(startGw), status,
                     nullptr, nullptr, cloud.URL() + "/logs", "", {}, {"127.0.0.1"}, hub);
  Logged().Clear();
  auto started = keyless->QuickStart(Background(), std::string(kUser), std::string(kWorkspace), Id(60), Quick());
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_THAT(Logged().Text(), HasSubstr("failed to send logs: "));
}

}  // namespace
}  // namespace tessaro::launcher::service
