/*
 * Checks which logger the launcher ends up with, where its lines go and what the phone log writes.
 * Set-up happens once per process, so the LogSetup tests run each scenario in a child process, and
 * the parent looks only at its exit code. A scenario calls Init or InitMobileLog, writes some
 * lines, then compares the files in a temporary folder with what it expects and leaves through
 * Exit. The last test needs no set-up and runs in the test process itself.
 */
#include "launcher/internal/log/log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "common/format.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::log {
namespace {

using tessaro::testing::ReadFile;
using tessaro::testing::TempDir;

// Directory iteration has no fixed order, so the names are sorted to let callers compare with a
// plain list.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string Today(std::string_view prefix) { return common::DailyLogFilename("", prefix, SystemClock()->Now()); }

// The launcher's logger and the phone log are set up once per process, so
// each scenario runs in a child process of its own and reports the first
// broken expectation as its exit message.
#define CHECK_OR_EXIT(cond, msg) \
  do {                           \
    if (!(cond)) Exit(2, msg);   \
  } while (0)

class LogSetup : public ::testing::Test {
 protected:
  // In this style the child starts the test program anew instead of continuing a fork, so it
  // begins without any logger made by tests that ran before.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Ends the scenario's child process. The child made folders of its own
  // (it runs the test from its start) and _Exit skips their destructors, so
  // they are removed here.
  [[noreturn]] void Exit(int code, const std::string& msg = "") {
    // The message goes to standard error, which a failed EXPECT_EXIT shows in its report. It is
    // flushed by hand because _Exit need not flush streams.
    if (!msg.empty()) {
      std::fprintf(stderr, "%s\n", msg.c_str());
      std::fflush(stderr);
    }
    std::error_code ec;
    // With an error code, remove_all does not throw on a failed removal, so the scenario still
    // ends with the code it was given.
    for (const TempDir* d : {&dir, &other}) std::filesystem::remove_all(d->Path(), ec);
    std::_Exit(code);
  }

  // The scenarios log into dir; other is the folder of a second Init and has to stay empty.
  TempDir dir, other;
};

TEST_F(LogSetup, PhoneLogWritesNothingBeforeItIsSetUp) {
  EXPECT_EXIT(
      {
        MobileLogger().Error("lost", {common::F("profile_id", "p")});
        CHECK_OR_EXIT(!MobileLogger().Enabled(common::Level::Error), "enabled before set-up");
        CHECK_OR_EXIT(Names(dir.Path()).empty(), "a file was made");
        Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The whole file is compared, so the dropped debug line would show as an extra one. A duration is
// written as a number of seconds, 1500 ms becoming 1.5, an error as its text, and the fields keep
// the order in which they were passed.
TEST_F(LogSetup, PhoneLogLinesAreJSONWithLevelTimeMessageThenFields) {
  EXPECT_EXIT(
      {
        auto clock = std::make_shared<ManualClock>(Time::FromUnixMilli(1797458212123));
        InitMobileLog(dir.Path(), clock);
        MobileLogger().Debug("dropped");
        MobileLogger().Info("process finished",
                            {common::F("profile_id", "p-1"), common::F("took", std::chrono::milliseconds(1500)),
                             common::F("error", NewError("exit status 2"))});
        std::string file = dir.Join(common::DailyLogFilename("", "phone_launcher", clock->Now()));
        std::string want = "{\"level\":\"info\",\"ts\":\"" + common::FormatLogTime(clock->Now().Local()) +
                           "\",\"msg\":\"process finished\",\"profile_id\":\"p-1\",\"took\":1.5,"
                           "\"error\":\"exit status 2\"}\n";
        CHECK_OR_EXIT(ReadFile(file) == want, "got: " + ReadFile(file) + "want: " + want);
        Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Descriptor 1 is pointed at stdout.txt before Init, so the console lines can be read back. At
// level warn the info line is dropped. The second Init asks for debug and another folder but
// changes neither, and the search for "not written" covers the later "still not written" too. The
// folder then holds the phone file and stdout.txt, but no launcher file.
TEST_F(LogSetup, ConsoleWithoutALoggerYetWritesStandardOutputAndStillThePhoneFile) {
  EXPECT_EXIT(
      {
        // Standard output goes to a file for the length of the scenario.
        std::string outPath = dir.Join("stdout.txt");
        int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        cfg::LauncherConfig c;
        c.LogConsole = true;
        c.LogLevel = "warn";
        Init(dir.Path(), c);
        common::Logger* first = &Log();
        Log().Info("not written");
        Log().Warnf("written %d", 1);
        MobileLogger().Info("phone line");

        cfg::LauncherConfig again;
        again.LogLevel = "debug";
        Init(other.Path(), again);  // the first call won
        CHECK_OR_EXIT(&Log() == first, "a second Init replaced the logger");
        Log().Debug("still not written");

        std::string out = ReadFile(outPath);
        CHECK_OR_EXIT(out.find("not written") == std::string::npos, "below the level: " + out);
        CHECK_OR_EXIT(out.find("\twarn\tlog/log_test.cpp:") != std::string::npos, "no warn line: " + out);
        CHECK_OR_EXIT(out.ends_with("\twritten 1\n"), "line: " + out);
        auto names = Names(dir.Path());
        CHECK_OR_EXIT(names == std::vector<std::string>({Today("phone_launcher"), "stdout.txt"}),
                      "files: " + Sprintf("%v", names));
        CHECK_OR_EXIT(Names(other.Path()).empty(), "the second Init made files");
        Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A logger made earlier wins over the config passed to Init: Log returns that very object, and its
// level info drops the debug line although the config says debug. Init does prepare a daily writer
// here, but a writer opens no file before its first line, so only the phone file appears.
TEST_F(LogSetup, TheDesktopsLoggerMadeFirstIsUsedAndNoLauncherFileIsMade) {
  EXPECT_EXIT(
      {
        auto desktop = std::make_shared<tessaro::testing::CaptureWriter>();
        auto made = common::GetOrCreateLoggerFromConfig(false, false, false, "console", "info", desktop);
        cfg::LauncherConfig c;
        c.LogLevel = "debug";
        Init(dir.Path(), c);
        CHECK_OR_EXIT(&Log() == made.get(), "the launcher has a logger of its own");
        Log().Debug("dropped at the desktop's level");
        Log().Info("to the desktop file");
        CHECK_OR_EXIT(desktop->Lines().size() == 1 && desktop->Text().ends_with("\tto the desktop file\n"),
                      "desktop got: " + desktop->Text());
        MobileLogger().Info("phone");
        CHECK_OR_EXIT(Names(dir.Path()) == std::vector<std::string>({Today("phone_launcher")}),
                      "files: " + Sprintf("%v", Names(dir.Path())));
        Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The config does not ask for the console and no logger exists, so Init's daily writer is the one
// in use. The file is read right after the call, which needs the line to be on disk without
// closing the logger. The caller in the line must be this test, not a place inside the logger.
TEST_F(LogSetup, WithoutALoggerYetTheLauncherWritesItsDailyFile) {
  EXPECT_EXIT(
      {
        cfg::LauncherConfig c;
        c.LogLevel = "info";
        Init(dir.Path(), c);
        Log().Infof("core %s installed", "verdin_120");
        std::string text = ReadFile(dir.Join(Today("launcher")));
        CHECK_OR_EXIT(text.find("\tinfo\tlog/log_test.cpp:") != std::string::npos &&
                          text.ends_with("\tcore verdin_120 installed\n"),
                      "launcher file: " + text);
        Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LogFiles, NamesAndSizeLimit) {
  TempDir dir;
  EXPECT_EQ(generateLogFilename(dir.Path(), "launcher"), dir.Join(Today("launcher")));
  // The eight digits are the date: "20" and six more for the rest of the year, the month and the
  // day.
  EXPECT_THAT(Today("phone_launcher"), ::testing::MatchesRegex("phone_launcher_20[0-9]{6}\\.log"));
  auto w = newDateBasedFileWriterWithPrefix(dir.Path(), "launcher");
  // The limit is 50 * 1024 * 1024 = 52428800 bytes. One byte more in a single write is refused as
  // a whole, since no rotation could make it fit into a file.
  auto r = w->Write(std::string(kLogFileMaxSize + 1, 'x'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "write length 52428801 exceeds maximum file size 52428800");
  common::RotationSettings s = LogFileRotation();
  EXPECT_EQ(s.MaxBackups, 10);
  EXPECT_EQ(s.MaxAge, std::chrono::hours(24 * 28));
  EXPECT_TRUE(s.Compress);
}

}  // namespace
}  // namespace tessaro::launcher::log
