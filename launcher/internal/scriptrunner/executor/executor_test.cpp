/*
 * Runs children through the executor and checks the record, the returned errors and the captured
 * log against each other. The children are copies of a fake runner driven by a control file, and
 * one told to do so leaves a ready file holding its pid, so a test can signal it behind the
 * executor's back. After Go a test has to poll the log or the ready file, because the child runs
 * on a task. After Run or Shutdown it can look at once.
 */
#include "launcher/internal/scriptrunner/executor/executor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/format.h"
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
  // Only line feeds change: the six characters of "hello" and a line feed become seven.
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
  // The control and ready files are this path plus a suffix, so children with different names
  // share nothing.
  std::string path;
  common::Command Cmd() const { return common::Command{.path = path}; }
  // Call it only once Ready() holds. atoi turns empty text into 0, and kill with pid 0 signals the
  // caller's own process group.
  int Pid() const { return std::atoi(ReadFile(path + ".ready").c_str()); }
  bool Ready() const { return std::filesystem::exists(path + ".ready"); }
};

// Each test gets its own folder and executor. Members are destroyed in reverse order, so ex goes
// before the folder that holds the children's files.
struct ExecutorTest : ::testing::Test {
  tessaro::testing::TempDir dir;
  std::shared_ptr<Executor> ex = New();

  // Logged searches the whole capture, and most tests use "p-1", so an earlier test's line could
  // satisfy a later wait.
  void SetUp() override { AppLog().Clear(); }
  // Ends children that a failed ASSERT left waiting. After the shutdown test this is a second
  // call, so Shutdown has to bear being repeated.
  void TearDown() override { ex->Shutdown(); }

  Child Make(const std::string& name, const std::string& control) {
    Child c{dir.Join(name)};
    scriptrunner::testing::CopyFakeRunner(c.path);
    // The temporary stream closes at the end of this statement, so the control text is on file
    // before the child can start.
    std::ofstream(c.path + ".control") << control;
    return c;
  }
  // Polls, since the end line comes from another task. Callers pass real line feeds.
  bool Logged(const std::string& text) {
    return Eventually([&] { return AppLog().Text().find(Esc(text)) != std::string::npos; });
  }
};

TEST_F(ExecutorTest, EndingsSetTheRecord) {
  struct Row {
    std::string name;
    std::string control;
    // True when the test itself signals the child, so the executor sees a SIGTERM it did not send.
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
  // The rows share one profile, so each Go also replaces an ended record: the third row must read
  // "running" although the second left "failed".
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AppLog().Clear();
    // The pointer difference is the row's index, giving r0, r1 and r2. It needs the loop variable
    // to be a reference into rows.
    Child c = Make("r" + std::to_string(&row - rows), row.control);
    ASSERT_FALSE(ex->Go(c.Cmd(), "p-1", 9222, true));
    if (row.foreignTerm) {
      ASSERT_TRUE(Eventually([&] { return c.Ready(); }));
      ::kill(c.Pid(), SIGTERM);
    }
    // The state is read as soon as this line shows, so the record has to be written before the end
    // is logged. Otherwise the first row could still read "running".
    ASSERT_TRUE(Logged(row.logged)) << AppLog().Text();
    EXPECT_EQ(ex->ScriptState("p-1"), row.state);
    EXPECT_TRUE(ex->ShouldStop("p-1"));
  }
}

TEST_F(ExecutorTest, BothStreamsInWriteOrder) {
  Child c = Make("r", "out one\nerr two\nout three\nexit 0\n");
  // Run returns after the child's end, so the log is read without polling.
  ex->Run(c.Cmd(), "p-1", 1, false);
  std::string log = AppLog().Text();
  EXPECT_NE(log.find(Esc("Output:\none\ntwo\nthree\n")), std::string::npos) << log;
}

// The messages of the log records that a logger at info level writes:
// the console line's fields are time, level, caller and message.
std::vector<std::string> InfoAndAbove() {
  std::vector<std::string> out;
  for (const std::string& line : AppLog().Lines()) {
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
      const size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    // Shorter lines are not log records and are skipped. Text after a tab inside a message would
    // land in a fifth field and be dropped.
    if (fields.size() >= 4 && fields[1] != "debug" && fields[1] != "DEBUG") out.push_back(fields[3]);
  }
  return out;
}

// Beyond the last MiB, which the end line holds, every line is logged at
// info level before it: the whole output can be read back in order.
TEST_F(ExecutorTest, TheWholeOutputReachesTheLogAtInfoLevel) {
  constexpr size_t kMiB = 1 << 20;
  Child c = Make("r", "numbered " + std::to_string(2 * kMiB) + "\nexit 0\n");
  ex->Run(c.Cmd(), "p-1", 1, false);
  std::string want;
  // Each line has 8 + 1015 + 1 = 1024 bytes, so 2048 lines make exactly 2 MiB and the cut at 1 MiB
  // falls between two lines.
  for (int i = 0; want.size() < 2 * kMiB; ++i) want += Sprintf("%08d", i) + std::string(1015, 'x') + "\n";

  const std::string spilled = "script for profile p-1 output: ";
  const std::string end = Esc("script for profile p-1 finished successfully. Output:\n");
  const std::string note = Esc("\n(1048576 bytes of earlier output logged above)");
  std::string got;
  bool ended = false;
  for (const std::string& m : InfoAndAbove()) {
    if (m.starts_with(spilled)) {
      EXPECT_FALSE(ended) << "a line after the end line";
      // A spilled message holds one line without its line feed, which is put back here.
      got += m.substr(spilled.size()) + "\n";
    } else if (m.starts_with(end)) {
      ended = true;
      // On failure only the last 200 characters are shown, as the message is over 1 MiB long.
      ASSERT_TRUE(m.ends_with(note)) << m.substr(m.size() - std::min<size_t>(m.size(), 200));
      const std::string kept = m.substr(end.size(), m.size() - end.size() - note.size());
      EXPECT_EQ(kept, Esc(want.substr(kMiB)));
      got += want.substr(kMiB);  // compared escaped just above
    }
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(got.size(), want.size());
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 2 MiB.
  EXPECT_TRUE(got == want) << "the output read back differs from what the script wrote";
}

TEST_F(ExecutorTest, AChildThatCannotStartIsAFailedRecordThatNoStopSignals) {
  ex->Run(common::Command{.path = dir.Join("missing")}, "p-1", 1, false);
  EXPECT_EQ(ex->ScriptState("p-1"), kStateFailed);
  Error err = ex->Stop("p-1");
  EXPECT_EQ(err.Text(), "failed to stop the script: failed to find the process: script not started");
  // Is finds the cause beneath both layers of wrapping text.
  EXPECT_TRUE(Is(err, ErrScriptNotStarted));
  EXPECT_EQ(ex->ScriptState("p-1"), kStateFailed);  // kept
}

TEST_F(ExecutorTest, StopWithoutARecordAndCleanForget) {
  EXPECT_TRUE(Is(ex->Stop("nobody"), ErrScriptNotFound));
  EXPECT_EQ(ex->ScriptState("nobody"), std::nullopt);
  // Without a record the answer is no, so no browser is stopped for an unknown profile.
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
  // Stop does not wait for the child, so its end arrives after the record is gone.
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
  // The record still says "running" but the process has ended, so Stop must refuse rather than
  // signal a pid that may belong to another process.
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
  // Replaces the record while the old child is still alive.
  ASSERT_FALSE(ex->Go(newer.Cmd(), "p-1", 2, false));
  ASSERT_TRUE(Eventually([&] { return newer.Ready(); }));

  ::kill(old.Pid(), SIGTERM);
  ASSERT_TRUE(Logged("script for profile p-1 finished successfully."));
  EXPECT_EQ(ex->ScriptState("p-1"), kStateRunning);
  EXPECT_FALSE(ex->ShouldStop("p-1"));  // the newer record's flag: no profile stop
  // The stop reaches the newer child, whose record it is.
  EXPECT_FALSE(ex->Stop("p-1"));
  // Only the newer child can produce this text, since the old one ended with exit 0.
  ASSERT_TRUE(Logged("was terminated by user"));
}

TEST_F(ExecutorTest, ShutdownEndsRunningChildrenAndRefusesNewOnes) {
  Child c = Make("r", "ready\nwait\n");
  ASSERT_FALSE(ex->Go(c.Cmd(), "p-1", 1, false));
  ASSERT_TRUE(Eventually([&] { return c.Ready(); }));
  ex->Shutdown();  // returns once the waiting task has logged the end
  // Unlike a child ended by Stop, one ended by Shutdown is logged as failed.
  EXPECT_NE(AppLog().Text().find("script execution failed for profile p-1"), std::string::npos);
  EXPECT_TRUE(Is(ex->Go(c.Cmd(), "p-2", 1, false), common::ErrTaskGroupStopped));
  EXPECT_EQ(ex->ScriptState("p-2"), std::nullopt);
}

}  // namespace
}  // namespace tessaro::launcher::executor
