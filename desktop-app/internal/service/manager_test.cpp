/*
 * Drives a Manager through New and checks what it leaves on disk, in the log cache, in the
 * captured log and in the addresses it hands out. The fixture points HOME at a temporary folder,
 * fixes the umask and supplies a manual clock, so folder modes and dates come out the same on each
 * run. HOME, the umask, the log capture and the distribution address belong to the whole process,
 * so fixtures put back what they change, and tests that look for a log line clear the capture
 * first. The last test follows a window context from the manager through the adapter to a
 * recording service.
 */
#include "desktop-app/internal/service/manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "desktop-app/internal/service/adapter_object.h"
#include "desktop-app/internal/service/build_values.h"
#include "launcher/internal/auth/auth.h"
#include "launcher/internal/auth/test_support.h"
#include "launcher/pkg/adapter/desktop/adapter.h"
#include "launcher/pkg/adapter/desktop/test_support.h"
#include "testing/local_time.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "utils/scramble.h"

namespace tessaro::desktop::service {
namespace {

using namespace std::chrono_literals;

// The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits. A
// path that cannot be examined gives -1, which equals no real mode, so a comparison with 0755
// fails plainly.
int ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// Opening truncates, so earlier content is gone, and binary mode keeps a "\n" as one byte.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A manager over a temporary HOME, its local clock at 10:00 on 19 Dec 2026.
class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() {
    tessaro::testing::AppLog();  // the process-wide logger writes to the capture
    const char* home = std::getenv("HOME");
    // getenv may return null, which a std::string cannot be built from, so an unset HOME is
    // remembered as empty text.
    oldHome = home ? home : "";
    ::setenv("HOME", tmp.Path().c_str(), 1);
    // With the mask at 022 a folder requested as 0777 or 0755 ends as 0755, whatever mask the test
    // runner was started with.
    oldMask = ::umask(022);
  }
  ~ManagerTest() override {
    ::setenv("HOME", oldHome.c_str(), 1);
    ::umask(oldMask);
  }

  // Durations left out are passed as zero, which is how the tests ask for the defaults.
  std::shared_ptr<Manager> Make(Duration update = {}, Duration upload = {}, Duration delay = {},
                                std::shared_ptr<launcher::desktop::Adapter> adapter = nullptr) {
    // Each call replaces the cache, so after two calls the field holds only the second manager's
    // cache.
    cache = NewLogCache(clock);
    return New(nullptr, "1.2.3", false, update, upload, delay, cache, std::move(adapter), nullptr,
               ManagerOptions{.dataDir = "", .clock = clock, .logsDir = "", .sysInfo = nullptr});
  }
  std::string DesktopDir() const { return tmp.Join("qvx/desktop"); }
  std::string Checkpoint() const { return DesktopDir() + "/latest_log_upload.txt"; }
  // Searches the whole capture since the last Clear, so a line from an earlier step also counts as
  // a match.
  bool Logged(std::string_view line) const { return tessaro::testing::AppLog().Text().find(line) != std::string::npos; }

  // Declared first, so it is destroyed last, after the destructor body has restored HOME.
  tessaro::testing::TempDir tmp;
  std::string oldHome;
  mode_t oldMask;
  std::shared_ptr<ManualClock> clock =
      std::make_shared<ManualClock>(tessaro::testing::LocalTime(2026, 12, 19, 10, 0, 0, 0));
  std::shared_ptr<LogCache> cache;
};

// The clock stands at 19 December, and four days back is the 15th, hence "20261215" with no
// checkpoint file present.
TEST_F(ManagerTest, FirstStartMakesTheDesktopFolderAndCachesTheDayFourDaysBack) {
  ASSERT_FALSE(std::filesystem::exists(DesktopDir()));
  tessaro::testing::AppLog().Clear();
  auto m = Make();
  EXPECT_EQ(m->GetAppDataDir(), DesktopDir());
  EXPECT_EQ(ModeOf(DesktopDir()), 0755);
  EXPECT_EQ(cache->Get(std::string(kLogCheckpointKey)), "20261215");
  EXPECT_TRUE(Logged("log upload checkpoint file doesn't exists, use default value"));
}

TEST_F(ManagerTest, ADesktopFolderThatCannotBeMadeEndsTheProcess) {
  std::filesystem::create_directories(tmp.Join("qvx"));
  // A regular file already holds the folder's name, so the folder cannot be created there.
  WriteText(DesktopDir(), "a file in the way");
  // This style runs the test again in a fresh child process instead of only forking, so the exit
  // happens there and the runner survives.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Make(), ::testing::ExitedWithCode(1), "");
}

TEST_F(ManagerTest, ZeroDurationsTakeTheirDefaultsAndANegativeDelayIsNone) {
  auto d = Make();
  EXPECT_EQ(d->AppUpdateInterval(), 1h);
  EXPECT_EQ(d->LogUploadInterval(), 6h);
  EXPECT_EQ(d->LogUploadDelay(), 30s);
  auto g = Make(2h, 3h, 5s);
  EXPECT_EQ(g->AppUpdateInterval(), 2h);
  EXPECT_EQ(g->LogUploadInterval(), 3h);
  EXPECT_EQ(g->LogUploadDelay(), 5s);
  EXPECT_EQ(g->AppRunningVersion(), "1.2.3");
  // A negative delay is no delay, not the default.
  EXPECT_EQ(Make({}, {}, -5s)->LogUploadDelay(), Duration::zero());
}

// The clock makes 20261215 the oldest day accepted: the 13th is raised to it, the 15th is the
// boundary itself and the 18th is returned unchanged.
TEST_F(ManagerTest, CheckpointReadRule) {
  auto m = Make();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string want;
    std::string logged;  // an info line the read writes, or ""
  };
  // The cases share one path and run in order. The unreadable one must stay last, because it
  // leaves a directory there that WriteText could not overwrite.
  const std::vector<Case> cases = {
      {"missing", [&] { std::filesystem::remove_all(Checkpoint()); }, "20261215",
       "log upload checkpoint file doesn't exists, use default value"},
      {"six days old", [&] { WriteText(Checkpoint(), "20261213"); }, "20261215", ""},
      {"four days old", [&] { WriteText(Checkpoint(), "20261215"); }, "20261215", ""},
      {"yesterday", [&] { WriteText(Checkpoint(), "20261218"); }, "20261218", ""},
      {"unreadable",
       [&] {
         std::filesystem::remove(Checkpoint());
         std::filesystem::create_directory(Checkpoint());
       },
       "20261215", "error reading log upload checkpoint file, use default value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Cleared after arranging and before the read, so that only lines of this read can match.
    tessaro::testing::AppLog().Clear();
    EXPECT_EQ(m->readLogCheckpointFile(), c.want);
    // An empty text means the log is not examined, not that the read must be silent.
    if (!c.logged.empty()) {
      EXPECT_TRUE(Logged(c.logged));
    }
  }
}

TEST_F(ManagerTest, WrittenCheckpointReadsBackWithoutLineBreakAndMode0644) {
  auto m = Make();
  // The old content ends in a line break and the mode is widened next, so the checks below prove
  // that both are replaced rather than kept.
  WriteText(Checkpoint(), "20261216\n");
  ::chmod(Checkpoint().c_str(), 0666);
  ASSERT_FALSE(m->writeLogCheckpointFile("20261218"));
  EXPECT_EQ(tessaro::testing::ReadFile(Checkpoint()), "20261218");
  EXPECT_EQ(ModeOf(Checkpoint()), 0644);
  EXPECT_EQ(m->readLogCheckpointFile(), "20261218");
  // The checkpoint itself is the one entry expected, so a leftover from the write would make the
  // count 2.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(DesktopDir())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left";

  std::filesystem::remove(Checkpoint());
  std::filesystem::create_directory(Checkpoint());  // in the way of the rename
  Error err = m->writeLogCheckpointFile("20261219");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("error writing log upload checkpoint file"), std::string::npos) << err.Text();
}

TEST_F(ManagerTest, MigrationsAndShortcutsDoNothing) {
  auto m = Make();
  EXPECT_FALSE(m->migrationPending());
  EXPECT_FALSE(m->NeedsRenameMigration());
  m->StartRenameMigrationBlocking();
  m->RepairLegacyShortcuts();
}

// ---- The distribution address ----

class DistURLTest : public ManagerTest {
 protected:
  // The address is shared by the process, so it is set up again after each of these tests, even
  // one that failed half way.
  ~DistURLTest() override { SetupDistURL(); }
};

TEST_F(DistURLTest, TheBuildStoresTheTemplateOnlyScrambled) {
  EXPECT_EQ(utils::Unscramble(StoredDistURL), "http://127.0.0.1:47800/%s");
  EXPECT_EQ(StoredDistURL.find("127.0.0.1"), std::string_view::npos);
  // A different address goes in first, otherwise the check could pass without SetupDistURL doing
  // anything.
  SetDistURL("http://127.0.0.1:1/%s");
  SetupDistURL();
  EXPECT_EQ(DistURL(), "http://127.0.0.1:47800/%s");
  EXPECT_EQ(ScriptsTemplateURL(), "http://127.0.0.1:47800/%s/scripts");
}

TEST_F(DistURLTest, NewFormsTheDownloadAddressesFromTheUnfilledTemplate) {
  SetDistURL("http://127.0.0.1:47800/%s");
  auto m = Make();
  EXPECT_EQ(m->ScriptsURL(), "http://127.0.0.1:47800/qvx-dist/scripts");
  EXPECT_EQ(m->PhoneLauncherURL(), "http://127.0.0.1:47800/qvx-dist/phone_launcher/latest-build");
  EXPECT_EQ(m->LatestPhoneLauncherURL(), "http://127.0.0.1:47800/qvx-dist/phone_launcher/latest");
  EXPECT_EQ(m->IPCountryCode(), "");
  EXPECT_EQ(DistURL(), "http://127.0.0.1:47800/%s") << "the template itself stays unfilled";

  SetDistURL("http://%s.example.net");  // plain HTTP off loopback
  auto refused = Make();
  // A refused address does not stop New: the manager exists and its download addresses are empty.
  EXPECT_EQ(refused->ScriptsURL(), "");
  EXPECT_EQ(refused->PhoneLauncherURL(), "");
}

// ---- The window context ----

TEST_F(ManagerTest, AssignDesktopContextReachesTheAdapterAndKeepsTheSink) {
  auto svc = std::make_shared<launcher::desktop::testing::RecordingService>();
  auto browser = std::make_shared<launcher::auth::testing::CountingBrowserService>();
  auto adapter = launcher::desktop::NewAdapter(nullptr, browser, svc);
  auto m = Make({}, {}, {}, adapter);
  EXPECT_EQ(m->GetDesktopAdapter(), adapter);

  std::vector<std::string> events;
  m->Emit("before", {});  // no sink yet: nothing happens
  Ctx window = launcher::restmw::AddContextMapsValue(Background(), "X-Trace", "window");
  m->AssignDesktopContext({window, [&](std::string_view name, std::vector<std::string> data) {
                             events.push_back(std::string(name) + ":" + (data.empty() ? "" : data[0]));
                           }});
  m->Emit("update-ready", {R"({"v":1})"});
  // Exact equality also shows that "before" was dropped, not queued until a sink arrived.
  EXPECT_EQ(events, std::vector<std::string>{R"(update-ready:{"v":1})"});

  // The page's bound object runs the adapter with the window's context.
  webview::BoundObject object = AdapterObject(adapter);
  EXPECT_EQ(object.Name(), "Adapter");
  // An exact count, so adding or removing a bound method means changing this number too.
  EXPECT_EQ(object.Methods().size(), 50u);
  for (const auto& entry : object.Methods()) {
    if (entry.name != "StopScript") continue;
    EXPECT_EQ(entry.arity, 1);
    // The call brings a plain background context without a trace, so the "window" trace seen below
    // can only come from the assigned context.
    auto reply = entry.fn(webview::Call{Background(), {R"({"profile_ids":["p1"]})"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, R"({"status":{"error_code":"","http_code":200,"message":"StopScript"}})");
  }
  // Also fails if the loop found no StopScript entry, in which case its body would have checked
  // nothing.
  ASSERT_EQ(svc->Calls().size(), 1u);
  EXPECT_EQ(svc->Calls()[0].text, "StopScript([p1])");
  EXPECT_EQ(svc->Calls()[0].trace, "window");

  m->SetEmptyDesktopAdapter();
  EXPECT_EQ(m->GetDesktopAdapter(), nullptr);
}

}  // namespace
}  // namespace tessaro::desktop::service
