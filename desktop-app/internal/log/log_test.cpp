/*
 * Checks the desktop log's setup, levels, daily files, rotation and shell adapter. Scenarios that
 * call Init run as death tests: the child checks its own results and must exit with the status the
 * parent expects. Where file names matter to a scenario, a manual clock fixes the date. The last
 * test does not call Init and runs in the test process itself.
 */
#include "desktop-app/internal/log/log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "common/format.h"
#include "desktop-app/internal/cfg/cfg.h"
#include "testing/child_check.h"
#include "testing/file_tree.h"
#include "testing/local_time.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::desktop::log {
namespace {

using tessaro::testing::ChildPass;
using tessaro::testing::LocalTime;
using tessaro::testing::ModeOf;
using tessaro::testing::Names;
using tessaro::testing::ReadFile;
using tessaro::testing::TempDir;

// The desktop log is set up once per process, so each scenario runs in a
// child process of its own (testing/child_check.h).

class DesktopLog : public ::testing::Test {
 protected:
  // The threadsafe style starts the test binary afresh for the child instead of only forking, so
  // no logger or thread state is inherited.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void ConsoleScenario() {
  TempDir dir, other, out;
  std::string outPath = out.Join("stdout.txt");
  // Standard output is pointed at a file before Init, so the log lines can be read back.
  int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDOUT_FILENO);
  cfg::AppConfig c;
  c.LogConsole = true;
  c.LogLevel = "warn";
  Init(dir.Path(), c);
  common::Logger* first = &Log();

  cfg::AppConfig again;
  // Another folder and a lower level: had this call taken effect, the info line below would be
  // written.
  again.LogLevel = "debug";
  Init(other.Path(), again);
  CHILD_CHECK(&Log() == first, "a second Init replaced the logger");
  Log().Info("below the level");
  Log().Warnf("written %d", 1);

  std::string text = ReadFile(outPath);
  CHILD_CHECK(text.find("below the level") == std::string::npos, "the second level applied: " + text);
  // The line must name this source file, where Warnf is called, and end in the formatted text.
  CHILD_CHECK(text.find("\twarn\tlog/log_test.cpp:") != std::string::npos && text.ends_with("\twritten 1\n"),
              "line: " + text);
  CHILD_CHECK(Names(dir.Path()).empty() && Names(other.Path()).empty(), "a log file was made");
  ChildPass({&dir, &other, &out});
}

TEST_F(DesktopLog, ConsoleOpensNoFileAndASecondInitChangesNothing) {
  EXPECT_EXIT(ConsoleScenario(), ::testing::ExitedWithCode(0), "");
}

void DailyFileScenario() {
  TempDir dir;
  ::umask(022);
  // One millisecond before local midnight, so the small Advance below is enough to change the day.
  auto clock = std::make_shared<ManualClock>(LocalTime(2026, 12, 16, 23, 59, 59, 999));
  cfg::AppConfig c;
  c.LogLevel = "info";
  Init(dir.Path(), c, clock);
  Log().Info("last of the day");
  clock->Advance(std::chrono::milliseconds(1));
  Log().Info("first of the next");
  std::string day1 = dir.Join("desktop_20261216.log"), day2 = dir.Join("desktop_20261217.log");
  CHILD_CHECK(ReadFile(day1).ends_with("\tlast of the day\n"), "old day: " + ReadFile(day1));
  CHILD_CHECK(ReadFile(day2).ends_with("\tfirst of the next\n"), "new day: " + ReadFile(day2));
  // The umask set above keeps this result independent of the one the test was started with.
  CHILD_CHECK(ModeOf(day1) == 0644, Sprintf("mode %o", ModeOf(day1)));

  // Past 10 MB the day's file becomes a gzipped backup.
  std::string chunk(64 * 1024, 'x');
  // 161 chunks of 65,536 bytes make 10,551,296, just over the limit of 10,485,760, so the file
  // rolls over once and the new one stays small.
  for (int i = 0; i < 161; ++i) Log().Info(chunk);
  // The gzipped copy is polled for, up to 30 seconds, rather than expected at once.
  bool rotated = tessaro::testing::Eventually(
      [&] {
        for (const std::string& f : Names(dir.Path())) {
          if (f.starts_with("desktop_20261217-") && f.ends_with(".log.gz")) return true;
        }
        return false;
      },
      std::chrono::seconds(30));
  CHILD_CHECK(rotated, "no gzipped backup: " + Sprintf("%v", Names(dir.Path())));
  std::set<std::string> files = Names(dir.Path());
  // The old day's file, the current one and the backup; an uncompressed backup left behind would
  // make a fourth.
  CHILD_CHECK(files.size() == 3, "files: " + Sprintf("%v", files));
  for (const std::string& f : files)
    CHILD_CHECK(ModeOf(dir.Join(f)) == 0644, f + Sprintf(" mode %o", ModeOf(dir.Join(f))));
  CHILD_CHECK(std::filesystem::file_size(day2) < static_cast<uintmax_t>(kLogFileMaxSize), "not rotated");
  ChildPass({&dir});
}

TEST_F(DesktopLog, DailyFileCrossesMidnightAndRollsOverAtTenMegabytes) {
  EXPECT_EXIT(DailyFileScenario(), ::testing::ExitedWithCode(0), "");
}

void ShellMessagesScenario() {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>(LocalTime(2026, 12, 16, 12, 0, 0, 0));
  cfg::AppConfig c;
  c.LogLevel = "debug";
  Init(dir.Path(), c, clock);
  ShellLoggerAdapter shell;
  // Taken as formats with no argument, "%s" here and "%d" below would leave a "%!" marker, which
  // the last check looks for.
  shell.Print("100%s");
  shell.Trace("resize %d");
  shell.Debug("d");
  shell.Info("i");
  shell.Warning("w");
  shell.Error("e");
  std::string text = ReadFile(dir.Join("desktop_20261216.log"));
  for (std::string want : {"\tinfo\t", "\t100%s\n", "\tdebug\t", "\t[TRACE] resize %d\n", "\td\n", "\ti\n", "\twarn\t",
                           "\tw\n", "\terror\t", "\te\n"}) {
    CHILD_CHECK(text.find(want) != std::string::npos, "no " + want + " in: " + text);
  }
  CHILD_CHECK(text.find("%!") == std::string::npos, "a message was taken as a format: " + text);
  ChildPass({&dir});
}

TEST_F(DesktopLog, ShellMessagesKeepTheirTextAtTheirLevels) {
  EXPECT_EXIT(ShellMessagesScenario(), ::testing::ExitedWithCode(0), "");
}

void ShellFatalScenario() {
  cfg::AppConfig c;
  c.LogConsole = true;
  // An empty folder will do, as console output opens no file.
  Init("", c);
  // No ChildPass follows: the status 1 has to come from Fatal itself.
  ShellLoggerAdapter().Fatal("window gone");
}

TEST_F(DesktopLog, ShellFatalEndsTheProcessWithStatusOne) {
  EXPECT_EXIT(ShellFatalScenario(), ::testing::ExitedWithCode(1), "");
}

TEST(DesktopLogFiles, NamesAndRotation) {
  TempDir dir;
  EXPECT_THAT(generateLogFilename(dir.Path()), ::testing::MatchesRegex(".*/desktop_20[0-9]{6}\\.log"));
  EXPECT_EQ(generateLogFilename(dir.Path()), common::DailyLogFilename(dir.Path(), "desktop", SystemClock()->Now()));
  common::RotationSettings s = DesktopLogRotation();
  EXPECT_EQ(s.MaxSize, 10 * 1024 * 1024);
  EXPECT_EQ(s.MaxBackups, 10);
  EXPECT_EQ(s.MaxAge, std::chrono::hours(24 * 28));
  EXPECT_TRUE(s.Compress);
  // Made directly, without Init, so the test process gets no desktop logger of its own.
  auto w = newDateBasedFileWriter(dir.Path());
  EXPECT_TRUE(Names(dir.Path()).empty());  // opened at the first write
  ASSERT_TRUE(w->Write("x\n"));
  EXPECT_EQ(ReadFile(generateLogFilename(dir.Path())), "x\n");
}

}  // namespace
}  // namespace tessaro::desktop::log
