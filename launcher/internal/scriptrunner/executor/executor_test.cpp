#include "launcher/internal/scriptrunner/executor/executor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "common/sync/task_group.h"
#include "launcher/internal/scriptrunner/test_support.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::launcher::executor {
namespace {

using tessaro::testing::AppLog;
using tessaro::testing::Eventually;
using tessaro::testing::ReadFile;

// The console log writes a line feed inside a message as a backslash and "n".
std::string Esc(std::string s) {
  std::string out;
  for (char ch : s) {
    if (ch == '\n') {
      out += "\\n";
    } else {
      out += ch;
    }
  }
  return out;
}

// One copy of the fake runner per child, with its control file.
struct Child {
  std::string path;
  common::Command Cmd() const { return common::Command{.path = path}; }
  int Pid() const { return std::atoi(ReadFile(path + ".ready").c_str()); }
  bool Ready() const { return std::filesystem::exists(path + ".ready"); }
};

struct ExecutorTest : ::testing::Test {
  tessaro::testing::TempDir dir;
  std::shared_ptr<Executor> ex = New();

  void SetUp() override { AppLog().Clear(); }
  void TearDown() override { ex->Shutdown(); }

  Child Make(const std::string& name, const std::string& control) {
    Child c{dir.Join(name)};
    scriptrunner::testing::CopyFakeRunner(c.path);
    std::ofstream(c.path + ".control") << control;
    return c;
  }
  bool Logged(const std::string& text) {
    return Eventually([&] { return AppLog().Text().find(Esc(text)) != std::string::npos; });
  }
};

TEST_F(ExecutorTest, EndingsSetTheRecord) {
  struct Row {
    std::string name;
    std::string control;
    bool foreignTerm;
    std::string state;
    std::string logged;
  };
  const Row rows[] = {
      {"exit 0 finishes", "out hello\nexit 0\n", false, kStateFinished,
       "script for profile p-1 finished successfully. Output:\nhello\n"},
      {"another exit fails", "out oops\nexit 3\n", false, kStateFailed,
       "script execution failed for profile p-1, error: exit status 3\nOutput:\noops\n"},
      {"a foreign SIGTERM keeps the running record", "out bye\nready\nwait\n", true, kStateRunning,
       "script for profile p-1 was terminated by user. Output:\nbye\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AppLog().Clear();
    Child c = Make("r" + std::to_string(&row - rows), row.control);
    ASSERT_FALSE(ex->Go(c.Cmd(), "p-1", 9222, true));
    if (row.foreignTerm) {
      ASSERT_TRUE(Eventually([&] { return c.Ready(); }));
      ::kill(c.Pid(), SIGTERM);
    }
    ASSERT_TRUE(Logged(row.logged)) << AppLog().Text();
    EXPECT_EQ(ex->ScriptState("p-1"), row.state);
    EXPECT_TRUE(ex->ShouldStop("p-1"));
  }
}

TEST_F(ExecutorTest, BothStreamsInWriteOrderAndEveryLineLogged) {
  Child c = Make("r", "out one\nerr two\nout three\nexit 0\n");
  ex->Run(c.Cmd(), "p-1", 1, false);
  std::string log = AppLog().Text();
  EXPECT_NE(log.find(Esc("Output:\none\ntwo\nthree\n")), std::string::npos) << log;
  for (const char* line :
       {"script for profile p-1: one", "script for profile p-1: two", "script for profile p-1: three"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(ExecutorTest, LargeOutputKeepsTheLastMebibyteAndSaysWhatWasDropped) {
  constexpr size_t kMiB = 1 << 20;
  Child c = Make("r", "fill " + std::to_string(3 * kMiB) + "\nexit 0\n");
  ex->Run(c.Cmd(), "p-1", 1, false);
  const std::string log = AppLog().Text();
  const std::string head = Esc("finished successfully. Output:\n");
  size_t at = log.find(head);
  ASSERT_NE(at, std::string::npos);
  const std::string want = Esc([] {
    std::string line(1023, 'x');
    line += '\n';
    std::string s;
    while (s.size() < kMiB) s += line;
    return s;
  }());
  EXPECT_TRUE(log.compare(at + head.size(), want.size(), want) == 0);
  const std::string note = Esc("\n(2097152 bytes of earlier output dropped)") + "\n";  // the end of the log line
  EXPECT_EQ(log.substr(at + head.size() + want.size(), note.size()), note);
  // Every line reached the log as it came, not only the kept ones.
  size_t lines = 0;
  for (size_t p = log.find("script for profile p-1: x"); p != std::string::npos;
       p = log.find("script for profile p-1: x", p + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3 * 1024u);
}

TEST_F(ExecutorTest, AChildThatCannotStartIsAFailedRecordThatNoStopSignals) {
  ex->Run(common::Command{.path = dir.Join("missing")}, "p-1", 1, false);
  EXPECT_EQ(ex->ScriptState("p-1"), kStateFailed);
  Error err = ex->Stop("p-1");
  EXPECT_EQ(err.Text(), "failed to stop the script: failed to find the process: script not started");
  EXPECT_TRUE(Is(err, ErrScriptNotStarted));
  EXPECT_EQ(ex->ScriptState("p-1"), kStateFailed);  // kept
}

TEST_F(ExecutorTest, StopWithoutARecordAndCleanForget) {
  EXPECT_TRUE(Is(ex->Stop("nobody"), ErrScriptNotFound));
  EXPECT_EQ(ex->ScriptState("nobody"), std::nullopt);
  EXPECT_FALSE(ex->ShouldStop("nobody"));
  auto cleaned = ex->Clean("nobody");
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error().Text(), "script not found");

  Child c = Make("r", "exit 0\n");
  ex->Run(c.Cmd(), "p-1", 1, true);
  EXPECT_TRUE(ex->Clean("p-1"));
  EXPECT_EQ(ex->ScriptState("p-1"), std::nullopt);
}

TEST_F(ExecutorTest, StopTerminatesTheChildAndRemovesTheRecord) {
  Child c = Make("r", "ready\nwait\n");
  ASSERT_FALSE(ex->Go(c.Cmd(), "p-1", 1, false));
  ASSERT_TRUE(Eventually([&] { return c.Ready(); }));
  EXPECT_FALSE(ex->Stop("p-1"));
  EXPECT_EQ(ex->ScriptState("p-1"), std::nullopt);
  ASSERT_TRUE(Logged("script for profile p-1 was terminated by user."));
  EXPECT_EQ(ex->ScriptState("p-1"), std::nullopt);  // the end wrote nothing back
}

TEST_F(ExecutorTest, NoSignalAfterAForeignSigterm) {
  Child c = Make("r", "ready\nwait\n");
  ASSERT_FALSE(ex->Go(c.Cmd(), "p-1", 1, false));
  ASSERT_TRUE(Eventually([&] { return c.Ready(); }));
  ::kill(c.Pid(), SIGTERM);
  ASSERT_TRUE(Logged("was terminated by user"));
  EXPECT_EQ(ex->ScriptState("p-1"), kStateRunning);
  Error err = ex->Stop("p-1");
  EXPECT_EQ(err.Text(), "failed to stop the script: failed to find the process: process already finished");
  EXPECT_TRUE(Is(err, common::ErrProcessDone));
  EXPECT_EQ(ex->ScriptState("p-1"), kStateRunning);
}

TEST_F(ExecutorTest, AnOldChildsEndLeavesTheNewerRecordAlone) {
  // The old child waits, then exits 0 on SIGTERM (which it catches).
  Child old = Make("old", "ignore-term\nready\nwait\nexit 0\n");
  Child newer = Make("new", "ready\nwait\n");
  ASSERT_FALSE(ex->Go(old.Cmd(), "p-1", 1, true));
  ASSERT_TRUE(Eventually([&] { return old.Ready(); }));
  ASSERT_FALSE(ex->Go(newer.Cmd(), "p-1", 2, false));
  ASSERT_TRUE(Eventually([&] { return newer.Ready(); }));

  ::kill(old.Pid(), SIGTERM);
  ASSERT_TRUE(Logged("script for profile p-1 finished successfully."));
  EXPECT_EQ(ex->ScriptState("p-1"), kStateRunning);
  EXPECT_FALSE(ex->ShouldStop("p-1"));  // the newer record's flag: no profile stop
  // The stop reaches the newer child, whose record it is.
  EXPECT_FALSE(ex->Stop("p-1"));
  ASSERT_TRUE(Logged("was terminated by user"));
}

TEST_F(ExecutorTest, ShutdownEndsRunningChildrenAndRefusesNewOnes) {
  Child c = Make("r", "ready\nwait\n");
  ASSERT_FALSE(ex->Go(c.Cmd(), "p-1", 1, false));
  ASSERT_TRUE(Eventually([&] { return c.Ready(); }));
  ex->Shutdown();  // returns once the waiting task has logged the end
  EXPECT_NE(AppLog().Text().find("script execution failed for profile p-1"), std::string::npos);
  EXPECT_TRUE(Is(ex->Go(c.Cmd(), "p-2", 1, false), common::ErrTaskGroupStopped));
  EXPECT_EQ(ex->ScriptState("p-2"), std::nullopt);
}

}  // namespace
}  // namespace tessaro::launcher::executor
