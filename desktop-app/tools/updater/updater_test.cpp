// The real updater program, started by a fake parent (the desktop program
// about to quit) over a fake target that records how it was started.
#include "desktop-app/tools/updater/updater.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/fd.h"
#include "common/fdlimit.h"
#include "common/process/process.h"
#include "desktop-app/internal/log/log.h"
#include "desktop-app/tools/updater/spawn.h"
#include "desktop-app/updater_program.h"
#include "testing/child_check.h"
#include "testing/fake_programs.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::desktop::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessaro::testing::ReadFile;
namespace fake = tessaro::testing::fake_programs;

// The recorder's copy with a tag the copy reports when it runs.
void WriteTagged(const std::string& path, std::string_view tag) {
  std::string bytes = ReadFile(fake::kRecorder);
  // Bytes after an executable's own data don't keep it from running, so the old and the new build
  // are the same program and differ only in this tail, "\nTAG=old\n" or "\nTAG=new\n".
  bytes += "\nTAG=" + std::string(tag) + "\n";
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, fs::perms(0755));
}

// Reads the tag from the file's tail without running the file. The last "TAG=" counts, since the
// program's own bytes may hold that text too, and it must start within the last 64 bytes:
// "TAG=old\n" starts 8 bytes before the end and gives "old". A file without such a tail gives
// "untagged".
std::string TagOf(const std::string& path) {
  std::string bytes = ReadFile(path);
  size_t at = bytes.rfind("TAG=");
  if (at == std::string::npos || bytes.size() - at > 64) return "untagged";
  std::string tag = bytes.substr(at + 4);
  return tag.substr(0, tag.find('\n'));
}

// Each test gets its own folders: app with the target, home with the new build, and bin, which Env
// puts first in PATH so that a fake pkexec there is found before a real one. The updater starts as
// a child of the fake parent. Once ReleaseParent has let that parent end, the updater becomes a
// child of the test process, and from then on ExitOf can read its status. app starts with nothing
// but the target in it, so tests find leftovers by counting its entries.
class UpdaterTest : public ::testing::Test {
 public:
  UpdaterTest() {
    // Orphans of our children (the updater once its parent is gone) become
    // ours, so their exit status can be read.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    fs::create_directories(tmp.Join("app"));
    fs::create_directories(tmp.Join("bin"));
    fs::create_directories(tmp.Join("home/qvx/desktop"));
    target = tmp.Join("app/prog");
    newBinary = tmp.Join("home/qvx/desktop/desktop.bin");
    WriteTagged(target, "old");
    WriteTagged(newBinary, "new");
  }
  ~UpdaterTest() override {
    // Reaping comes first, while orphans are still handed to this process. tmp is destroyed after
    // this body, so started programs get up to 5 seconds to end before their folder goes.
    ReapAll();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  void TearDown() override {
    // GoogleTest calls TearDown before the fixture's destructor, so the log and the records can
    // still be read here.
    if (HasFailure()) std::cerr << "updater log:\n" << Log() << "\nrecords:\n" << ReadFile(Records()) << "\n";
  }

  std::string LogsDir() const { return tmp.Join("home/qvx/logs"); }
  std::string Log() const { return ReadFile(log::generateLogFilename(LogsDir())); }
  std::string Records() const { return tmp.Join("records.txt"); }
  // A records file that doesn't exist yet gives an empty list, which is how a test sees that no
  // program has been started.
  std::vector<std::string> RecordLines() const {
    std::vector<std::string> out;
    std::ifstream in(Records());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Builds the tab-separated line expected from the recorder: tag "new", folder "/x/app" and
  // arguments "--headless" and "true" give "new\t/x/app\t--headless\ttrue".
  std::string Record(std::string_view tag, std::string_view dir, std::vector<std::string> args) const {
    std::string line = std::string(tag) + "\t" + std::string(dir);
    for (const auto& a : args) line += "\t" + a;
    return line;
  }
  // The body decides the outcome. With exec "$@" the command handed over takes the shell's place,
  // so it keeps the shell's standard input and its exit status is the one the caller sees; "exit
  // 126" runs nothing.
  void FakePkexec(std::string_view body) {
    const std::string path = tmp.Join("bin/pkexec");
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms(0755));
  }

  std::vector<std::pair<std::string, std::string>> Env() const {
    const char* path = std::getenv("PATH");
    std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", tmp.Join("home")},
        {"FAKE_RECORDER_OUT", Records()},
        {"PATH", tmp.Join("bin") + ":" + (path ? path : "/usr/bin:/bin")}};
    for (const auto& e : extraEnv) env.push_back(e);
    return env;
  }

  // Starts the updater under the fake parent and returns the updater's pid.
  pid_t StartUnderParent(std::vector<std::string> updaterArgs) {
    common::Command cmd{.path = fake::kParent};
    // The release file's path comes first, then the program to start and its arguments. The
    // process started here is the fake parent; the updater's own pid arrives through "go.pid".
    cmd.args = {tmp.Join("go"), UPDATER_PROGRAM};
    for (auto& a : updaterArgs) cmd.args.push_back(std::move(a));
    cmd.env = Env();
    cmd.output = common::OutputMode::kInherit;
    auto p = common::Process::Start(cmd);
    EXPECT_TRUE(p) << (p ? "" : p.error().Text());
    if (!p) return -1;
    parent = *p;
    EXPECT_TRUE(tessaro::testing::Eventually([&] { return fs::exists(tmp.Join("go.pid")); }, 10s));
    return static_cast<pid_t>(std::stoi(ReadFile(tmp.Join("go.pid"))));
  }
  void ReleaseParent() {
    // The appearance of "go" tells the fake parent to end. Waiting for that end means the updater
    // has lost its parent before ExitOf asks for it.
    std::ofstream(tmp.Join("go")) << "";
    ASSERT_TRUE(parent->Wait(Background()));
  }
  // The updater's exit status once it has ended.
  std::optional<int> ExitOf(pid_t pid, std::chrono::milliseconds limit = 30s) {
    int status = 0;
    // waitpid gives 0 while the updater runs and -1 while it isn't our child; either one just
    // leads to another round.
    bool done = tessaro::testing::Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    // An empty result stands for a timeout as well as for death by a signal, so a comparison with
    // an expected status fails in both cases.
    if (!done || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }
  // One whole run: start, let the parent go, wait for the end.
  std::optional<int> RunApply(std::vector<std::string> restartArgs = {"--headless", "true"}) {
    std::vector<std::string> args = {"--apply-update", newBinary, "--target", target};
    // What follows the target path is meant for the restarted program, and the tests look for it
    // in that program's record.
    for (auto& a : restartArgs) args.push_back(a);
    pid_t pid = StartUnderParent(args);
    if (pid <= 0) return std::nullopt;
    // It has noted its parent.
    EXPECT_TRUE(tessaro::testing::Eventually([&] { return Log().find("to exit") != std::string::npos; }, 10s));
    ReleaseParent();
    return ExitOf(pid);
  }
  // The updater doesn't wait for the program it starts, so the record may appear after the updater
  // has ended. Call this before indexing RecordLines.
  bool RecordsEventually(size_t n) {
    return tessaro::testing::Eventually([&] { return RecordLines().size() >= n; }, 10s);
  }
  // Collects the status of whichever child has ended, so it must run after the statuses a test
  // needs have been read. A result of 0 from the second waitpid means children are still running
  // and leads to another round; -1 with ECHILD means none is left. After 5 seconds it gives up
  // without an error.
  static void ReapAll() {
    tessaro::testing::Eventually(
        [] {
          int st;
          while (::waitpid(-1, &st, WNOHANG) > 0) {
          }
          return ::waitpid(-1, &st, WNOHANG) < 0 && errno == ECHILD;
        },
        5s);
  }

  tessaro::testing::TempDir tmp;
  std::string target, newBinary;
  std::shared_ptr<common::Process> parent;
  // Env reads this at each start, so it must be filled before the updater is started.
  std::vector<std::pair<std::string, std::string>> extraEnv;
};

// Runs in a child: the desktop program raised its soft descriptor limit; the
// updater it starts (and the program the updater starts again) get the one
// it was given.
void SpawnedProgramsGetTheGivenDescriptorLimit() {
  tessaro::testing::TempDir dir;
  rlimit lim{};
  CHILD_CHECK(::getrlimit(RLIMIT_NOFILE, &lim) == 0, "getrlimit");
  const rlim_t hard = lim.rlim_max;
  lim.rlim_cur = 1000;
  CHILD_CHECK(::setrlimit(RLIMIT_NOFILE, &lim) == 0, "setrlimit");
  // The raise has to be seen to work: if the soft limit had stayed at 1,000, the report below
  // would match without anything having been put back.
  CHILD_CHECK(common::RaiseDescriptorLimit().has_value() && common::DescriptorLimit() > 1000, "raise");
  // The child's standard output is ours: a file here.
  const std::string out = dir.Join("out");
  common::Fd file(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  // dup2 doesn't copy the close-on-exec flag, so the started program inherits the file as
  // descriptor 1 while the descriptor opened above closes at exec.
  CHILD_CHECK(file && ::dup2(file.Get(), 1) == 1, "stdout");
  auto pid = SpawnDetached(fake::kEcho, {});
  CHILD_CHECK(pid.has_value(), pid.error().Text());
  int status = 0;
  CHILD_CHECK(::waitpid(*pid, &status, 0) == *pid && WIFEXITED(status), "wait");
  // With a hard limit of 4096 this is "nofile=1000 4096". The newline added in the search keeps it
  // from matching a longer number such as 40960.
  const std::string want = "nofile=1000 " + (hard == RLIM_INFINITY ? std::string("unlimited") : std::to_string(hard));
  const std::string report = ReadFile(out);
  CHILD_CHECK(report.find(want + "\n") != std::string::npos, "the updater's report: " + report);
  tessaro::testing::ChildPass({&dir});
}

TEST(Spawn, SpawnedProgramsGetTheGivenDescriptorLimit) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max <= 1000) GTEST_SKIP() << "the hard limit is 1,000 or less";
  // In this style the child runs the test binary afresh, so the changed limits and the redirected
  // standard output stay out of the process that runs the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SpawnedProgramsGetTheGivenDescriptorLimit(), ::testing::ExitedWithCode(0), "");
}

TEST_F(UpdaterTest, TouchesNothingWhileTheParentLivesThenReplacesARunningTarget) {
  // The old program still runs from the target path.
  common::Command running{.path = target, .args = {"--stay"}};
  running.env = Env();
  auto old = common::Process::Start(running);
  ASSERT_TRUE(old);
  // The running old program writes the first record, so the restarted one is expected at index 1
  // below.
  ASSERT_TRUE(RecordsEventually(1));

  // RunApply would release the parent by itself; starting by hand leaves time to look at the files
  // while the updater waits.
  pid_t pid = StartUnderParent({"--apply-update", newBinary, "--target", target, "--headless", "true"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return Log().find("to exit") != std::string::npos; }, 10s));
  // Waiting: nothing replaced, nothing started.
  EXPECT_FALSE(tessaro::testing::Eventually([&] { return RecordLines().size() > 1 || TagOf(target) != "old"; }, 500ms));
  EXPECT_TRUE(fs::exists(newBinary));

  ReleaseParent();
  EXPECT_EQ(ExitOf(pid), 0);
  ASSERT_TRUE(RecordsEventually(2));
  EXPECT_EQ(RecordLines()[1], Record("new", tmp.Join("app"), {"--headless", "true"}));
  EXPECT_EQ(TagOf(target), "new");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0755));
  EXPECT_FALSE(fs::exists(newBinary));
  EXPECT_FALSE(fs::exists(target + ".bck"));
  EXPECT_TRUE(Log().find("Update success! Relaunching...") != std::string::npos);
  // No staged file is left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Join("app")), fs::directory_iterator()), 1);
  // Started with "--stay", the old program would otherwise keep running; a child that doesn't end
  // holds ReapAll for its full 5 seconds.
  old.value()->Terminate();
}

TEST_F(UpdaterTest, EveryFailureRelaunchesTheOldTargetAndEndsWithOne) {
  // arrange runs after the fresh files are in place and spoils one thing; logged is a piece of
  // text the updater's log must then contain.
  struct Case {
    std::string name;
    std::function<void(UpdaterTest&)> arrange;
    std::string logged;
  };
  const Case cases[] = {
      {"missing new program", [](UpdaterTest& t) { fs::remove(t.newBinary); }, "Update failed: "},
      {"staging cut short by the file size limit",
       [](UpdaterTest& t) {
         // The case relies on the recorder being larger than 65,536 bytes, as a smaller build
         // would be staged whole under this limit.
         t.extraEnv = {{"FAKE_PARENT_FSIZE", "65536"}};
       },
       "failed to stage new binary"},
      {"administrator prompt refused",
       [](UpdaterTest& t) {
         t.FakePkexec("exit 126");
         t.extraEnv = {{kAssumeNoWriteEnv, "1"}};
       },
       "Elevated updater failed: exit status 126"},
      {"new program does not start",
       [](UpdaterTest& t) { std::ofstream(t.newBinary, std::ios::binary) << "not a program\nTAG=new\n"; },
       "failed to restart app: "},
      // The elevated copy puts the old program back from its backup.
      {"new program put in place with elevation does not start",
       [](UpdaterTest& t) {
         // Writing over the existing file keeps its 0755 mode, so the start fails because of the
         // content and not for want of permission. The replacement itself succeeds, which makes
         // this a test of putting the old program back.
         std::ofstream(t.newBinary, std::ios::binary) << "not a program\nTAG=new\n";
         t.FakePkexec("exec \"$@\"");
         t.extraEnv = {{kAssumeNoWriteEnv, "1"}};
       },
       "failed to restart app: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set of files each time.
    fs::remove_all(tmp.Join("app"));
    fs::create_directories(tmp.Join("app"));
    fs::remove(Records());
    fs::remove(log::generateLogFilename(LogsDir()));
    // A "go" left from the case before would release the next parent at once, and an old "go.pid"
    // would hand back the pid of an updater that has already ended.
    fs::remove(tmp.Join("go"));
    fs::remove(tmp.Join("go.pid"));
    fs::remove(tmp.Join("bin/pkexec"));
    WriteTagged(target, "old");
    WriteTagged(newBinary, "new");
    extraEnv.clear();
    c.arrange(*this);

    EXPECT_EQ(RunApply(), 1);
    // This must stop the test on failure, since the next line indexes the first record.
    ASSERT_TRUE(RecordsEventually(1));
    EXPECT_EQ(RecordLines()[0], Record("old", tmp.Join("app"), {"--headless", "true"}));
    EXPECT_EQ(TagOf(target), "old");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0755));
    EXPECT_FALSE(fs::exists(target + ".bck"));
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Join("app")), fs::directory_iterator()), 1);
    // Programs of this case should end before the next one removes and reuses the same paths, or a
    // late record could be counted there.
    ReapAll();
  }
}

TEST_F(UpdaterTest, TheElevatedRoadReplacesThroughPkexecAndRestartsAsTheUser) {
  FakePkexec("exec \"$@\"");
  extraEnv = {{kAssumeNoWriteEnv, "1"}};
  // A stale marker of an earlier run, as a link that must not be followed.
  fs::create_directories(LogsDir());
  // If the marker were written through the link, this file's "keep" would be lost; it is read
  // again at the end.
  const std::string elsewhere = tmp.Join("elsewhere");
  std::ofstream(elsewhere) << "keep";
  fs::create_symlink(elsewhere, LogsDir() + "/" + kDoneMarker);

  EXPECT_EQ(RunApply(), 0);
  ASSERT_TRUE(RecordsEventually(1));
  EXPECT_EQ(RecordLines()[0], Record("new", tmp.Join("app"), {"--headless", "true"}));
  EXPECT_EQ(TagOf(target), "new");
  EXPECT_FALSE(fs::exists(newBinary));
  // Neither the backup nor a staged file is left beside the program.
  EXPECT_FALSE(fs::exists(target + ".bck"));
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Join("app")), fs::directory_iterator()), 1);
  // symlink_status looks at the link itself. A plain exists would follow it and report on the file
  // it points to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(LogsDir() + "/" + kDoneMarker)));
  EXPECT_EQ(ReadFile(elsewhere), "keep");
  const std::string log = Log();
  EXPECT_NE(log.find("No permission, relaunching with elevation"), std::string::npos);
  EXPECT_NE(log.find("update done by elevated process, restarting app as user"), std::string::npos);
  EXPECT_NE(log.find("Update applied successfully with elevation."), std::string::npos);
}

TEST_F(UpdaterTest, CommandLinesOutsideTheRulesEndWithOne) {
  struct Case {
    std::vector<std::string> args;
    std::string logged;
  };
  const Case cases[] = {
      {{}, "This is an internal updater. Please do not run it manually."},
      {{"--replace-binary", "only-one"}, "Usage: updater --apply-update <newBinaryPath> --target <currentAppPath>"},
      {{"--apply-update", "a", "b", "c"}, "This is an internal updater."},
      {{"--apply-update", "a", "--target"}, "This is an internal updater."},
      {{"--restart-app", "x"}, "restart-app called without --target"},
      {{"--migrate-install", "--new-exe", "a"}, "migrate-install is not supported on this platform"},
      {{"--migrate-rename"}, "migrate-rename is only supported on macOS"},
      {{"--bogus"}, "This is an internal updater."},
  };
  for (const Case& c : cases) {
    // Log() then holds this case's lines alone, so a message from an earlier case can't satisfy
    // the checks.
    fs::remove(log::generateLogFilename(LogsDir()));
    common::Command cmd{.path = UPDATER_PROGRAM, .args = c.args};
    cmd.env = Env();
    auto r = common::RunProcess(Background(), cmd);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status.code, 1) << c.logged;
    // The elevated copy logs to its standard output.
    const std::string logged = Log() + r->output;
    EXPECT_NE(logged.find(c.logged), std::string::npos) << c.logged << "\n" << logged;
    EXPECT_NE(logged.find("updater starting with args: ["), std::string::npos);
  }
  // None of the refused command lines may have replaced the target or started a program.
  EXPECT_EQ(TagOf(target), "old");
  EXPECT_TRUE(RecordLines().empty());
}

TEST_F(UpdaterTest, TheLogFolderOptionIsTakenFromAnywhereOnTheCommandLine) {
  const std::string logs = tmp.Join("other-logs");
  // The option is given twice, with different folders, and the log is expected in the second: the
  // last one counts.
  common::Command cmd{.path = UPDATER_PROGRAM, .args = {"--bogus", "--logs_dir", tmp.Join("x"), "--logs_dir", logs}};
  cmd.env = Env();
  auto r = common::RunProcess(Background(), cmd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status.code, 1);
  EXPECT_NE(ReadFile(log::generateLogFilename(logs)).find("This is an internal updater."), std::string::npos);
  // A trailing option without its value changes nothing.
  cmd.args = {"--bogus", "--logs_dir"};
  ASSERT_TRUE(common::RunProcess(Background(), cmd));
  // Log() reads the folder under HOME, so this shows that the log falls back there when the option
  // has no value.
  EXPECT_NE(Log().find("This is an internal updater."), std::string::npos);
}

TEST_F(UpdaterTest, TheCopyBuiltIntoTheDesktopProgramRuns) {
  auto bytes = UpdaterProgram();
  ASSERT_GT(bytes.size(), 4u);
  const std::string copy = tmp.Join("app_updater.bin");
  // The stream is a temporary that closes at the end of this statement. The file must not be open
  // for writing when it is run, or Linux refuses to start it.
  std::ofstream(copy, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  fs::permissions(copy, fs::perms(0755));
  common::Command cmd{.path = copy};
  cmd.env = Env();
  auto r = common::RunProcess(Background(), cmd);
  ASSERT_TRUE(r);
  // Status 1 together with the logged refusal shows that the embedded bytes are a working updater
  // that got as far as checking its command line.
  EXPECT_EQ(r->status.code, 1);
  EXPECT_NE(Log().find("This is an internal updater. Please do not run it manually."), std::string::npos);
}

}  // namespace
}  // namespace tessaro::desktop::updater
