// The real App in its real window, under Xvfb, with the launcher played by
// a small stand-in and the dialogs answered by the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/logfile.h"
#include "common/process/process.h"
#include "desktop-app/app.h"
#include "desktop-app/app_lock.h"
#include "desktop-app/app_test_support.h"
#include "desktop-app/internal/machineconfig/machineconfig.h"
#include "desktop-app/internal/service/manager.h"
#include "desktop-app/internal/webview/shell_seams.h"
#include "desktop-app/internal/webview/testdata/harness.h"
#include "desktop-app/window_state.h"
#include "launcher/internal/auth/auth.h"
#include "launcher/internal/auth/test_support.h"
#include "launcher/internal/context/env.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/platform/platform.h"
#include "launcher/pkg/adapter/desktop/adapter.h"
#include "launcher/pkg/adapter/desktop/desktop.h"
#include "launcher/pkg/adapter/desktop/test_support.h"
#include "testing/archives.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/wait.h"
#include "testing/xvfb.h"
#include "utils/jwt.h"

namespace tessaro::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace ld = launcher::desktop;
namespace wt = webview::testdata;

// The launcher's desktop context, as far as the App uses it.
class FakeContext final : public ld::Context {
 public:
  std::string BackendEnv() const override { return "local"; }
  std::pair<std::shared_ptr<launcher::platform::SignalChannel>, launcher::platform::StopFunc> CreateShutdownChannel()
      override {
    // The real platform channel is used, so the SIGTERM that
    // TerminationSignalQuitsThroughTheShutdown sends to this process reaches the App as a real
    // signal.
    return launcher::platform::New(nullptr)->CreateShutdownChannel();
  }
  Result<void> Init() override { return {}; }
  std::shared_ptr<ld::Adapter> NewDesktop() override { return adapter; }
  void SetAppName(std::string) override {}
  void SetUseTestAdapter() override {}
  // The call is counted before the error is returned, so restStarted also counts failed starts.
  Result<void> StartREST(const ld::Config&) override {
    restStarted++;
    if (restError) return Fail(restError);
    return {};
  }
  void ShutdownREST() override { restStopped++; }
  Result<void> StopAll(const Ctx&) override {
    stopAll++;
    return {};
  }
  // The order is recorded at the moment of the call. The flag starts false and turns true only if
  // StopAll came first, so a test that expects true also proves that this method was called.
  Result<void> StopAllAdapters() override {
    // Profiles stop before the adapters end.
    adaptersAfterProfiles = stopAll.load() > 0;
    return {};
  }
  std::shared_ptr<launcher::context::Context> Launcher() const override { return nullptr; }

  // The counters are atomic because the App may call from other threads than the one that reads
  // them. restError and adapter are plain: they are set before NewApp runs and left alone
  // afterwards.
  std::atomic<int> restStarted{0}, restStopped{0}, stopAll{0};
  std::atomic<bool> adaptersAfterProfiles{false};
  Error restError;
  std::shared_ptr<ld::Adapter> adapter;  // the window's; none unless a test gives one
};

class AppWindowTest : public ::testing::Test {
 protected:
  // The private environment is made first, before the display or the App can read HOME or PATH. It
  // is built once and shared by the tests of the program, so files left by one test are seen by
  // the next; the saved geometry is removed here for that reason.
  void SetUp() override {
    env_ = &testenv::Setup();
    auto display = testing::HeadlessDisplay();
    ASSERT_TRUE(display) << display.error().Text();
    std::filesystem::remove(DesktopDir() + "/window_state.json");
  }

  // Each call puts a new FakeContext in fake_, so its counters start at zero. adjust runs last,
  // after the defaults and with fake_ in place: it can replace an option or give fake_ an adapter
  // before NewApp sees them. NewApp asks for the launcher context while it runs, so an option
  // changed after MakeApp would come too late for that.
  std::shared_ptr<App> MakeApp(std::vector<std::string> args = {}, Error restError = {},
                               const std::function<void(AppOptions&)>& adjust = {}) {
    fake_ = std::make_shared<FakeContext>();
    fake_->restError = restError;
    AppOptions o;
    o.args = std::move(args);
    // args has been moved from by now, so the second copy is taken from o.args.
    o.commandLine.args = o.args;
    o.setupWait = Duration::zero();
    // Alerts go to alerts_ under mu_, since the App may send them from another thread, and to
    // stderr as well: in a death test the child's alerts_ is out of the parent's reach and the
    // printed line is what can be matched.
    o.notifier = [this](const webview::Notification& n) -> Result<void> {
      std::lock_guard lock(mu_);
      alerts_.push_back(n.body);
      std::fprintf(stderr, "alert: %s (sound %d)\n", n.body.c_str(), n.sound ? 1 : 0);
      return {};
    };
    // fake is captured by value, so this App keeps its own context even when a later MakeApp
    // replaces fake_. The settings passed in are kept for LauncherSettingsFromTheStartUpSettings
    // to read.
    o.newContext = [this, fake = fake_](const std::string&, const std::string&, const std::string&, const std::string&,
                                        const ld::Config& c, const std::string&) {
      launcherConfig_ = c;
      return fake;
    };
    if (adjust) adjust(o);
    return NewApp(std::move(o));
  }

  // Runs the App headless on a thread of its own while body runs, then
  // quits it as an update's hand-over would. body must first wait for a
  // job to have started.
  static void RunHeadless(const std::shared_ptr<App>& app, const std::function<void()>& body) {
    // join returns only after runHeadless does, so Quit has to come before it. An ASSERT that
    // fails inside body leaves only body, so the quit and the join still happen; a joinable
    // std::thread destroyed here would end the whole test program.
    std::thread run([&] { app->runHeadless(); });
    body();
    app->ServiceManager()->Quit();
    run.join();
  }

  // The main window's options with a test page that reports the events it
  // hears.
  webview::Options Window(const std::shared_ptr<App>& app) {
    // Only the page and the middleware are replaced; size, place, colours and the single-instance
    // id stay those of MainWindowOptions. The page subscribes to the event before it reports
    // "ready", so a test that waits for "ready" does not miss a callback sent afterwards.
    webview::Options o = MainWindowOptions(app, {reports_.Object()});
    o.assets = wt::PageWith(R"(
      const t = window.tessaro;
      t.runtime.EventsOn("socialauth:callback", (v) => t.Test.Report("callback", v));
      t.Test.Report("ready", 1);
    )");
    o.middleware = nullptr;
    return o;
  }

  std::string DesktopDir() const { return common::GetDataDir() + "/desktop"; }

  const testenv::Env* env_ = nullptr;
  std::shared_ptr<FakeContext> fake_;
  wt::PageReports reports_;
  std::mutex mu_;
  std::vector<std::string> alerts_;
  std::optional<ld::Config> launcherConfig_;
};

TEST_F(AppWindowTest, FirstStartOpensAtDefaultSizeAndStartsTheServers) {
  auto app = MakeApp();
  // The size is read inside the running window and checked after it has ended. SetUp removed
  // window_state.json, so 1280x800 is the default and not a saved size.
  std::optional<webview::Size> size;
  auto end = wt::RunShell(Window(app), [&](webview::Shell& shell) {
    ASSERT_TRUE(reports_.Wait("ready"));
    auto s = shell.GetSize();
    if (s) size = *s;
  });
  ASSERT_TRUE(end) << end.error().Text();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 1280);
  EXPECT_EQ(size->height, 800);
  // The counters are compared after RunShell has returned, when the shut-down they count is over.
  // Exact counts also show that no start or stop is run twice.
  EXPECT_EQ(fake_->restStarted.load(), 1);
  // The shut-down stopped profiles, then adapters, then the servers.
  EXPECT_EQ(fake_->stopAll.load(), 1);
  EXPECT_TRUE(fake_->adaptersAfterProfiles.load());
  EXPECT_EQ(fake_->restStopped.load(), 1);
  const std::string log = testing::AppLog().Text();
  EXPECT_THAT(log, HasSubstr("Skipping native application menu on Linux and Windows"));
  EXPECT_THAT(log, HasSubstr("start to unlock all profiles"));
  EXPECT_THAT(log, HasSubstr("application shutdown complete"));
  // The test build has no public-IP service: the lookup fails at once.
  EXPECT_TRUE(testing::Eventually(
      [] { return testing::AppLog().Text().find("unable to get country code by IP") != std::string::npos; }));
}

TEST_F(AppWindowTest, SavedGeometrySizesAndPlacesTheWindow) {
  std::filesystem::create_directories(DesktopDir());
  // The file must be there before the options are built. 1200x700 is above the 1080x600 minimum,
  // so it is taken as it stands in place of 1280x800.
  testing::WriteFile(DesktopDir() + "/window_state.json", R"({"width":1200,"height":700,"x":30,"y":40})");
  auto app = MakeApp();
  webview::Options o = Window(app);
  EXPECT_EQ(o.size.width, 1200);
  EXPECT_EQ(o.size.height, 700);
  EXPECT_EQ(o.minSize.width, 1080);
  EXPECT_EQ(o.minSize.height, 600);
  EXPECT_EQ(o.background.r, 27);
  EXPECT_EQ(o.background.g, 38);
  EXPECT_EQ(o.background.b, 54);
  EXPECT_EQ(o.background.a, 1);
  EXPECT_EQ(o.singleInstance.id, "qvx-desktop-app");
  std::optional<webview::Point> at;
  auto end = wt::RunShell(std::move(o), [&](webview::Shell& shell) {
    ASSERT_TRUE(reports_.Wait("ready"));
    // A window may move some time after it was asked to, so the position is polled. The result of
    // Eventually can be ignored: at keeps the last position seen, and the checks below show the
    // actual numbers on a failure.
    testing::Eventually([&] {
      auto p = shell.GetPosition();
      if (p) at = *p;
      return p && p->x == 30 && p->y == 40;
    });
  });
  ASSERT_TRUE(end) << end.error().Text();
  ASSERT_TRUE(at);
  EXPECT_EQ(at->x, 30);
  EXPECT_EQ(at->y, 40);
}

// onBeforeClose returns true to keep the window and false to let it close. The test calls it
// directly, so one window serves all the cases; answer and fail are captured by reference and
// steer the stubbed dialog from one step to the next.
TEST_F(AppWindowTest, CloseDialogAnswers) {
  auto app = MakeApp();
  std::vector<webview::QuestionDialogOptions> asked;
  std::string answer = "Cancel";
  bool fail = false;
  auto end = wt::RunShell(Window(app), [&](webview::Shell& shell) {
    ASSERT_TRUE(reports_.Wait("ready"));
    ASSERT_TRUE(
        webview::SetDialogStub(shell, {.question = [&](const webview::QuestionDialogOptions& q) -> Result<std::string> {
                                         asked.push_back(q);
                                         if (fail) return Fail(NewError("no dialog today"));
                                         return answer;
                                       },
                                       .save = {}}));
    // 1300x820 is above the smallest size that is saved. Below 1080x600 nothing would be written,
    // and the later checks for the file would fail for that reason alone.
    ASSERT_TRUE(shell.SetSize({1300, 820}));
    const std::string state = DesktopDir() + "/window_state.json";

    // "Cancel" keeps the window and saves nothing.
    EXPECT_TRUE(app->onBeforeClose(shell));
    EXPECT_FALSE(std::filesystem::exists(state));

    // A failed dialog closes without saving.
    fail = true;
    EXPECT_FALSE(app->onBeforeClose(shell));
    EXPECT_FALSE(std::filesystem::exists(state));
    EXPECT_THAT(testing::AppLog().Text(), HasSubstr("Error showing close confirmation: no dialog today"));

    // "Close App" closes and saves the geometry.
    fail = false;
    answer = "Close App";
    EXPECT_FALSE(app->onBeforeClose(shell));
    ASSERT_TRUE(std::filesystem::exists(state));
    auto saved = loadWindowState(DesktopDir());
    ASSERT_TRUE(saved);
    // Only the lower bound is compared, since the window system decides when and how exactly the
    // resize is applied.
    EXPECT_GE(saved->Width, 1080);

    // During an update restart there is no dialog, and the geometry is still saved.
    std::filesystem::remove(state);
    // The old file is gone and the number of questions is noted, so a file that exists after the
    // call was written by it, and an unchanged number means that nothing was asked.
    const size_t before = asked.size();
    // The function the ServiceManager hands out turns the question off for onBeforeClose; saving
    // the geometry does not depend on it.
    app->ServiceManager()->SkipConfirmFunc()(true);
    EXPECT_FALSE(app->onBeforeClose(shell));
    EXPECT_EQ(asked.size(), before);
    EXPECT_TRUE(std::filesystem::exists(state));
  });
  ASSERT_TRUE(end) << end.error().Text();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].title, "Close Tessaro?");
  EXPECT_EQ(asked[0].message, "We'll stop your profiles and save your progress.");
  EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"Close App", "Cancel"}));
}

TEST_F(AppWindowTest, SaveFileRows) {
  auto app = MakeApp();
  const std::string target = env_->root + "/saved.bin";
  std::vector<webview::SaveDialogOptions> asked;
  std::string chosen;
  auto end = wt::RunShell(Window(app), [&](webview::Shell& shell) {
    ASSERT_TRUE(reports_.Wait("ready"));
    ASSERT_TRUE(webview::SetDialogStub(
        shell, {.question = {}, .save = [&](const webview::SaveDialogOptions& s) -> Result<std::string> {
                  asked.push_back(s);
                  return chosen;
                }}));
    struct Row {
      std::string name, display, pattern;
    };
    // The filter comes from the last extension of the file name: "profile.tar.gz" gives "*.gz",
    // not "*.tar.gz". A name without a dot falls back to "All files", and so does "dir.v2/notes",
    // where the dot belongs to the folder.
    for (const Row& r : std::vector<Row>{{"profile.tar.gz", "GZ files", "*.gz"},
                                         {"README", "All files", "*.*"},
                                         {"dir.v2/notes", "All files", "*.*"},
                                         {"export.json", "JSON files", "*.json"}}) {
      // Removed for each row, so the content and the mode 0600 are those of a newly made file and
      // not left from the row before.
      std::filesystem::remove(target);
      chosen = target;
      // The length is given because the data starts with a zero byte: 2 bytes plus the 7 of
      // "payload" make 9. Built from the bare literal, the string would end at that first byte and
      // be empty.
      auto path = app->SaveFile(r.name, std::string("\x00\x01payload", 9));
      ASSERT_TRUE(path) << path.error().Text();
      EXPECT_EQ(*path, target);
      ASSERT_FALSE(asked.empty());
      ASSERT_EQ(asked.back().filters.size(), 1u) << r.name;
      EXPECT_EQ(asked.back().filters[0].displayName, r.display) << r.name;
      EXPECT_EQ(asked.back().filters[0].pattern, r.pattern) << r.name;
      EXPECT_EQ(asked.back().defaultFilename, r.name);
      EXPECT_TRUE(asked.back().canCreateDirectories);
      EXPECT_EQ(testing::ReadFile(target), std::string("\x00\x01payload", 9));
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // A cancel gives an empty path and no error, and writes nothing.
    std::filesystem::remove(target);
    chosen = "";
    auto cancelled = app->SaveFile("profile.tar.gz", "x");
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, "");
    EXPECT_FALSE(std::filesystem::exists(target));
    // A path that cannot be written is the call's error.
    chosen = env_->root + "/no/such/folder/file";
    EXPECT_FALSE(app->SaveFile("a.txt", "x"));
  });
  ASSERT_TRUE(end) << end.error().Text();
}

TEST_F(AppWindowTest, SecondStartHandsItsDeepLinkToThePage) {
  auto app = MakeApp();
  // This process plays the first instance: it holds the program's lock.
  auto lock = AcquireAppLock(AppLockPath());
  // The lock has to stay held while the window runs; otherwise the started program could take it
  // and become a first instance itself instead of passing its link on.
  ASSERT_TRUE(lock && lock->Held());
  auto end = wt::RunShell(Window(app), [&](webview::Shell&) {
    ASSERT_TRUE(reports_.Wait("ready"));
    // The first link has a state but neither a code nor an error, so the running App drops it; the
    // second is accepted although its scheme is in capitals. They are sent one after the other, so
    // the count of callbacks taken later covers both.
    for (std::string link : {"qvxapp://auth/callback?state=s1", "QVXAPP://auth/callback?code=abc&state=s1"}) {
      auto run = common::RunProcess(Background(), {.path = TESSARO_PROGRAM, .args = {link}});
      ASSERT_TRUE(run) << run.error().Text();
      // Exit code 0 stands for the delivery alone: it is also expected for the first link, which
      // the receiving App drops.
      EXPECT_EQ(run->status.code, 0) << run->output;
    }
    auto cb = reports_.Wait("callback");
    ASSERT_TRUE(cb) << cb.error().Text();
    // The page's report comes back through the bridge's own JSON, keys sorted.
    EXPECT_EQ(*cb, R"({"code":"abc","error":"","error_description":"","state":"s1"})");
    EXPECT_EQ(reports_.Count("callback"), 1u);  // the state-only link was dropped
  });
  ASSERT_TRUE(end) << end.error().Text();
  // Two logs are searched: this process keeps its own in memory, and the started program writes
  // files under the private HOME. The code from the link may appear in neither, while hasCode=true
  // shows that it came through.
  const std::string ours = testing::AppLog().Text();
  EXPECT_THAT(ours, HasSubstr("dropping deep link qvxapp://auth/callback?<redacted>: callback carries neither a code "
                              "nor an error"));
  EXPECT_THAT(ours, HasSubstr("social auth callback received: hasCode=true error=\"\""));
  const std::string theirs = testenv::DesktopLogFiles(*env_);
  EXPECT_THAT(theirs, HasSubstr("started to deliver a deep link to the running instance: "
                                "qvxapp://auth/callback?<redacted>"));
  EXPECT_THAT(ours + theirs, Not(HasSubstr("code=abc")));
}

TEST_F(AppWindowTest, DeepLinkBeforeStartupIsDropped) {
  auto app = MakeApp({"qvxapp://auth/callback?code=abc"});
  testing::AppLog().Clear();
  // No window has run yet, so the App has not started up. The link is dropped and not queued: the
  // later run in a window ends without a callback report.
  app->handleDeepLink("qvxapp://auth/callback?code=abc");
  EXPECT_THAT(testing::AppLog().Text(),
              HasSubstr("dropping deep link qvxapp://auth/callback?<redacted>: the app is still starting up"));
  // A start from a link only says so.
  auto end = wt::RunShell(Window(app), [&](webview::Shell&) { ASSERT_TRUE(reports_.Wait("ready")); });
  ASSERT_TRUE(end);
  EXPECT_THAT(testing::AppLog().Text(), HasSubstr("app started from a deep link, nothing is waiting for it: "
                                                  "qvxapp://auth/callback?<redacted>"));
  EXPECT_EQ(reports_.Count("callback"), 0u);
  EXPECT_THAT(testing::AppLog().Text(), Not(HasSubstr("code=abc")));
}

TEST_F(AppWindowTest, BoundAppObjectAnswersThePage) {
  auto app = MakeApp();
  webview::Options o = Window(app);
  // This page takes the place of the one from Window and sends no "ready"; the test waits for the
  // three answers instead. Paste is called only after Copy has resolved. SaveFile gets the number
  // 12 as its data instead of a text, and the page must see a rejected promise.
  o.assets = wt::PageWith(R"(
    const t = window.tessaro;
    t.App.SocialAuthRedirectURI("/auth/callback").then((v) => t.Test.Report("uri", v));
    t.App.Copy("copied text").then(() => t.App.Paste()).then((v) => t.Test.Report("paste", v),
                                                             (e) => t.Test.Report("paste", "error: " + e.message));
    t.App.SaveFile("a.txt", 12).then((v) => t.Test.Report("save", v), (e) => t.Test.Report("save", "refused"));
  )");
  auto end = wt::RunShell(std::move(o), [&](webview::Shell&) {
    // Reports come back as JSON, so a text carries its own quotes. A wait that fails gives ""
    // here, which shows up as a plain mismatch.
    EXPECT_EQ(reports_.Wait("uri").value_or(""), "\"qvxapp://auth/callback\"");
    EXPECT_EQ(reports_.Wait("paste").value_or(""), "\"copied text\"");
    EXPECT_EQ(reports_.Wait("save").value_or(""), "\"refused\"");
  });
  ASSERT_TRUE(end) << end.error().Text();
}

// The page asks the App for the desktop adapter: an object when there is
// one (its methods are the page's "Adapter"), null when there is none.
TEST_F(AppWindowTest, ThePageGetsTheDesktopAdapter) {
  for (bool given : {true, false}) {
    SCOPED_TRACE(given ? "an adapter" : "no adapter");
    // The adapter is set inside adjust because MakeApp replaces fake_ before it calls NewApp; set
    // earlier, it would go to the old context. Its parts are null, as the page only looks at the
    // object and calls none of its methods.
    auto app = MakeApp({}, {}, [&](AppOptions&) {
      if (given) fake_->adapter = ld::NewAdapter(nullptr, nullptr, nullptr);
    });
    // reports_ lives through both rounds, so each has its own key; with a single key, the first
    // round's report could answer the second round's wait.
    const std::string key = given ? "given" : "none";
    webview::Options o = Window(app);
    // %q puts the key into the script as a quoted text. The report pairs the answer with typeof
    // t.Adapter, because the bound object has to be on the page exactly when there is an adapter.
    o.assets = wt::PageWith(Sprintf(R"(
      const t = window.tessaro;
      t.App.GetDesktopAdapter().then((v) => t.Test.Report(%q, [v, typeof t.Adapter]),
                                     (e) => t.Test.Report(%q, "error: " + e.message));
    )",
                                    key, key));
    auto end = wt::RunShell(std::move(o), [&](webview::Shell&) {
      EXPECT_EQ(reports_.Wait(key).value_or(""), given ? R"([{},"object"])" : R"([null,"undefined"])");
    });
    ASSERT_TRUE(end) << end.error().Text();
  }
}

TEST_F(AppWindowTest, TerminationSignalQuitsThroughTheShutdown) {
  auto app = MakeApp();
  std::vector<webview::QuestionDialogOptions> asked;
  auto end = wt::RunShell(Window(app), [&](webview::Shell& shell) {
    ASSERT_TRUE(reports_.Wait("ready"));
    // The stub answers "Cancel", so if the signal led to the question, the window would stay and
    // the wait for it to vanish would run out.
    ASSERT_TRUE(
        webview::SetDialogStub(shell, {.question = [&](const webview::QuestionDialogOptions& q) -> Result<std::string> {
                                         asked.push_back(q);
                                         return std::string("Cancel");
                                       },
                                       .save = {}}));
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    // The window ends by itself; the driver's own quit comes after.
    EXPECT_TRUE(testing::Eventually([&] { return !shell.IsVisible(); }, std::chrono::seconds(15)));
  });
  ASSERT_TRUE(end) << end.error().Text();
  EXPECT_TRUE(asked.empty());  // no dialog
  EXPECT_EQ(fake_->stopAll.load(), 1);
  EXPECT_EQ(fake_->restStopped.load(), 1);
  EXPECT_THAT(testing::AppLog().Text(), HasSubstr("application shutdown complete"));
}

TEST_F(AppWindowTest, ServersThatCannotListenAlertAndEndTheProgram) {
  // A fork of this process inherits the web engine's threads of the
  // windows before, and can hang on a lock one of them held.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    std::string error, alert;
  };
  // The first error is a failure to listen and is shown as the legacy agent text; the second has
  // nothing to do with listening and is shown word for word.
  for (const Row& r : std::vector<Row>{
           {"listen tcp 127.0.0.1:45000: bind: address already in use",
            "Legacy agent is already running. Close it before starting the desktop app"},
           {"the listener key does not parse", "the listener key does not parse"},
       }) {
    // The block runs in a child process, which a failed server start must end with code 1. If the
    // window comes and goes normally, std::exit(0) makes the check fail. The pattern is matched
    // against the child's stderr, where the notifier from MakeApp prints; the brackets are escaped
    // because it is a regular expression.
    EXPECT_EXIT(
        {
          auto app = MakeApp({}, NewError(r.error));
          (void)wt::RunShell(Window(app), [&](webview::Shell&) { (void)reports_.Wait("ready"); });
          std::exit(0);
        },
        ::testing::ExitedWithCode(1), "alert: " + r.alert + " \\(sound 1\\)");
  }
}

TEST_F(AppWindowTest, LauncherSettingsFromTheStartUpSettings) {
  const std::string deps = common::GetDepsDir();
  const std::string defaultPhone = deps + "/phone_launcher/phone_launcher_linux_amd64_webkit2_41";
  struct Row {
    std::string configured, want;
  };
  // An empty path gives the default, and so does an old file name inside the default folder. A
  // path elsewhere, such as /opt/phone/launcher, is the user's choice and is kept.
  for (const Row& r : std::vector<Row>{
           // A file of an older release in the default folder gives way to the default.
           {deps + "/phone_launcher/phone_launcher_old.bin", defaultPhone},
           {"/opt/phone/launcher", "/opt/phone/launcher"},
           {"", defaultPhone},
       }) {
    testing::WriteFile(common::GetConfigsDir() + "/app.yaml",
                       "phonelauncherpath: \"" + r.configured + "\"\nexportdirectory: /srv/exports\n");
    // Reset, so that settings kept from the row before cannot pass for this row's. "app.yaml" is
    // written before MakeApp because NewApp reads it while it builds the launcher's settings.
    launcherConfig_.reset();
    auto app = MakeApp();
    ASSERT_TRUE(launcherConfig_);
    EXPECT_EQ(launcherConfig_->PhoneLauncherPath, r.want) << r.configured;
    EXPECT_EQ(launcherConfig_->ExportDirectory, "/srv/exports");
    EXPECT_EQ(launcherConfig_->ScriptRunnerPath, deps + "/script_runner/script_runner_linux_amd64.bin");
    EXPECT_EQ(launcherConfig_->ScriptsDirPath, deps + "/scripts");
    EXPECT_EQ(launcherConfig_->Port, 45000);
    EXPECT_FALSE(launcherConfig_->TerminalProgressBar);
  }
  // The configs folder is shared by the tests of this program; a file left here would set the
  // paths of the Apps made later.
  std::filesystem::remove(common::GetConfigsDir() + "/app.yaml");
}

// The stored addresses are read with the program's own key: a
// "scramblekey" setting, in the file or the environment, changes none.
TEST_F(AppWindowTest, AScrambleKeySettingChangesNoStoredAddress) {
  launcher::context::Setup();
  // Taken before any row sets a key, as the value each row is compared with. The prefix check
  // makes sure that it is a readable local address to begin with, since two equally garbled values
  // would also compare equal.
  const launcher::context::env local = launcher::context::LookupEnv("local");
  ASSERT_TRUE(local.gwURL.starts_with("http://127.0.0.1:")) << local.gwURL;
  struct Row {
    std::string file;
    std::optional<std::string> variable;
  };
  // Both rows set the same number, 33 being 0x21, once through the file and once through the
  // variable.
  for (const Row& r : {Row{"scramblekey: 33\n", std::nullopt}, Row{"", "0x21"}}) {
    SCOPED_TRACE(r.file + r.variable.value_or(""));
    testing::WriteFile(common::GetConfigsDir() + "/app.yaml", r.file);
    testing::ScopedEnv key("QVX_SCRAMBLEKEY", r.variable);
    auto app = MakeApp();
    EXPECT_EQ(service::DistURL(), "http://127.0.0.1:47800/%s");
    EXPECT_EQ(launcher::context::LookupEnv("local"), local);
  }
  std::filesystem::remove(common::GetConfigsDir() + "/app.yaml");
}

TEST_F(AppWindowTest, RegistersTheSchemeOnlyWithADisplay) {
  // The fake xdg-settings appends a line for each call, so lines from Apps of earlier tests have
  // to go first. Comparing the whole file then shows exactly one call, finished by the time
  // MakeApp returns.
  std::filesystem::remove(env_->xdgRecord);
  auto app = MakeApp();
  EXPECT_EQ(testing::ReadFile(env_->xdgRecord), "set default-url-scheme-handler qvxapp qvxapp.desktop\n");
}

// Stands in for the whole process environment: a name outside the map is unset. Without it,
// LOG_UPLOAD_DELAY=1h from testenv::Setup would reach the App, and the default delay could not be
// tested.
common::EnvLookup OnlyVariables(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Searches all the captured text, so a test has to clear the log before it makes its App, or it
// may find a line from an earlier one.
bool Logged(std::string_view text) { return testing::AppLog().Text().find(text) != std::string::npos; }

// A negative LOG_UPLOAD_DELAY starts the first automatic upload at once;
// without the variable it waits the default 30 seconds.
TEST_F(AppWindowTest, LogUploadDelayFromTheEnvironment) {
  using namespace std::chrono_literals;
  constexpr std::string_view kUploadRun = "auto upload log, latest uploaded log: ";
  struct Row {
    std::map<std::string, std::string> env;
    Duration delay;
  };
  for (const Row& r : {Row{{{"LOG_UPLOAD_DELAY", "-5s"}}, Duration::zero()}, Row{{}, Duration(30s)}}) {
    SCOPED_TRACE(r.env.empty() ? "unset" : r.env.begin()->second);
    // The App gets this clock in place of the system's, so the 30 seconds pass when the test
    // advances it and no real time is spent on them.
    auto clock = std::make_shared<ManualClock>();
    testing::AppLog().Clear();
    auto app = MakeApp({}, {}, [&](AppOptions& o) {
      o.clock = clock;
      o.env = OnlyVariables(r.env);
      o.commandLine.program.Headless = true;
    });
    EXPECT_EQ(app->ServiceManager()->LogUploadDelay(), r.delay);
    RunHeadless(app, [&] {
      // The helper downloads start right after the log upload.
      ASSERT_TRUE(testing::Eventually([] { return Logged("basePath: "); }));
      if (r.delay == Duration::zero()) {
        EXPECT_TRUE(testing::Eventually([&] { return Logged(kUploadRun); }));
        return;
      }
      // By the time the download line is logged, the upload job has been started, so a missing run
      // means that it is waiting. The two steps, 29 s and 1 s, add up to the delay of 30 s.
      EXPECT_FALSE(Logged(kUploadRun));
      clock->Advance(r.delay - 1s);
      clock->Advance(1s);
      EXPECT_TRUE(testing::Eventually([&] { return Logged(kUploadRun); }));
    });
  }
}

// Holds one request of the fake cloud until released (or destroyed).
class HeldRequest {
 public:
  explicit HeldRequest(testing::Answer answer) : answer_(std::move(answer)) {}
  ~HeldRequest() { Release(); }
  // Blocks the calling thread until Release. arrived_ is set before the wait, so WaitArrived
  // returns while the answer is still held back. released_ is never reset: a later request to the
  // same object is answered at once.
  testing::Answer operator()(const testing::RecordedRequest&) {
    std::unique_lock lock(mu_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
    return answer_;
  }
  // Gives false when no request comes within 30 seconds, so a test fails instead of hanging.
  bool WaitArrived() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  bool Released() {
    std::lock_guard lock(mu_);
    return released_;
  }

 private:
  testing::Answer answer_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false, released_ = false;
};

// A token store that takes any caller token as user-1 of ws-1 and signs
// it in at once.
class AnyTokenStore final : public launcher::gateway::JwtToken {
 public:
  Error ForceRefresh(std::string_view) override { return nullptr; }
  // There is never a stored session to fall back on; the token has to come with the call.
  Result<std::string> Get(std::string_view) override { return Fail(NewError("no session")); }
  std::string GetMachineID() const override { return "machine-1"; }
  Result<std::pair<std::string, std::string>> GetMetaFromToken(std::string_view) override {
    return std::pair<std::string, std::string>{"user-1", "ws-1"};
  }
  Result<launcher::gateway::TokenClaim> GetTokenClaims(std::string_view) override {
    launcher::gateway::TokenClaim claim;
    claim.UserID = "user-1";
    claim.WorkspaceID = "ws-1";
    claim.WorkspaceRole = "owner";
    return claim;
  }
  // False until Update has been called, so a caller's first token does not count as signed in
  // already.
  bool IsCurrentTokenValid(std::string_view) override { return signedIn_.load(); }
  Result<bool> IsExpired(std::string_view) override { return false; }
  bool IsSameToken(std::string_view, std::string_view) override { return true; }
  Result<launcher::gateway::responses_PAM::Signin> LauncherSignin(const Ctx&, std::string_view token) override {
    launcher::gateway::responses_PAM::Signin s;
    s.Token = std::string(token);
    s.RefreshToken = "refresh";
    return s;
  }
  // The ids have to agree with those of GetMetaFromToken and GetTokenClaims; the test later looks
  // for user-1 and ws-1 in the recorded script run.
  Result<utils::Claims> QVXClaimsFromToken(std::string_view) override {
    utils::Claims claims;
    claims["userID"] = utils::TextClaim("user-1");
    claims["workspaceID"] = utils::TextClaim("ws-1");
    return claims;
  }
  int64_t ServerNow() const override { return SystemClock()->Now().Unix(); }
  Error Update(std::string_view, std::string_view, std::string_view) override {
    signedIn_.store(true);
    return nullptr;
  }

 private:
  std::atomic<bool> signedIn_{false};
};

// The page's calls wait for the helper steps only where they run a helper:
// with the scripts archive held by the cloud, a call to the App and one to
// the adapter answer at once, while a script run and a phone launch wait
// and then run, with "app.yaml" of a fresh configs folder holding the
// helpers' paths. A window closed meanwhile ends the waits, and neither
// runs.
TEST_F(AppWindowTest, OnlyScriptRunsAndPhoneLaunchesWaitForTheHelperSteps) {
  using RecordingService = launcher::desktop::testing::RecordingService;
  testing::FakeCloud cloud;
  auto started = cloud.Start(47800, 0);  // the test build's distribution address
  ASSERT_TRUE(started) << started.error().Text();
  const std::string yaml = common::GetConfigsDir() + "/app.yaml";
  // Compares the start of a recorded call: a bare name finds any call of that method, and a longer
  // prefix also checks its first arguments.
  auto ran = [](RecordingService& svc, std::string_view name) {
    for (const auto& c : svc.Calls()) {
      if (c.text.starts_with(name)) return true;
    }
    return false;
  };
  for (bool closeEarly : {false, true}) {
    SCOPED_TRACE(closeEarly ? "the window closes while they wait" : "the steps end");
    // The test and the cloud's handler share this object. While the handler keeps its pointer,
    // dropping the test's own does not run the destructor, so the test calls Release itself.
    auto held = std::make_shared<HeldRequest>(testing::Text(200, testing::MakeZip({{.name = "a.js", .data = "a"}})));
    cloud.On("GET", "/qvx-dist/scripts/scripts.zip").Handle([held](const testing::RecordedRequest& r) {
      return (*held)(r);
    });
    // With the folder gone, an "app.yaml" found later was written during this round, and a missing
    // one shows that the settings step has not run yet.
    std::filesystem::remove_all(common::GetConfigsDir());
    auto svc = std::make_shared<RecordingService>();
    auto app = MakeApp({}, {}, [&](AppOptions&) {
      auto browser = std::make_shared<launcher::auth::testing::CountingBrowserService>();
      auto tokens = std::make_shared<AnyTokenStore>();
      fake_->adapter = ld::NewAdapter(launcher::auth::NewAuth(tokens, browser, nullptr), browser, svc, tokens);
    });
    // What held when each call was answered: released, "app.yaml" written.
    wt::PageReports reports;
    std::mutex mu;
    std::map<std::string, std::pair<bool, bool>> atAnswer;
    webview::BoundObject probe("Probe");
    probe.Bind("Answered", 1, [&](const webview::Call& c) -> Result<std::string> {
      std::lock_guard lock(mu);
      const std::string& name = c.args[0];  // a JSON string
      // The argument arrives as JSON, so its first and last characters are quotes and are cut off
      // to get the key. The state is recorded here, at the moment of the answer; read after the
      // window has ended, the download would look released for every call.
      atAnswer[name.substr(1, name.size() - 2)] = {held->Released(), std::filesystem::exists(yaml)};
      return std::string();
    });
    webview::Options o = MainWindowOptions(app, {reports.Object(), probe});
    o.middleware = nullptr;
    // Each answer goes to Probe first and to Test only after that, so when reports.Wait returns,
    // the entry in atAnswer is already there. Adapter replies are reported by their status
    // message, plain values as they are. "asked" comes last, once all four calls have been made.
    o.assets = wt::PageWith(R"(
      const t = window.tessaro;
      const answered = (name) => (reply) =>
        t.Probe.Answered(name).then(() => t.Test.Report(name, reply?.status?.message ?? reply));
      t.App.SocialAuthRedirectURI("/auth/callback").then(answered("redirect"));
      t.Adapter.GetVersion().then(answered("version"));
      t.Adapter.RunScripts("Bearer tok", { script_file: "scripts/a.js", profile_ids: [{ profile_id: "p1" }] })
          .then(answered("script"), (e) => t.Test.Report("script", "error: " + e.message));
      t.Adapter.LaunchMobileProfile("Bearer tok", { ids: ["phone-1"] })
          .then(answered("phone"), (e) => t.Test.Report("phone", "error: " + e.message));
      t.Test.Report("asked", 1);
    )");
    std::atomic<bool> ended{false};
    // Were the waits to outlast the window, the closing would hang on them:
    // the download is let go then, and the test sees the runs it allowed.
    std::thread watchdog([&] {
      // The download is let go only if the window has not ended within 20 seconds; once ended is
      // set, the wait finishes early and releases nothing.
      if (!testing::Eventually([&] { return ended.load(); }, std::chrono::seconds(20))) held->Release();
    });
    auto end = wt::RunShell(std::move(o), [&](webview::Shell&) {
      // The download is known to be held only once its request has arrived. The answers that
      // follow then come while the helper steps are unfinished.
      ASSERT_TRUE(held->WaitArrived());
      ASSERT_TRUE(reports.Wait("asked"));
      EXPECT_EQ(reports.Wait("redirect").value_or(""), "\"qvxapp://auth/callback\"");
      EXPECT_EQ(reports.Wait("version").value_or(""), "\"GetVersion\"");
      // Leaving here lets the window close with the script run and the phone launch still waiting.
      if (closeEarly) return;
      EXPECT_FALSE(ran(*svc, "RunScripts"));
      EXPECT_FALSE(ran(*svc, "StartMobileProfiles"));
      held->Release();
      EXPECT_EQ(reports.Wait("script").value_or(""), "\"RunScripts\"");
      EXPECT_EQ(reports.Wait("phone").value_or(""), "\"StartMobileProfiles\"");
    });
    // Set before the join, or the watchdog would sit out its 20 seconds and then release the
    // download.
    ended.store(true);
    watchdog.join();
    held->Release();  // the cloud's handler, if the download was given up
    ASSERT_TRUE(end) << end.error().Text();
    std::lock_guard lock(mu);
    // In both rounds these calls must have been answered, and with the download still held at that
    // moment.
    for (const char* quick : {"redirect", "version"}) {
      ASSERT_TRUE(atAnswer.contains(quick)) << quick;
      EXPECT_FALSE(atAnswer[quick].first) << quick << " waited for the helper download";
    }
    if (closeEarly) {
      // The download was let go just above, so a wait that outlived the window could now lead to a
      // run. Neither helper may have been called, and the page must have had no answer to its
      // script run.
      EXPECT_FALSE(ran(*svc, "RunScripts")) << "a script ran after its window closed";
      EXPECT_FALSE(ran(*svc, "StartMobileProfiles")) << "a phone started after its window closed";
      EXPECT_FALSE(atAnswer.contains("script"));
      continue;
    }
    for (const char* waiting : {"script", "phone"}) {
      ASSERT_TRUE(atAnswer.contains(waiting)) << waiting;
      EXPECT_TRUE(atAnswer[waiting].first) << waiting << " ran while the helper download was held";
      EXPECT_TRUE(atAnswer[waiting].second) << waiting << " ran before the settings step";
    }
    // The prefixes include arguments: the script run carries the caller's token with the user and
    // workspace that AnyTokenStore gives, and the phone launch carries the same workspace.
    EXPECT_TRUE(ran(*svc, "RunScripts(Bearer tok,user-1,ws-1,"));
    EXPECT_TRUE(ran(*svc, "StartMobileProfiles(PHONE-TOKEN,ws-1,"));
    EXPECT_THAT(testing::ReadFile(yaml), HasSubstr("scriptsdirpath: " + common::GetDepsDir() + "/scripts"));
  }
  std::filesystem::remove(yaml);
}

// Headless, the wait for a termination signal begins once the helper steps
// are done: with the scripts archive held by the cloud it has not begun,
// and "app.yaml" of a fresh configs folder is written before it does.
TEST_F(AppWindowTest, TheHeadlessRunWaitsForItsSignalAfterTheHelperSteps) {
  testing::FakeCloud cloud;
  auto started = cloud.Start(47800, 0);  // the test build's distribution address
  ASSERT_TRUE(started) << started.error().Text();
  const std::string yaml = common::GetConfigsDir() + "/app.yaml";
  auto held = std::make_shared<HeldRequest>(testing::Text(200, testing::MakeZip({{.name = "a.js", .data = "a"}})));
  cloud.On("GET", "/qvx-dist/scripts/scripts.zip").Handle([held](const testing::RecordedRequest& r) {
    return (*held)(r);
  });
  std::filesystem::remove_all(common::GetConfigsDir());
  // Earlier headless runs may have logged the very line this test looks for, so the log is cleared
  // before the App is made.
  testing::AppLog().Clear();
  auto app = MakeApp({}, {}, [&](AppOptions& o) { o.commandLine.program.Headless = true; });
  RunHeadless(app, [&] {
    ASSERT_TRUE(held->WaitArrived());
    // While the request is held the helper steps cannot have ended, so a line or a file found at
    // this point would mean that the run did not wait for them.
    EXPECT_FALSE(Logged("waiting for a termination signal"));
    EXPECT_FALSE(std::filesystem::exists(yaml));
    held->Release();
    ASSERT_TRUE(testing::Eventually([] { return Logged("waiting for a termination signal"); }));
    EXPECT_TRUE(std::filesystem::exists(yaml));
  });
  EXPECT_THAT(testing::ReadFile(yaml), HasSubstr("scriptsdirpath: " + common::GetDepsDir() + "/scripts"));
  std::filesystem::remove(yaml);
}

// The country of the public address reaches the update check and the
// helper downloads before either reads the distribution address: the CN
// label for "CN", the default label for any other answer and for a failed
// lookup.
TEST_F(AppWindowTest, CountryAtStartUpLabelsTheDistributionAddresses) {
  using namespace std::chrono_literals;
  testing::FakeCloud cloud;
  // The test build's distribution address is the fake cloud's fixed port.
  auto started = cloud.Start(47800, 0);
  ASSERT_TRUE(started) << started.error().Text();
  struct Row {
    std::string name;
    std::optional<std::string> country;  // none: the lookup fails
    std::string label;
  };
  for (const Row& r : std::vector<Row>{{"CN", "CN", "qvx-dist-cn"},
                                       {"another country", "DE", "qvx-dist"},
                                       {"a failed lookup", std::nullopt, "qvx-dist"}}) {
    SCOPED_TRACE(r.name);
    // The second and third rows expect the same label, so requests kept from the row before would
    // satisfy the checks without any new download.
    cloud.ClearRequests();
    if (r.country) {
      // The lookup takes two steps: /ip gives the caller's address, and a path built from that
      // address gives its country. For the failed lookup it is enough that the first step answers
      // 500.
      cloud.On("GET", "/ip").Reply(testing::Text(200, "203.0.113.7"));
      cloud.On("GET", "/203.0.113.7/json").Reply(testing::Json(200, R"({"country":")" + *r.country + R"("})"));
    } else {
      cloud.On("GET", "/ip").Reply(testing::Status(500));
    }
    auto clock = std::make_shared<ManualClock>();
    testing::AppLog().Clear();
    auto app = MakeApp({}, {}, [&](AppOptions& o) {
      o.clock = clock;
      o.env = OnlyVariables({});
      o.commandLine.program.Headless = true;
      // The service is reached over HTTPS, so the App is also given the fake cloud's own
      // certificate to check the connection against.
      o.ipInfoServiceURL = cloud.HttpsURL();
      o.ipInfoCaPem = cloud.CertificatePEM();
    });
    auto requested = [&](const std::string& path) { return !cloud.Requests("GET", path).empty(); };
    RunHeadless(app, [&] {
      // For "CN" the path is /qvx-dist-cn/script_runner/latest, for the other rows
      // /qvx-dist/script_runner/latest. In the first row, a job that read the address before the
      // country was known would ask under the wrong label, and this wait would run out.
      EXPECT_TRUE(testing::Eventually([&] { return requested("/" + r.label + "/script_runner/latest"); }));
      EXPECT_TRUE(testing::Eventually([&] { return requested("/" + r.label + "/cli/latest"); }));
      // The first update check comes 3 seconds after the start.
      clock->Advance(3s);
      EXPECT_TRUE(testing::Eventually([&] { return requested("/" + r.label + "/desktop/latest/version"); }));
    });
    // The line must appear for the failed lookup and be absent in the other rows: a country
    // without a label of its own is still an answer, not a failure.
    EXPECT_EQ(Logged("unable to get country code by IP"), !r.country);
  }
}

// A screen probe that records the threads it is asked on.
class RecordingScreens final : public machineconfig::ScreenProbe {
 public:
  // The probe's method is const, so the list and its mutex are mutable. The unusual width 1234
  // marks the answer: the test looks for it in the written file to know that the job used this
  // probe.
  std::vector<machineconfig::Screen> ActiveScreens() const override {
    std::lock_guard lock(mu_);
    threads_.push_back(std::this_thread::get_id());
    return {{.W = 1234, .H = 567}};
  }
  std::vector<std::thread::id> Threads() const {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::thread::id> threads_;
};

// While the window runs, the machine-information job asks the screens on
// the window's own thread; headless, it asks them itself.
TEST_F(AppWindowTest, MachineInfoAsksTheScreensOnTheWindowsThread) {
  testing::ScopedEnv lang("LANG", "en_US.UTF-8");
  const std::thread::id loop = std::this_thread::get_id();  // RunShell runs the window here
  for (bool headless : {false, true}) {
    SCOPED_TRACE(headless ? "headless" : "window");
    auto probe = std::make_shared<RecordingScreens>();
    const std::string file =
        common::GetLogsDir() + "/machine_info_" + common::LocalDate(SystemClock()->Now()) + ".json";
    // The file is named by day, so the one from the round before would satisfy the wait before the
    // new job had asked anything.
    std::filesystem::remove(file);
    auto app = MakeApp({}, {}, [&](AppOptions& o) {
      o.screenProbe = probe;
      o.commandLine.program.Headless = headless;
    });
    auto written = [&] { return testing::ReadFile(file).find("\"W\": 1234") != std::string::npos; };
    if (headless) {
      RunHeadless(app, [&] { EXPECT_TRUE(testing::Eventually(written)); });
    } else {
      auto end = wt::RunShell(Window(app), [&](webview::Shell&) { EXPECT_TRUE(testing::Eventually(written)); });
      ASSERT_TRUE(end) << end.error().Text();
    }
    const auto threads = probe->Threads();
    ASSERT_FALSE(threads.empty());
    // With a window, every request must have come on the thread that runs the loop. Headless, none
    // may: this thread is then in the test's body, while runHeadless has a thread of its own.
    for (const auto& t : threads) EXPECT_EQ(t == loop, !headless);
  }
}

// GDK's screen probe asked from many threads at once, beside a window kept
// busy from yet another: every answer is the display's, and no X error
// ends the program.
TEST_F(AppWindowTest, ScreenProbesFromManyThreadsBesideABusyWindow) {
  webview::Options o = wt::SmallWindow();
  o.bind.push_back(reports_.Object());
  o.assets = wt::PageWith("window.tessaro.Test.Report('ready', 1);");
  auto end = wt::RunShell(std::move(o), [&](webview::Shell& shell) {
    ASSERT_TRUE(reports_.Wait("ready"));
    // GDK belongs to the main loop's thread, so the wrapper hands each question to RunOnMainLoop
    // and the askers below never call GDK from their own threads.
    auto probe = machineconfig::NewMainLoopScreenProbe(
        machineconfig::NewGdkScreenProbe(), [&shell](std::function<void()> fn) { return shell.RunOnMainLoop(fn); });
    const auto first = probe->ActiveScreens();
    ASSERT_FALSE(first.empty());
    std::atomic<bool> stop{false};
    // Keeps the window busy without a pause while the probes run, changing its size between
    // 640x480 and 679x509, reading its position and running scripts. The results are dropped
    // because this thread is only there as load.
    std::thread busy([&] {
      for (int i = 0; !stop.load(); ++i) {
        (void)shell.SetSize({640 + i % 40, 480 + i % 30});
        (void)shell.GetPosition();
        (void)shell.ExecJS("document.title = '" + std::to_string(i) + "';");
      }
    });
    std::atomic<int> same{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < 8; ++t) {
      askers.emplace_back([&] {
        for (int k = 0; k < 50; ++k) {
          const auto got = probe->ActiveScreens();
          // An answer counts only if it has as many screens as the first one and the same size for
          // the first screen. Every answer must count: 8 threads with 50 questions each make 400.
          if (got.size() == first.size() && got[0].W == first[0].W && got[0].H == first[0].H) ++same;
        }
      });
    }
    // The askers are joined before the busy thread is stopped, so the load lasts until their last
    // question. All the threads have to end in here because they use this lambda's locals by
    // reference.
    for (auto& a : askers) a.join();
    stop.store(true);
    busy.join();
    EXPECT_EQ(same.load(), 8 * 50);
  });
  ASSERT_TRUE(end) << end.error().Text();
}

}  // namespace
}  // namespace tessaro::desktop
