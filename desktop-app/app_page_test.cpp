// The shipped front end in the real App's window over the real launcher:
// the "local" environment's cloud played by the fake cloud, a fake core in
// Chromium mode in the data folder, the page driven as a user would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common/datadir.h"
#include "common/format.h"
#include "desktop-app/app.h"
#include "desktop-app/app_test_support.h"
#include "desktop-app/frontend_files.h"
#include "desktop-app/internal/webview/testdata/harness.h"
#include "launcher/pkg/adapter/desktop/adapter.h"
#include "testing/fake_adapter/chromium.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/fake_cloud/account.h"
#include "testing/fake_cloud/browser_core.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/ip_lookup.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/local_client.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"
#include "testing/watched_child.h"
#include "testing/xvfb.h"
#include "utils/jwt.h"

namespace tessaro::desktop {
namespace {

namespace fs = std::filesystem;
namespace wt = webview::testdata;
using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;

constexpr uint16_t kCloudPort = 47800;  // the "local" environment's cloud
constexpr std::string_view kWorkspace = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kUser = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr std::string_view kFolder = "9b2c1d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e";
constexpr std::string_view kProfile = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
// Shaped like kProfile, but the payload handler in SetUp answers 404 to a target without
// kProfile's text, so a start with this id is refused by the cloud.
constexpr std::string_view kUnknownProfile = "6e1f4a2b-0c3d-4e5f-8a9b-1c2d3e4f5a6b";

// The profile manager's start payload of a local verdin profile.
std::string LocalProfilePayload() {
  // Already JSON, so it is spliced in with %s below; the folder id is plain text and goes through
  // %q, which supplies its quotes.
  const std::string flags =
      R"({"audio_masking":"natural","fonts_masking":"mask","geolocation_masking":"mask","geolocation_popup":"prompt",)"
      R"("graphics_masking":"mask","graphics_noise":"natural","localization_masking":"mask",)"
      R"("media_devices_masking":"mask","navigator_masking":"mask","ports_masking":"natural",)"
      R"("proxy_masking":"mask","screen_masking":"mask","timezone_masking":"mask","webrtc_masking":"mask"})";
  return EnvelopeJson(
      200, "", "",
      Sprintf(R"({"core":{"abort_start_if_proxy_leaks":false,"auto_update_core":false,"browser":{"browser_type":)"
              R"("verdin","core_version":134,"os_type":"linux"},"browser_version":"134.0.6998.35"},"fingerprint":{},)"
              R"("flags":%s,"folder_id":%q,"is_local":true,"name":"Shop"})",
              flags, kFolder));
}

// Reports key with the value of the page expression expr once it is truthy.
std::string ReportWhen(const std::string& key, const std::string& expr) {
  // The probe runs at once and then every 100 ms. An exception counts as "not yet", so expr may
  // touch elements that do not exist so far. Falsy values such as "", 0 or false are not reported:
  // a caller who expects one wraps it in an array, which is truthy whatever it holds. A page load
  // drops the timer, so a probe must be placed after the load it is about.
  return Sprintf(R"js((() => {
    const probe = () => { try { return (%s); } catch (_) { return undefined; } };
    const tick = () => { const v = probe(); if (v) tessaro.Test.Report(%s, v); else setTimeout(tick, 100); };
    tick();
  })();)js",
                 expr, Quote(key));
}

// The row of a profile once its status cell shows status: [shown word,
// tooltip, port].
std::string RowWithStatus(std::string_view id, std::string_view status) {
  // Gives JavaScript source, not a result: null keeps ReportWhen polling until the status matches.
  // The id has to be quoted inside the selector, because an unquoted CSS attribute value may not
  // begin with a digit, as kProfile does.
  return Sprintf(R"js((() => {
    const cell = document.querySelector('tr[data-profile-id=%s] td.status');
    if (!cell || cell.dataset.status !== %s) return null;
    return [cell.textContent, cell.title, cell.parentNode.querySelector("td.port").textContent];
  })())js",
                 Quote(std::string(id)), Quote(std::string(status)));
}

// The text table of a locale's index page.
nlohmann::json LocaleTexts(const std::string& locale) {
  // Read from the same embedded files the window serves, so the expected words follow the shipped
  // page instead of being repeated in the test. A missing page or table gives a null value and bad
  // JSON a discarded one; the caller's is_object() check stops on both.
  auto files = webview::AssetFS::FromEmbedded(FrontendFiles());
  auto page = files->Read(locale + "/index.html");
  if (!page) return {};
  const std::string_view start = "window.STANDIN_TEXT = ";
  auto at = page->find(start);
  // When the start text is missing, at is npos and this search yields npos too, so the check below
  // covers both cases.
  auto end = page->find(";</script>", at);
  if (at == std::string_view::npos || end == std::string_view::npos) return {};
  at += start.size();
  return nlohmann::json::parse(page->substr(at, end - at), nullptr, false);
}

// Sets up what the App needs around it (display, fake cloud, account token, installed core) before
// a test makes the App, and gives tests two ways to follow the page: WaitLoads counts finished
// loads, Await polls an expression inside the page.
class AppPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = &testenv::Setup();
    auto display = tessaro::testing::HeadlessDisplay();
    ASSERT_TRUE(display) << display.error().Text();
    if (!tessaro::testing::ChromiumAvailable()) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";

    // The ports are fixed for every program on this machine: wait a while
    // for another user of them to let them go.
    const bool free = tessaro::testing::Eventually(
        [] {
          // One port in use fails the whole round, and the round is tried again for up to 60
          // seconds. This has to come before cloud_.Start, which takes kCloudPort itself.
          for (uint16_t port : {kCloudPort, uint16_t(45000), uint16_t(45001), uint16_t(45002), uint16_t(45003)}) {
            if (!tessaro::testing::LoopbackPortFree(port)) return false;
          }
          return true;
        },
        std::chrono::seconds(60));
    if (!free) GTEST_SKIP() << "another program holds the fixed ports";
    auto up = cloud_.Start(kCloudPort, 0);
    ASSERT_TRUE(up) << up.error().Text();
    utils::JWT jwt;
    jwt.SetSecret("page-test-secret");
    utils::Claims claims{{"userID", utils::TextClaim(kUser)},
                         {"email", utils::TextClaim(std::string(kUser) + "@example.com")},
                         {"workspaceID", utils::TextClaim(kWorkspace)},
                         {"workspaceRole", utils::TextClaim("owner")},
                         {"isAutomation", utils::BoolClaim(false)},
                         {"verified", utils::BoolClaim(true)},
                         {"iat", utils::IntClaim(SystemClock()->Now().Unix())}};
    // The same token is handed out by the account routes, typed into the page and finally searched
    // for in the logs, so it is kept in the fixture. One hour outlasts the waits of the test.
    token_ = jwt.GenerateJWTTokenFor(claims, std::chrono::hours(1));
    ASSERT_FALSE(token_.empty());

    pm_.emplace(tessaro::testing::InstallProfileManagerRoutes(cloud_, ""));
    // Only the one profile is known to the profile manager.
    auto payload = [](const tessaro::testing::RecordedRequest& r) {
      // The id is looked for in the request target: one naming kProfile gets the payload, one
      // naming kUnknownProfile gets the PROFILE_NOT_FOUND that the test later expects on the page.
      if (r.target.find(kProfile) == std::string::npos) {
        return Json(404, EnvelopeJson(404, "PROFILE_NOT_FOUND", "profile not found"));
      }
      return Json(200, LocalProfilePayload());
    };
    pm_->ProfileData.Handle(payload);
    pm_->Baked.Handle(payload);
    auto bcs = tessaro::testing::InstallBrowserCoreRoutes(cloud_, "");
    // With majors 120 and 134 for verdin, the cores table should show 134 as the latest; tarsier's
    // 130 must not turn up in verdin's row.
    bcs.GetAvailableCores.Reply(Json(
        200, EnvelopeJson(
                 200, "", "",
                 R"({"core_versions":[{"browser_type":"verdin","versions":[{"major_version":120,)"
                 R"("full_versions":["120.0.6099.109"]},{"major_version":134,"full_versions":["134.0.1"]}]},)"
                 R"({"browser_type":"tarsier","versions":[{"major_version":130,"full_versions":["130.0.1"]}]}]})")));
    tessaro::testing::InstallAccountRoutes(cloud_, "", {.token = token_, .refreshToken = "r1"});
    tessaro::testing::InstallIpLookupRoutes(cloud_, "");
    cloud_.On("POST", "/events/create").Reply(tessaro::testing::Status(201));

    tessaro::testing::FakeAdapterConfig fake;
    fake.mode = "chromium";
    fake.version = tessaro::testing::kCoreBrowserVersion;
    // The folder name, the VERSION file and the version the fake reports all come from
    // fake.version and have to agree. The core is in place before the test calls MakeApp.
    auto core = tessaro::testing::MakeFakeCore(common::GetDepsDir() + "/verdin_" + fake.version, fake);
    ASSERT_TRUE(core) << core.error().Text();
    std::ofstream(*core + "/VERSION") << fake.version;
  }

  // No set-up pause, and a notifier that swallows alerts, so a run puts no notifications on the
  // desktop.
  std::shared_ptr<App> MakeApp() {
    AppOptions o;
    o.setupWait = Duration::zero();
    o.notifier = [](const webview::Notification&) -> Result<void> { return {}; };
    return NewApp(std::move(o));
  }

  // The main window's options with the page reports bound beside the
  // program's objects; loads() counts the page loads.
  webview::Options Window(const std::shared_ptr<App>& app) {
    webview::Options o = MainWindowOptions(app, {reports_.Object()});
    // The program's own hook is kept and runs first, outside mu_; only then is the load counted. A
    // test that returns from WaitLoads therefore knows the hook for that load has finished.
    auto ready = o.onDomReady;
    o.onDomReady = [this, ready](webview::Shell& s) {
      if (ready) ready(s);
      std::lock_guard lock(mu_);
      ++loads_;
      cv_.notify_all();
    };
    return o;
  }
  // n is the total since the fixture was made, not the number of further loads: after the first
  // page, a reload is awaited with 2. A load that finished before the call counts as well. False
  // after 30 seconds.
  bool WaitLoads(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return loads_ >= n; });
  }

  // Runs expr in the page until it is truthy; its JSON text.
  std::string Await(webview::Shell& shell, const std::string& expr, std::chrono::seconds limit = wt::kPatience) {
    // A fresh key for each call, so a late report from a probe that timed out cannot answer this
    // one.
    const std::string key = "probe-" + std::to_string(++probes_);
    EXPECT_TRUE(shell.ExecJS(ReportWhen(key, expr)));
    // WebKit releases its shared script context after some idle seconds; the
    // release runs library code that the sanitizer's type check misreads.
    // A page message every second keeps the context in use.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Result<std::string> got = Fail(NewError("not yet"));
    // Waits in slices of one second and sends the beat after each empty slice. The deadline is
    // looked at only between slices, so the wait may run about a second past limit, and one slice
    // is waited even with a limit of zero.
    while (!(got = reports_.Wait(key, std::chrono::seconds(1))) && std::chrono::steady_clock::now() < deadline) {
      (void)shell.ExecJS("tessaro.Test.Report('beat', 0);");
    }
    // The streamed part is evaluated only on failure, so PageState does not run its extra script
    // in the good case.
    EXPECT_TRUE(got) << got.error().Text() << " waiting for " << expr << "\npage: " << PageState(shell);
    // After a timeout the empty text parses to a discarded JSON value, which the callers'
    // is_array() checks catch before they index into it.
    return got.value_or("");
  }

  // What the page shows, for failure messages.
  std::string PageState(webview::Shell& shell) {
    // Makes no expectation of its own: it runs while another failure is being reported, and a page
    // that does not answer in 5 seconds gives the placeholder text.
    const std::string key = "state-" + std::to_string(++probes_);
    (void)shell.ExecJS(Sprintf(R"js(tessaro.Test.Report(%s, ["profiles-error", "cores-error", "profiles-body",
                                   "push-state", "token-state"].map((id) => document.getElementById(id).innerText));)js",
                               Quote(key)));
    return reports_.Wait(key, std::chrono::seconds(5)).value_or("(no answer)");
  }

  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "program log:\n%s\n", tessaro::testing::AppLog().Text().c_str());
  }

  const testenv::Env* env_ = nullptr;
  // Set as the fixture is constructed, hence before SetUp and before NewApp reads the environment.
  tessaro::testing::ScopedEnv gwEnv_{"QVX_GWENV", std::string("local")};
  tessaro::testing::FakeCloud cloud_;
  std::optional<tessaro::testing::ProfileManagerRoutes> pm_;
  std::string token_;
  wt::PageReports reports_;
  // Guards loads_, which the window's hook raises and WaitLoads reads; cv_ is notified after each
  // change.
  std::mutex mu_;
  std::condition_variable cv_;
  int loads_ = 0;
  // Numbers the report keys of Await and PageState, which share it so that their keys stay
  // distinct.
  int probes_ = 0;
};

// One long session on one window: save the token, start and stop a profile, meet an unknown one,
// reload, then visit each locale with the profile running and stop everything. The steps build on
// each other: the reload relies on the stored token, and the locale round on the start just before
// it.
TEST_F(AppPageTest, TheUserStartsAndStopsAProfileAndReadsItInEveryLocale) {
  auto app = MakeApp();
  ASSERT_NE(app->GetDesktopAdapter(), nullptr);
  webview::Options o = Window(app);
  const fs::path storage = fs::path(app->DesktopDir()) / "webview";
  EXPECT_EQ(o.dataFolder, storage);
  EXPECT_EQ(o.trustedCertificate.host, "localhost");
  EXPECT_NE(o.trustedCertificate.pem.find("BEGIN CERTIFICATE"), std::string::npos);

  // Beside the test program, found through its own link in /proc, so the working directory does
  // not matter.
  const fs::path shots = fs::read_symlink("/proc/self/exe").parent_path() / "page_screenshots";
  fs::create_directories(shots);
  const std::string id(kProfile);
  std::string unknownReply;

  // An ASSERT in this callback leaves only the callback; the checks after RunShell still run.
  // unknownReply lives outside it so that they can tell whether the unknown-profile step was
  // reached.
  auto end = wt::RunShell(std::move(o), [&](webview::Shell& shell) {
    ASSERT_TRUE(WaitLoads(1));
    // The push channel opens under the listener's certificate.
    EXPECT_EQ(Await(shell, R"(document.getElementById("push-state").dataset.state === "open")"), "true");
    // A mark on the window object, which a page load would wipe. It is read back after the stop to
    // show that both status changes reached the page without a reload.
    ASSERT_TRUE(shell.ExecJS("window.firstLoad = true;"));

    // The token is typed once; the field is emptied and only its presence shown.
    ASSERT_TRUE(shell.ExecJS(Sprintf(R"js(
      document.getElementById("token").value = %s;
      document.getElementById("token-form").requestSubmit();
    )js",
                                     Quote(token_))));
    EXPECT_EQ(Await(shell, R"(document.body.dataset.profilesLoaded && [document.getElementById("token").value,
                                document.getElementById("token-state").textContent])"),
              R"(["","A token is saved."])");

    // Start from the form: the running state and its port arrive by push.
    ASSERT_TRUE(shell.ExecJS(Sprintf(R"js(
      document.getElementById("start-folder").value = %s;
      document.getElementById("start-profile").value = %s;
      document.getElementById("start-form").requestSubmit();
    )js",
                                     Quote(std::string(kFolder)), Quote(id))));
    // Sixty seconds, because the launcher has to bring up a browser process before the status
    // appears.
    auto running = nlohmann::json::parse(Await(shell, RowWithStatus(id, "browser_running"), std::chrono::seconds(60)),
                                         nullptr, false);
    ASSERT_TRUE(running.is_array() && running.size() == 3) << running;
    EXPECT_EQ(running[0], "Running");
    EXPECT_EQ(running[1], "browser_running");
    const int port = std::stoi(running[2].get<std::string>());
    // Asking the port shown in the row for the DevTools version page proves that a browser answers
    // there, not merely that some number was displayed.
    auto version = tessaro::testing::HttpDo(static_cast<uint16_t>(port), "GET", "/json/version");
    ASSERT_TRUE(version) << version.error().Text();
    EXPECT_EQ(version->status, 200);
    EXPECT_EQ(Await(shell, R"(document.getElementById("counters").textContent)"),
              "\"Running: 1 local, 0 cloud, 0 quick\"");
    // The installed core, with the catalogue's latest major.
    EXPECT_EQ(Await(shell, R"((() => {
      const row = document.querySelector("#cores-body tr[data-core-type=verdin]");
      return row && [...row.querySelectorAll(".core-version")].map((v) => v.textContent)
                    .concat([row.querySelector(".latest").textContent, row.querySelector(".is-latest").textContent]);
    })())"),
              Sprintf(R"(["%s","134","no"])", tessaro::testing::kCoreBrowserVersion));

    // Stop from the row's button.
    ASSERT_TRUE(shell.ExecJS(
        Sprintf(R"js(document.querySelector('tr[data-profile-id=%s] button.stop').click();)js", Quote(id))));
    auto stopped = nlohmann::json::parse(Await(shell, RowWithStatus(id, "stopped")), nullptr, false);
    ASSERT_TRUE(stopped.is_array()) << stopped;
    EXPECT_EQ(stopped[0], "Stopped");
    // True only if the mark set after the first load is still there.
    EXPECT_EQ(Await(shell, "window.firstLoad === true"), "true");  // never reloaded

    // An unknown profile: the reply's code and message as they come.
    auto direct = app->GetDesktopAdapter()->StartBrowserProfile("Bearer " + token_, "", std::string(kFolder),
                                                                std::string(kUnknownProfile), {});
    unknownReply = direct.Status.ErrorCode;
    ASSERT_TRUE(shell.ExecJS(Sprintf(R"js(
      document.getElementById("start-profile").value = %s;
      document.getElementById("start-form").requestSubmit();
    )js",
                                     Quote(std::string(kUnknownProfile)))));
    auto shown = nlohmann::json::parse(Await(shell, R"((() => {
      const e = document.getElementById("profiles-error");
      return !e.hidden && [e.dataset.code, e.textContent];
    })())"),
                                       nullptr, false);
    ASSERT_TRUE(shown.is_array()) << shown;
    EXPECT_EQ(shown[0], "PROFILE_NOT_FOUND");  // the profile manager's answer, passed through
    EXPECT_EQ(shown[0], direct.Status.ErrorCode);
    EXPECT_EQ(shown[1], direct.Status.ErrorCode + ": " + direct.Status.Message);

    // After a reload the token comes from storage: not shown, not typed again.
    ASSERT_TRUE(shell.ExecJS("location.reload();"));
    ASSERT_TRUE(WaitLoads(2));
    // The token may appear neither in the field nor anywhere in the document's markup. The profile
    // field still holds the unknown id, the last one entered, so that entry survives the reload
    // too.
    EXPECT_EQ(Await(shell, Sprintf(R"js(document.body.dataset.profilesLoaded &&
                                        document.querySelector('tr[data-profile-id=%s]') &&
                                        [document.getElementById("token").value,
                                         document.documentElement.outerHTML.includes(%s),
                                         document.getElementById("start-profile").value])js",
                                   Quote(id), Quote(token_))),
              Sprintf(R"(["",false,%s])", Quote(std::string(kUnknownProfile))));

    // Running again, in every locale: the locale's own texts, the status
    // word translated with the raw word as its tooltip.
    ASSERT_TRUE(shell.ExecJS(Sprintf(R"js(
      document.getElementById("start-profile").value = %s;
      document.getElementById("start-form").requestSubmit();
    )js",
                                     Quote(id))));
    (void)Await(shell, RowWithStatus(id, "browser_running"), std::chrono::seconds(60));
    // Two loads are behind us, the first and the reload; each locale adds one, so "en" waits for 3
    // and "zh" for 7.
    int load = 2;
    for (const std::string locale : {"en", "pt", "ru", "vi", "zh"}) {
      const nlohmann::json texts = LocaleTexts(locale);
      ASSERT_TRUE(texts.is_object()) << locale;
      ASSERT_TRUE(shell.ExecJS(Sprintf("location.href = '/%s/';", locale)));
      ASSERT_TRUE(WaitLoads(++load)) << locale;
      // RowWithStatus is nested as a plain expression: row[0] is the translated word, row[1] the
      // tooltip. Returning null while the row is missing keeps the outer probe polling until the
      // new page has its profiles.
      auto seen = nlohmann::json::parse(Await(shell, Sprintf(R"js((() => {
            const row = %s;
            if (!row) return null;
            return [document.documentElement.lang, document.querySelector("#profiles-section h2").textContent,
                    document.querySelector("#start").textContent, row[0], row[1]];
          })())js",
                                                             RowWithStatus(id, "browser_running"))),
                                        nullptr, false);
      ASSERT_TRUE(seen.is_array()) << locale << " " << seen;
      EXPECT_EQ(seen[0], locale);
      EXPECT_EQ(seen[1], texts["profilesTitle"]) << locale;
      EXPECT_EQ(seen[2], texts["start"]) << locale;
      EXPECT_EQ(seen[3], texts["statuses"]["browser_running"]) << locale;
      EXPECT_EQ(seen[4], "browser_running") << locale;
      // The comparison with the locale's own table would also pass if that table held the English
      // word; this one would not.
      if (locale != "en") {
        EXPECT_NE(seen[3], "Running") << locale;
      }
      (void)Await(shell, R"(document.getElementById("push-state").dataset.state === "open")");
      // Taken once the push channel is open again, so the picture shows a connected page.
      auto png = shell.SnapshotPng();
      ASSERT_TRUE(png) << png.error().Text();
      std::ofstream(shots / ("page_" + locale + ".png"), std::ios::binary) << *png;
    }

    // "Stop all" ends it.
    ASSERT_TRUE(shell.ExecJS(R"(document.getElementById("stop-all").click();)"));
    (void)Await(shell, RowWithStatus(id, "stopped"));
  });
  ASSERT_TRUE(end) << end.error().Text();
  // Still empty if the callback ended before the unknown-profile step.
  EXPECT_FALSE(unknownReply.empty());

  for (const std::string locale : {"en", "pt", "ru", "vi", "zh"}) {
    std::error_code ec;
    EXPECT_GT(fs::file_size(shots / ("page_" + locale + ".png"), ec), 1000u) << locale;
  }
  // The token stays out of every log; the page's storage is on disk.
  EXPECT_EQ(tessaro::testing::AppLog().Text().find(token_), std::string::npos);
  // The log files are searched as well as the captured program log, since the token could reach
  // either one.
  EXPECT_EQ(testenv::DesktopLogFiles(*env_).find(token_), std::string::npos);
  EXPECT_TRUE(fs::is_directory(storage / "data"));
}

}  // namespace
}  // namespace tessaro::desktop
