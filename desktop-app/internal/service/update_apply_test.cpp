/*
 * Drives the whole update road against fake route answers from the cloud server and a recorder
 * program that stands in for the updater. Results are read from the outside: the files in the
 * desktop folder, the page events, the log, the recorder's lines and the counters set by the quit
 * and skip-confirm callbacks. Some tests call checkAndUpdateApp directly with an UpdateEnv of
 * their own, while others go through the manager. Where a manual clock is used, a test must see
 * the expected sleepers before it moves time on.
 */
#include "desktop-app/internal/service/update_apply.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "desktop-app/internal/service/dist_test_support.h"
#include "testing/archives.h"
#include "testing/fake_programs.h"
#include "testing/wait.h"

namespace tessaro::desktop::service {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tessaro::testing::Eventually;
using tessaro::testing::ReadFile;
using tessaro::testing::Text;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a read on the next line sees the full text. Missing parent folders are not created, and
// a failed open goes unreported.
void WriteText(const std::string& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

TEST(UpdateNamesTest, TheArchiveNameComesFromTheOsReleaseFile) {
  struct Row {
    std::string content, want;
  };
  // A missing key leaves its part empty but keeps the hyphens, so no VERSION_ID gives "arch-" and
  // neither key gives "--". In the last row the line without '=' adds nothing, the second ID
  // replaces "first", and splitting at the first '=' keeps "12=x" whole.
  const Row rows[] = {
      {"NAME=\"Ubuntu\"\nID=ubuntu\nVERSION_ID=\"22.04\"\n", "desktop-linux-ubuntu-22.04_amd64.bin.tar.gz"},
      {"ID=arch\nBUILD_ID=rolling\n", "desktop-linux-arch-_amd64.bin.tar.gz"},
      {"NAME=none\n", "desktop-linux--_amd64.bin.tar.gz"},
      {"#ID=commented\n\n   \nno equals sign\nID=first\nID=\"debian\"\nVERSION_ID=12=x\n",
       "desktop-linux-debian-12=x_amd64.bin.tar.gz"},
  };
  tessaro::testing::TempDir tmp;
  for (const Row& r : rows) {
    WriteText(tmp.Join("os-release"), r.content);
    auto name = getCloudAppFileName(tmp.Join("os-release"));
    ASSERT_TRUE(name) << r.content;
    EXPECT_EQ(*name, r.want) << r.content;
  }
  // A file that cannot be read is an error, not a name with empty parts. Only the beginning of the
  // text is compared, because the reason after it comes from the failed read.
  auto missing = getCloudAppFileName(tmp.Join("absent"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text().rfind("error geteting linux distro: ", 0), 0u) << missing.error().Text();
}

TEST(UpdateNamesTest, TheTargetIsTheEnclosingBundleWhenThereIsOne) {
  // The match needs the slash after ".app", so "x.application" is no bundle, and with nested
  // bundles the outermost one wins. A path that ends in ".app" has no slash to match and comes
  // back whole, which is the same text.
  const std::pair<std::string, std::string> rows[] = {
      {"/opt/tools/x.app/bin/prog", "/opt/tools/x.app"},
      {"/opt/a.app/b.app/prog", "/opt/a.app"},
      {"/usr/bin/prog", "/usr/bin/prog"},
      {"/opt/x.application/prog", "/opt/x.application/prog"},
      {"/opt/x.app", "/opt/x.app"},
  };
  for (const auto& [path, want] : rows) EXPECT_EQ(getAppBundleRoot(path), want) << path;
}

class UpdateApplyTest : public DistTest {
 protected:
  // tmp belongs to the base class, so it is already built when its path is used here. The started
  // updaters learn from the environment where to write their lines.
  UpdateApplyTest() : records("FAKE_RECORDER_OUT", tmp.Join("records.txt")) {
    WriteText(tmp.Join("os-release"), "ID=ubuntu\nVERSION_ID=\"22.04\"\n");
    updaterBytes = ReadFile(tessaro::testing::fake_programs::kRecorder);
  }
  // waitpid gives a positive id for each child it reaps, 0 while children still run and -1 when
  // none are left, so the wait ends at -1. This body runs before the base class removes tmp, which
  // keeps a late recorder from writing into a folder being deleted.
  ~UpdateApplyTest() override {
    // The fake updaters we started.
    Eventually(
        [] {
          int st;
          while (::waitpid(-1, &st, WNOHANG) > 0) {
          }
          return ::waitpid(-1, &st, WNOHANG) < 0;
        },
        5s);
  }

  // The archive's content names its version, so a test can tell which build landed in
  // "desktop.bin". The minimum stays at 1.0.0, and the delay slows the archive alone, not the two
  // version files.
  void Serve(std::string latest, std::chrono::milliseconds delay = 0ms) {
    cloud.On("GET", Dist("desktop/latest/version")).Reply(Text(200, latest));
    cloud.On("GET", Dist("desktop/latest/min_version")).Reply(Text(200, "1.0.0"));
    auto answer = Text(200, tessaro::testing::MakeTarGz({{.name = "desktop", .data = "build " + latest}}));
    answer.delay = delay;
    archive = &cloud.On("GET", Dist("desktop/latest/desktop-linux-ubuntu-22.04_amd64.bin.tar.gz")).Reply(answer);
  }

  std::shared_ptr<Manager> MakeWith(bool headless, std::string version, std::shared_ptr<Clock> clock = nullptr) {
    ManagerOptions options{.dataDir = "", .clock = std::move(clock), .logsDir = "", .sysInfo = nullptr};
    options.updaterProgram = {reinterpret_cast<const unsigned char*>(updaterBytes.data()), updaterBytes.size()};
    options.osReleasePath = tmp.Join("os-release");
    // A fixed path inside a bundle makes the expected --target "/opt/tools/x.app" instead of the
    // place of the test program.
    options.executablePath = "/opt/tools/x.app/bin/prog";
    // The cache keeps to the real clock, so the checker is the test clock's only sleeper.
    auto m = New(nullptr, std::move(version), headless, {}, {}, {}, NewLogCache(SystemClock()), nullptr, nullptr,
                 std::move(options));
    DesktopContext dc{.ctx = Background(), .emit = {}, .quit = [this] { ++quits; }};
    if (!headless) {
      // Events can arrive from the checker's thread while the test reads them, hence the lock.
      // Each event must carry a JSON text as its first argument, because at(0) throws on an empty
      // list.
      dc.emit = [this](std::string_view name, std::vector<std::string> data) {
        std::lock_guard lock(mu);
        events.push_back({std::string(name), json::parse(data.at(0))});
      };
    }
    m->AssignDesktopContext(std::move(dc));
    m->SetSkipConfirmFunc([this](bool skip) { skipped = skip; });
    return m;
  }
  // An environment for calling the update steps directly.
  std::unique_ptr<UpdateEnv> Env() {
    // UpdateEnv holds a mutex, a latch and an atomic, so it can be neither copied nor moved and is
    // handed out by pointer. No updater program is set, so this environment serves the check and
    // the download but not the hand-over.
    auto env = std::make_unique<UpdateEnv>();
    env->clock = SystemClock();
    env->osReleasePath = tmp.Join("os-release");
    return env;
  }

  std::string DesktopDir() const { return tmp.Join("qvx/desktop"); }
  std::string Bin() const { return DesktopDir() + "/desktop.bin"; }
  std::string VersionFile() const { return DesktopDir() + "/cloud_version.txt"; }
  // A file that does not exist yet gives an empty list, so tests can poll this before the recorder
  // has run.
  std::vector<std::string> RecordLines() const {
    std::vector<std::string> out;
    std::ifstream in(tmp.Join("records.txt"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  tessaro::testing::ScopedEnv records;
  std::string updaterBytes;
  tessaro::testing::Route* archive = nullptr;
  // Atomic because the callbacks may run on a thread other than the test's, such as the one that
  // calls StartUpdate.
  std::atomic<int> quits{0};
  std::atomic<bool> skipped{false};
};

// The update is not forced: the running 1.0.0 equals the served minimum 1.0.0, and only a version
// below the minimum forces.
const json kReady = json::parse(R"({"current_version":"1.0.0","new_version":"1.1.0","is_force_user_to_update":false})");

TEST_F(UpdateApplyTest, TheCheckerWaitsForTheAddressThenDownloadsOnceAndAnnouncesEachPeriod) {
  Serve("1.1.0");
  auto clock = std::make_shared<ManualClock>();
  auto m = MakeWith(false, "1.0.0", clock);
  m->StartAutoUpdateChecker(Background());
  ASSERT_TRUE(clock->WaitForSleepers(1, 5s));
  // This is exactly kAutoUpdateFirstDelay. The checker must already be asleep, or its delay would
  // be counted from the time after the jump and never run out.
  clock->Advance(3s);
  // The address is not settled yet: no check.
  EXPECT_FALSE(Eventually([&] { return cloud.RequestCount() > 0; }, 300ms));

  m->ReleaseUpdateChecker();
  ASSERT_TRUE(Eventually([&] { return Events("update-ready").size() == 1; }, 20s));
  EXPECT_EQ(Events("update-ready")[0], kReady);
  EXPECT_EQ(ReadFile(Bin()), "build 1.1.0");
  EXPECT_EQ(ModeOf(Bin()), 0755);
  EXPECT_EQ(ReadFile(VersionFile()), "1.1.0");
  EXPECT_EQ(ModeOf(VersionFile()), 0644);
  // The version file must be written after the build, or a failure between the two would record a
  // version that is not there. Equal times pass, since both writes can fall within one step of the
  // file clock.
  EXPECT_GE(fsys::last_write_time(VersionFile()), fsys::last_write_time(Bin()));
  EXPECT_EQ(archive->Hits(), 1u);
  EXPECT_TRUE(Logged("App update interval: 1h0m0s"));

  // The next period: the files are current, so only the announcement.
  ASSERT_TRUE(clock->WaitForSleepers(1, 5s));
  clock->Advance(std::chrono::hours(1));
  ASSERT_TRUE(Eventually([&] { return Events("update-ready").size() == 2; }, 20s));
  EXPECT_EQ(Events("update-ready")[1], kReady);
  EXPECT_EQ(archive->Hits(), 1u);
  // A second start adds no checker.
  m->StartAutoUpdateChecker(Background());
  ASSERT_TRUE(clock->WaitForSleepers(1, 5s));
  clock->Advance(std::chrono::hours(1));
  ASSERT_TRUE(Eventually([&] { return Events("update-ready").size() == 3; }, 20s));
  // A second checker would have its own first delay of 3 s, which the hour just passed would
  // cover, and would add a fourth event.
  EXPECT_FALSE(Eventually([&] { return Events("update-ready").size() > 3; }, 300ms));
}

TEST_F(UpdateApplyTest, TheLocalFilesDecideWhetherToDownload) {
  // An empty optional means the file is absent. A download is skipped only when the build exists
  // and the recorded version matches 1.1.0; a text that is no version counts as 0.0.0 and so never
  // matches it.
  struct Case {
    std::string name;
    std::optional<std::string> bin, version;
    size_t downloads;
  };
  const Case cases[] = {
      {"current files", "build 1.1.0", "1.1.0", 0},
      {"no version file", "build 1.1.0", std::nullopt, 1},
      {"a version file that holds no version", "build 1.1.0", "one point one", 1},
      {"an older version", "build 1.0.5", "1.0.5", 1},
      {"desktop.bin deleted", std::nullopt, "1.1.0", 1},
  };
  Serve("1.1.0");
  auto m = MakeWith(false, "1.0.0");
  auto env = Env();
  size_t hits = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fsys::remove(Bin());
    fsys::remove(VersionFile());
    if (c.bin) WriteText(Bin(), *c.bin);
    if (c.version) WriteText(VersionFile(), *c.version);
    const size_t before = Events("update-ready").size();
    checkAndUpdateApp(*m, *env, Background());
    // The route counts hits over all the cases, so the expected total grows with them: 0, 1, 2, 3,
    // 4.
    hits += c.downloads;
    EXPECT_EQ(archive->Hits(), hits);
    ASSERT_EQ(Events("update-ready").size(), before + 1);
    EXPECT_EQ(Events("update-ready").back(), kReady);
    EXPECT_EQ(ReadFile(Bin()), "build 1.1.0");
    EXPECT_EQ(ReadFile(VersionFile()), "1.1.0");
  }
}

TEST_F(UpdateApplyTest, HeadlessDownloadsWithoutAnnouncingAndFailuresKeepTheVersionFile) {
  Serve("1.1.0");
  auto m = MakeWith(true, "1.0.0");
  auto env = Env();
  checkAndUpdateApp(*m, *env, Background());
  EXPECT_EQ(ReadFile(VersionFile()), "1.1.0");
  EXPECT_EQ(EventCount(), 0u);

  // A build that cannot be unpacked leaves the recorded version as it was.
  cloud.On("GET", Dist("desktop/latest/version")).Reply(Text(200, "1.2.0"));
  cloud.On("GET", Dist("desktop/latest/desktop-linux-ubuntu-22.04_amd64.bin.tar.gz"))
      .Reply(Text(200, tessaro::testing::MakeTarGz({{.name = "dir", .dir = true}})));
  checkAndUpdateApp(*m, *env, Background());
  // Since the file still says 1.1.0 while the server offers 1.2.0, the next check finds a
  // difference and tries the download again.
  EXPECT_EQ(ReadFile(VersionFile()), "1.1.0");
  EXPECT_EQ(ReadFile(Bin()), "build 1.1.0");
  EXPECT_TRUE(Logged("app storeToLocal error: "));
}

TEST_F(UpdateApplyTest, AManualUpdateAndTheCheckerDownloadOneAfterTheOther) {
  // The delay keeps the checker's download under way long enough for the manual update to arrive
  // in the middle of it.
  Serve("1.1.0", 300ms);
  auto clock = std::make_shared<ManualClock>();
  auto m = MakeWith(false, "1.0.0", clock);
  // StartUpdate works from the stored verdict and refuses without one, so the test supplies what a
  // manual check would have left.
  m->SetCheckUpdateResult(std::make_shared<const VersionCheckResult>(
      VersionCheckResult{.LatestVersion = *ParseVersion("1.1.0"), .NeedUpdate = true, .ForceUpdate = false}));
  m->StartAutoUpdateChecker(Background());
  m->ReleaseUpdateChecker();
  ASSERT_TRUE(clock->WaitForSleepers(1, 5s));
  clock->Advance(3s);
  // The minimum version is the last file fetched before the build, so once it has been asked for
  // the checker is about to download or already doing so.
  ASSERT_TRUE(Eventually([&] { return cloud.Requests("GET", Dist("desktop/latest/min_version")).size() == 1; }, 10s));
  // StartUpdate blocks in the quit delay until the manual clock moves, so it needs a thread of its
  // own.
  std::thread manual([&] { m->StartUpdate(); });
  // The manual update quits after its half second on the manager's clock.
  ASSERT_TRUE(Eventually([&] { return clock->Sleepers() >= 2; }, 20s));
  // Two sleepers mean that the checker is in its hourly pause and the manual update in its quit
  // delay. Half a second ends the second and leaves the first asleep, so no further check disturbs
  // the counts.
  clock->Advance(kQuitDelay);
  manual.join();
  ASSERT_TRUE(Eventually([&] { return Events("update-ready").size() == 1; }, 20s));

  // Whichever side takes filesMu second finds the build and its version already in place and does
  // not download again.
  EXPECT_EQ(archive->Hits(), 1u);
  EXPECT_EQ(ReadFile(Bin()), "build 1.1.0");
  EXPECT_EQ(ReadFile(VersionFile()), "1.1.0");
  EXPECT_EQ(Events("update-result"), (std::vector<json>{json::parse(R"({"status":"restarting"})")}));
  EXPECT_TRUE(skipped);
  EXPECT_EQ(quits, 1);
  // The updater runs as a detached process, so its line may appear only after StartUpdate has
  // returned.
  ASSERT_TRUE(Eventually([&] { return RecordLines().size() == 1; }, 10s));
  EXPECT_NE(RecordLines()[0].find("\t--apply-update\t" + Bin() + "\t--target\t/opt/tools/x.app"), std::string::npos)
      << RecordLines()[0];
  EXPECT_EQ(RecordLines()[0].find("--headless"), std::string::npos);
}

TEST_F(UpdateApplyTest, ApplyUpdateHandsOverOnlyABuildThatIsReady) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  const Case refused[] = {{"no desktop.bin", [&] { WriteText(VersionFile(), "1.1.0"); }},
                          {"desktop.bin is a folder",
                           [&] {
                             fsys::create_directories(Bin());
                             WriteText(VersionFile(), "1.1.0");
                           }},
                          {"no version file", [&] { WriteText(Bin(), "build"); }},
                          {"the running version", [&] {
                             WriteText(Bin(), "build");
                             // "v1.0" reads as 1.0.0, so it equals the running version although
                             // the texts differ.
                             WriteText(VersionFile(), "v1.0");
                           }}};
  auto m = MakeWith(false, "1.0.0");
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // One case leaves a folder at this path, so whatever is there is cleared together with its
    // content.
    fsys::remove_all(Bin());
    fsys::remove(VersionFile());
    c.arrange();
    m->ApplyUpdate();
    EXPECT_EQ(Events("auto-update-result").back(),
              json::parse(R"({"status":"error","message":"no update available"})"));
  }
  EXPECT_EQ(quits, 0);
  EXPECT_FALSE(skipped);

  fsys::remove_all(Bin());
  WriteText(Bin(), "build");
  WriteText(VersionFile(), "1.1.0");
  // The call returns only after the quit request, so the counter can be checked at once, without
  // polling.
  m->ApplyUpdate();
  EXPECT_EQ(Events("auto-update-result").back(), json::parse(R"({"status":"success"})"));
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(skipped);
  // Headless, the restarted program is headless too.
  auto headless = MakeWith(true, "1.0.0");
  headless->ApplyUpdate();
  EXPECT_EQ(quits, 2);
  ASSERT_TRUE(Eventually([&] { return RecordLines().size() == 2; }, 10s));
  std::vector<std::string> lines = RecordLines();
  // The two updaters are separate processes and may write in either order. When the lines begin
  // alike, the window line is a prefix of the headless one and sorts first.
  std::sort(lines.begin(), lines.end());
  const std::string window = "\t--apply-update\t" + Bin() + "\t--target\t/opt/tools/x.app";
  EXPECT_TRUE(lines[0].ends_with(window)) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(window + "\t--headless\ttrue")) << lines[1];
  // Each hand-over writes the updater into a new private folder.
  EXPECT_TRUE(Logged("starting the updater for main app: "));
}

TEST_F(UpdateApplyTest, StartUpdateReportsWhyItCannotApply) {
  auto m = MakeWith(false, "1.0.0");
  const json none = json::parse(R"({"status":"error","message":"no update available"})");
  m->StartUpdate();
  EXPECT_EQ(Events("update-result").back(), none);
  // A stored verdict that asks for no update is refused with the same message as no verdict at
  // all.
  m->SetCheckUpdateResult(std::make_shared<const VersionCheckResult>(
      VersionCheckResult{.LatestVersion = *ParseVersion("1.0.0"), .NeedUpdate = false, .ForceUpdate = false}));
  m->StartUpdate();
  EXPECT_EQ(Events("update-result").back(), none);

  m->SetCheckUpdateResult(std::make_shared<const VersionCheckResult>(
      VersionCheckResult{.LatestVersion = *ParseVersion("1.1.0"), .NeedUpdate = true, .ForceUpdate = false}));
  cloud.On("GET", Dist("desktop/latest/desktop-linux-ubuntu-22.04_amd64.bin.tar.gz")).Reply(Text(404, "gone"));
  m->StartUpdate();
  // The page gets a short general message, while the address and the stage of the failure go to
  // the log.
  EXPECT_EQ(Events("update-result").back(),
            json::parse(R"({"status":"error","message":"unable to download latest version"})"));
  EXPECT_FALSE(fsys::exists(VersionFile()));
  EXPECT_TRUE(Logged("error downloading latest AppBinary version on getLatestCloudBinary, downloadURL: "));

  // Without a built-in updater there is nothing to hand over to.
  Serve("1.1.0");
  // The updater is passed as a pointer and a length, so clearing the bytes before MakeWith gives
  // the next manager an updater of length zero.
  updaterBytes.clear();
  auto bare = MakeWith(false, "1.0.0");
  bare->SetCheckUpdateResult(m->CheckUpdateResult());
  bare->StartUpdate();
  EXPECT_EQ(Events("update-result").back(),
            json::parse(R"({"status":"error","message":"failed to write embedded updater: no updater is built in"})"));
  // None of the failures above may close the program: a quit is asked for only once the updater
  // has been started.
  EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace tessaro::desktop::service
