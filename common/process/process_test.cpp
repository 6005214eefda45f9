/*
 * Runs small helper programs through RunProcess and Process::Start and checks what comes back:
 * output, arguments, environment, exit status, descriptor limits and start errors. The helpers
 * print what they see as prefixed lines, which SplitLines and Report turn back into lists to
 * compare. Tests that signal, release or drop a running child first poll its output for "ready"
 * with Eventually, so that the child is set up before they act on it. What the output callbacks
 * collect is written on the reader thread and read here only after Wait has joined that thread.
 * The descriptor limit is changed only inside a death test's own process, since it belongs to a
 * whole process.
 */
#include "common/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/fdlimit.h"
#include "common/format.h"
#include "testing/child_check.h"
#include "testing/fake_programs.h"
#include "testing/wait.h"

namespace tessaro::common {
namespace {

using namespace std::chrono_literals;
namespace fake = tessaro::testing::fake_programs;
using tessaro::testing::Eventually;

// A line feed at the end adds no empty last entry, while an empty line in the middle is kept and
// an unterminated rest counts as a line: "a\n\nb" gives "a", "", "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines of fake_echo's report that start with prefix, prefix cut off.
std::vector<std::string> Report(const std::string& output, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : SplitLines(output)) {
    // A line that is nothing but the prefix still yields an entry, an empty one, so an empty
    // argument reported as "arg=" is counted rather than lost.
    if (l.starts_with(prefix)) out.push_back(l.substr(prefix.size()));
  }
  return out;
}

// True when no live process has this pid (gone, or a zombie of someone else).
bool Gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name in the stat line stands in parentheses and may itself hold spaces or a
  // closing one, so the last ')' is the only sure mark. The state letter follows it after one
  // space: in "12 (a) b) Z 1" the search lands behind "b", and two further on is 'Z'.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(Process, CombinedOutputKeepsTheOrderItWasWrittenIn) {
  auto r = RunProcess(Background(), {.path = fake::kInterleave, .args = {"400"}});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(r->status.Success());
  std::string want;
  // Even numbers go to standard output and odd ones to standard error, so the wanted text runs
  // "out 0", "err 1" up to "err 399". It only matches when both streams share one pipe; with two
  // pipes the order between them would be lost.
  for (int i = 0; i < 400; ++i) want += (i % 2 == 0 ? "out " : "err ") + std::to_string(i) + "\n";
  EXPECT_EQ(r->output, want);
  EXPECT_EQ(r->errors, "");
}

TEST(Process, SeparateStreamsAndLineSink) {
  std::mutex mu;
  std::vector<std::pair<OutputStream, std::string>> lines;
  Command cmd{.path = fake::kInterleave, .args = {"6"}, .output = OutputMode::kSeparate};
  // Runs on the reader thread, not on the thread of the test. The line is copied into a string, so
  // the list does not depend on the view once the callback has returned.
  cmd.onLine = [&](OutputStream s, std::string_view l) {
    std::lock_guard lock(mu);
    lines.emplace_back(s, std::string(l));
  };
  auto r = RunProcess(Background(), cmd);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->output, "out 0\nout 2\nout 4\n");
  EXPECT_EQ(r->errors, "err 1\nerr 3\nerr 5\n");
  // Every line reached the sink by the time Wait returned, each once.
  std::vector<std::string> out, err;
  // Order is checked within each stream only, because two separate pipes say nothing about which
  // of "out 0" and "err 1" came first.
  for (const auto& [s, l] : lines) (s == OutputStream::kStdout ? out : err).push_back(l);
  EXPECT_EQ(out, (std::vector<std::string>{"out 0", "out 2", "out 4"}));
  EXPECT_EQ(err, (std::vector<std::string>{"err 1", "err 3", "err 5"}));
}

TEST(Process, AnUnterminatedLastLineReachesTheSinkAtTheEnd) {
  std::vector<std::string> lines;
  Command cmd{.path = fake::kExit, .args = {"partial", "hello"}};
  // No lock is needed: the child has a single reader thread, and lines is not looked at until
  // RunProcess has returned, by when that thread is joined.
  cmd.onLine = [&](OutputStream, std::string_view l) { lines.emplace_back(l); };
  auto r = RunProcess(Background(), cmd);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(lines, std::vector<std::string>{"hello"});
  EXPECT_EQ(r->output, "hello");
}

TEST(Process, ArgumentsPassWithoutAShell) {
  // A shell would change each of these: split the first, strip the quotes, expand the variable,
  // run a pipeline, drop the empty one if unquoted, and match files for the star. Getting the same
  // list back, in order, shows that none stood in between.
  const std::vector<std::string> args = {"two words", "\"quoted\"", "$HOME", "a;b|c", "", "*"};
  auto r = RunProcess(Background(), {.path = fake::kEcho, .args = args, .argv0 = "renamed", .dir = "/tmp"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Report(r->output, "arg="), args);
  EXPECT_EQ(Report(r->output, "argv0="), std::vector<std::string>{"renamed"});
  EXPECT_EQ(Report(r->output, "cwd="), std::vector<std::string>{"/tmp"});
}

class ProcessEnv : public ::testing::Test {
 protected:
  // The child's environment is built from ours, so the variables have to be in this process before
  // a test starts its child.
  void SetUp() override {
    setenv("TESSARO_T_KEEP", "kept", 1);
    setenv("TESSARO_T_OVER", "ours", 1);
    setenv("TESSARO_T_DROP", "secret", 1);
    setenv("QVX_LOGS_KEY", "secret", 1);
  }
  void TearDown() override {
    // The environment is shared by the whole test process; without this, children of later tests
    // would inherit these variables.
    for (const char* n : {"TESSARO_T_KEEP", "TESSARO_T_OVER", "TESSARO_T_DROP", "QVX_LOGS_KEY"}) unsetenv(n);
  }
};

TEST_F(ProcessEnv, OverridesReplaceDropsAndPrefixesRemove) {
  Command cmd{.path = fake::kEcho,
              .unsetEnv = {"TESSARO_T_DROP"},
              .unsetEnvPrefixes = {"QVX_"},
              .env = {{"TESSARO_T_OVER", "theirs"}, {"QVX_LAUNCH_SESSION_ID", "s1"}}};
  auto r = RunProcess(Background(), cmd);
  ASSERT_TRUE(r.has_value());
  auto env = Report(r->output, "env=");
  auto count = [&](std::string_view prefix) {
    return std::count_if(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(prefix); });
  };
  EXPECT_EQ(count("TESSARO_T_KEEP=kept"), 1);
  // One entry for the bare name together with one for "=theirs" proves that our value was
  // replaced. Had the override merely been appended, this count would be 2.
  EXPECT_EQ(count("TESSARO_T_OVER="), 1);
  EXPECT_EQ(count("TESSARO_T_OVER=theirs"), 1);
  EXPECT_EQ(count("TESSARO_T_DROP="), 0);
  EXPECT_EQ(count("QVX_LOGS_KEY="), 0);
  // An override is added at the end, even under a dropped prefix.
  ASSERT_FALSE(env.empty());
  EXPECT_EQ(env.back(), "QVX_LAUNCH_SESSION_ID=s1");
}

TEST_F(ProcessEnv, WithoutInheritingOnlyTheOverridesRemain) {
  Command cmd{.path = fake::kEcho, .inheritEnv = false, .env = {{"A", "1"}, {"B", "2"}, {"A", "3"}}};
  auto r = RunProcess(Background(), cmd);
  ASSERT_TRUE(r.has_value());
  // A is given twice: the later value wins but stays at the place of the first, hence A=3 before
  // B=2. Nothing of our own environment may show up.
  EXPECT_EQ(Report(r->output, "env="), (std::vector<std::string>{"A=3", "B=2"}));
}

TEST(Process, BadEnvironmentNamesAreRefused) {
  // Entries reach a program as name=value, so a name holding '=' would be misread: "A=B" with the
  // value "x" becomes "A=B=x", which is A with the value "B=x".
  for (const char* name : {"", "A=B"}) {
    auto p = Process::Start({.path = fake::kEcho, .env = {{name, "x"}}});
    EXPECT_FALSE(p.has_value()) << name;
  }
}

TEST(Process, StandardInputFromBytesOrTheNullDevice) {
  std::string big(300 * 1024, 'z');  // more than a pipe holds
  auto r = RunProcess(Background(), {.path = fake::kEcho, .stdinData = big});
  ASSERT_TRUE(r.has_value());
  // The 307,200 bytes come back on one report line and stay below the default captureLimit of
  // 1,048,576, so the start of the report is not cut off.
  EXPECT_EQ(Report(r->output, "stdin="), std::vector<std::string>{big});

  auto none = RunProcess(Background(), {.path = fake::kEcho});
  ASSERT_TRUE(none.has_value());
  // One empty "stdin=" entry means that the child read its input and met the end at once; no entry
  // would mean that it never reported.
  EXPECT_EQ(Report(none->output, "stdin="), std::vector<std::string>{""});
}

TEST(Process, AChildThatDoesNotReadItsInputDoesNotHurtUs) {
  // These 4 MiB cannot fit into the pipe, so some of the input is still unwritten when the child
  // ends. A write to a pipe without a reader raises SIGPIPE, whose default action would end this
  // test process, so getting a result at all is part of the check.
  auto r =
      RunProcess(Background(), {.path = fake::kExit, .args = {"skip-stdin"}, .stdinData = std::string(4 << 20, 'x')});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_TRUE(r->status.Success());
}

TEST(Process, ExitCodeAndSignalAreToldApart) {
  // The fields left out of want keep their defaults and are compared too: a child ended by a
  // signal must have code -1, and one that exited must have signal 0.
  struct Case {
    std::vector<std::string> args;
    ExitStatus want;
    std::string text;
  } cases[] = {
      {{"code", "0"}, {.code = 0}, "exit status 0"},
      {{"code", "3"}, {.code = 3}, "exit status 3"},
      {{"signal", std::to_string(SIGTERM)}, {.signal = SIGTERM}, "signal: terminated"},
      {{"signal", std::to_string(SIGKILL)}, {.signal = SIGKILL}, "signal: killed"},
      {{"signal", std::to_string(SIGUSR1)}, {.signal = SIGUSR1}, "signal: user defined signal 1"},
  };
  for (const auto& c : cases) {
    auto r = RunProcess(Background(), {.path = fake::kExit, .args = c.args});
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(r->status, c.want) << c.text;
    EXPECT_EQ(r->status.String(), c.text);
    Error err = r->status.Err();
    // Err is empty for success alone, so only the "code 0" case skips the checks of the ExitError
    // below.
    EXPECT_EQ(static_cast<bool>(err), !c.want.Success()) << c.text;
    if (err) {
      auto exitErr = As<ExitError>(err);
      ASSERT_TRUE(exitErr);
      EXPECT_EQ(exitErr->status, c.want);
      EXPECT_EQ(err.Text(), c.text);
    }
  }
}

TEST(Process, CancellingEndsAChildThatIgnoresSigterm) {
  Command cmd{.path = fake::kStubborn, .killGrace = 100ms};
  auto proc = Process::Start(cmd);
  ASSERT_TRUE(proc.has_value()) << proc.error().Text();
  // A child that is signalled before it has arranged to ignore SIGTERM would die of it, and the
  // test would see "terminated" instead of "killed".
  ASSERT_TRUE(Eventually([&] { return (*proc)->Output().starts_with("ready"); }));
  auto [ctx, cancel] = WithCancel(Background());
  // Cancels from a second thread, so the cancellation may come just before Wait or while it is
  // blocked; the outcome has to be the same.
  std::thread canceller([&, cancel = cancel] { cancel(); });
  auto started = std::chrono::steady_clock::now();
  auto st = (*proc)->Wait(ctx);
  // Joined before the next ASSERT, because a failing ASSERT returns from the test and destroying a
  // thread that is still joinable ends the program.
  canceller.join();
  // The bound lies under the default killGrace of 5 s, so it holds only when the 100 ms asked for
  // is what Wait used.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), Canceled));
  // How the child ended comes first and the reason of the context after it; the context's error is
  // wrapped, which is why Is still finds Canceled above.
  EXPECT_EQ(st.error().Text(), "signal: killed: context canceled");
  ASSERT_TRUE((*proc)->Status());
  EXPECT_EQ((*proc)->Status()->signal, SIGKILL);
  // Reaped: it can no longer be signalled.
  EXPECT_EQ((*proc)->Signal(SIGTERM), ErrProcessDone);
}

TEST(Process, ADeadlineEndsAChildThatHonoursSigterm) {
  auto [ctx, cancel] = WithTimeout(Background(), 100ms);
  auto r = RunProcess(ctx, {.path = fake::kExit, .args = {"wait"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), DeadlineExceeded));
  // "terminated" rather than "killed" shows that SIGTERM was enough and no SIGKILL followed.
  EXPECT_EQ(r.error().Text(), "signal: terminated: context deadline exceeded");
}

TEST(Process, StartedNowWaitedForLaterAndSignalledMeanwhile) {
  auto proc = Process::Start({.path = fake::kExit, .args = {"wait"}});
  ASSERT_TRUE(proc.has_value());
  std::shared_ptr<Process> p = *proc;
  EXPECT_GT(p->Pid(), 0);
  ASSERT_TRUE(Eventually([&] { return p->Output() == "ready\n"; }));
  EXPECT_FALSE(p->Exited());
  // An Error is true when it holds a failure, so EXPECT_FALSE means that the signal was sent.
  std::thread stopper([p] { EXPECT_FALSE(p->Signal(SIGTERM)); });
  stopper.join();
  auto st = p->Wait(Background());
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->signal, SIGTERM);
  // The fallback has signal 0 and so differs from *st, which makes a second Wait that fails show
  // up as a mismatch.
  EXPECT_EQ(p->Wait(Background()).value_or(ExitStatus{}), *st);  // a second wait answers the same
  EXPECT_EQ(p->Signal(SIGTERM), ErrProcessDone);
  EXPECT_TRUE(p->SignalGroup(SIGTERM));  // no group of its own: refused, nothing sent
  EXPECT_NE(p->SignalGroup(SIGTERM), ErrProcessDone);
}

TEST(Process, DroppingTheHandleEndsTheChild) {
  int pid = 0;
  {
    // This helper does not end on SIGTERM, so only a SIGKILL from the destructor can make it go.
    auto proc = Process::Start({.path = fake::kStubborn});
    ASSERT_TRUE(proc.has_value());
    pid = (*proc)->Pid();
    ASSERT_TRUE(Eventually([&] { return (*proc)->Output().starts_with("ready"); }));
  }
  // Checked at once, without Eventually: the destructor reaps the child before it returns, so its
  // pid must be gone by now.
  EXPECT_TRUE(Gone(pid));
}

TEST(Process, AReleasedChildOutlivesItsHandle) {
  int pid = 0;
  {
    auto proc = Process::Start({.path = fake::kExit, .args = {"wait"}});
    ASSERT_TRUE(proc.has_value());
    std::shared_ptr<Process> p = *proc;
    pid = p->Pid();
    ASSERT_TRUE(Eventually([&] { return p->Output() == "ready\n"; }));
    std::optional<Result<ExitStatus>> waited;
    // Release may come before this thread reaches Wait or while it is blocked there; both must
    // give ErrProcessReleased, so no synchronisation is needed.
    std::thread waiter([&] { waited = p->Wait(Background()); });
    EXPECT_TRUE(p->Release());
    waiter.join();
    // The first part says that the thread stored a result, the second that this result is an
    // error.
    ASSERT_TRUE(waited && !*waited);
    EXPECT_EQ(waited->error(), ErrProcessReleased);
    EXPECT_EQ(p->Wait(Background()).error(), ErrProcessReleased);
    EXPECT_EQ(p->Signal(SIGTERM), ErrProcessReleased);
    p->Terminate();  // returns, and ends nothing
  }
  EXPECT_FALSE(Gone(pid));
  // Released or not, it is still a child of this process for the kernel, so the test has to end
  // and reap it itself. That waitpid finds it also shows that the handle did not reap it.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);

  // An ended child is not released; its status stays.
  auto done = Process::Start({.path = fake::kExit, .args = {"code", "3"}});
  ASSERT_TRUE(done.has_value());
  ASSERT_TRUE((*done)->Wait(Background()));
  // Release refuses a child that has ended, and the refusal must leave the stored status alone:
  // Wait still answers 3 and not ErrProcessReleased.
  EXPECT_FALSE((*done)->Release());
  EXPECT_EQ((*done)->Wait(Background())->code, 3);
}

// After Release our end of its output is closed: the child's next write
// ends it by SIGPIPE, unless it was started with SIGPIPE ignored. Our own
// disposition is what it was either way.
TEST(Process, AReleasedChildStartedWithSigpipeIgnoredSurvivesAWrite) {
  struct Case {
    std::string name;
    bool ignoreSigpipe;
    int wantCode;
    int wantSignal;
  };
  // By default the write ends the child with SIGPIPE, and the -1 is not looked at. With the signal
  // ignored, the write fails with EPIPE and the child goes on to exit with 5.
  for (const Case& c : {Case{"by default", false, -1, SIGPIPE}, Case{"SIGPIPE ignored", true, 5, 0}}) {
    SCOPED_TRACE(c.name);
    Command cmd{.path = fake::kExit, .args = {"late-write"}};
    cmd.ignoreSigpipe = c.ignoreSigpipe;
    auto proc = Process::Start(cmd);
    ASSERT_TRUE(proc.has_value());
    struct sigaction ours {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &ours), 0);
    EXPECT_EQ(ours.sa_handler, SIG_DFL);
    const int pid = (*proc)->Pid();
    // SIGUSR1 ends a process that has not prepared for it, so the child must be ready before it
    // gets one below.
    ASSERT_TRUE(Eventually([&] { return (*proc)->Output() == "ready\n"; }));
    ASSERT_TRUE((*proc)->Release());
    proc->reset();
    // The cue for the child's late write. It comes after Release, when our end of the pipe is
    // closed; sent earlier, the write would find a reader and succeed in both cases.
    ASSERT_EQ(::kill(pid, SIGUSR1), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (c.wantSignal) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.wantSignal);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.wantCode) << "5: the write met EPIPE and the child went on";
    }
  }
}

// Runs in a child: the limits it sets are the whole process's. A program
// that raised its soft descriptor limit starts its children with the one it
// was given, a program of theirs using select() among them.
void ChildrenGetTheGivenDescriptorLimit() {
  rlimit lim{};
  CHILD_CHECK(::getrlimit(RLIMIT_NOFILE, &lim) == 0, "getrlimit");
  const rlim_t hard = lim.rlim_max;
  // Only the soft limit changes; the hard one read above goes back in as it was, which leaves room
  // to raise the soft one again.
  lim.rlim_cur = 1000;
  CHILD_CHECK(::setrlimit(RLIMIT_NOFILE, &lim) == 0, "setrlimit");
  CHILD_CHECK(RaiseDescriptorLimit().has_value(), "raise");
  CHILD_CHECK(DescriptorLimit() > 1000, "the soft limit was not raised");
  const std::string hardText = hard == RLIM_INFINITY ? "unlimited" : std::to_string(hard);
  struct Case {
    std::string name;
    std::optional<DescriptorLimits> asked;
    std::string want;
  };
  // The helper reports "soft hard". With a hard limit of 4096, the default case wants "1000 4096":
  // the soft limit from before the raise under the hard one in force. A limit asked for replaces
  // both numbers.
  for (const Case& c : std::vector<Case>{{"by default", std::nullopt, "1000 " + hardText},
                                         {"asked for", DescriptorLimits{256, 512}, "256 512"}}) {
    // The limits a child gets must not depend on whether it leads a group of its own.
    for (bool group : {false, true}) {
      Command cmd{.path = fake::kEcho, .newProcessGroup = group};
      cmd.descriptorLimit = c.asked;
      auto r = RunProcess(Background(), cmd);
      CHILD_CHECK(r.has_value(), c.name + ": " + r.error().Text());
      const auto seen = Report(r->output, "nofile=");
      CHILD_CHECK(seen == std::vector<std::string>{c.want},
                  c.name + ": the child's limits are " + (seen.empty() ? "unknown" : seen[0]) + ", not " + c.want);
    }
  }
  // Ours stay raised.
  CHILD_CHECK(::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur == hard, "our own limit changed");
  // Under an unlimited hard limit there is no higher one to ask for.
  if (hard != RLIM_INFINITY) {
    // No more than our hard limit can be handed on: the start fails.
    Command above{.path = fake::kEcho};
    // Raising a hard limit needs privilege and otherwise gives EPERM. The failure has to come out
    // of Start, with the program's path in its text, and not as a child that runs with other
    // limits.
    above.descriptorLimit = DescriptorLimits{1000, SIZE_MAX};
    auto refused = Process::Start(above);
    CHILD_CHECK(!refused.has_value(), "a hard limit above ours was handed on");
    CHILD_CHECK(refused.error().Text() == Sprintf("fork/exec %s: operation not permitted", fake::kEcho),
                refused.error().Text());
  }
  testing::ChildPass({});
}

TEST(Process, ChildrenStartWithTheDescriptorLimitTheProgramWasGiven) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  // The child sets its soft limit to 1,000 and then expects to raise it above that, which needs a
  // higher hard limit.
  if (lim.rlim_max <= 1000) GTEST_SKIP() << "the hard limit is 1,000 or less";
  // The threadsafe style runs the test binary anew for the statement instead of going on in a bare
  // fork, so the child starts processes and threads from a fresh state. The changed limits end
  // with it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ChildrenGetTheGivenDescriptorLimit(), ::testing::ExitedWithCode(0), "");
}

// Starts fake_stubborn's tree and waits until both report; the child's pid.
std::pair<std::shared_ptr<Process>, int> StartTree(Command cmd) {
  cmd.path = fake::kStubborn;
  cmd.args = {"tree"};
  auto proc = Process::Start(cmd);
  // Both failures return a null handle and pid 0, so callers check the handle before they use the
  // pid.
  if (!proc) return {};
  int child = 0;
  bool up = Eventually([&] {
    for (const auto& l : SplitLines((*proc)->Output())) {
      // The grandchild's pid is read from its report: "child 1234" gives 1234. The whole output is
      // searched again on each poll, as the lines arrive bit by bit.
      if (l.starts_with("child ")) child = std::stoi(l.substr(6));
    }
    return child > 0 && (*proc)->Output().find("ready") != std::string::npos;
  });
  if (!up) return {};
  return {*proc, child};
}

TEST(Process, AGroupLetsTheWholeTreeBeEnded) {
  // Without the group kill, Wait would wait for the grandchild's pipe for
  // the whole output grace.
  Command cmd{.newProcessGroup = true, .killGrace = 100ms, .outputGrace = 30s};
  auto [proc, child] = StartTree(cmd);
  ASSERT_TRUE(proc);
  // After 50 ms the group gets SIGTERM and 100 ms later SIGKILL, so Wait should take about 150 ms.
  // Waiting out the 30 s output grace would break the 10 s bound.
  auto [ctx, cancel] = WithTimeout(Background(), 50ms);
  auto started = std::chrono::steady_clock::now();
  auto st = proc->Wait(ctx);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(st.has_value());
  // Polled, because the grandchild is not our child: another process reaps it, at a moment Wait
  // has no hold on.
  EXPECT_TRUE(Eventually([&] { return Gone(child); }));
}

TEST(Process, ALeftoverGrandchildHoldingTheOutputDoesNotHoldWait) {
  Command cmd{.killGrace = 50ms, .outputGrace = 200ms};
  auto [proc, child] = StartTree(cmd);
  ASSERT_TRUE(proc);
  auto [ctx, cancel] = WithTimeout(Background(), 50ms);
  // Without a group only the direct child is signalled, so the grandchild lives on with the pipe
  // open. Wait gives up on the output after about 50 + 50 + 200 ms and returns the context's
  // error.
  auto st = proc->Wait(ctx);
  EXPECT_FALSE(st.has_value());
  // Not ours to keep: the test ends what it made.
  EXPECT_FALSE(Gone(child));
  ::kill(child, SIGKILL);
}

TEST(Process, OutputHeldInMemoryIsCappedToTheLastBytes) {
  constexpr size_t kTotal = 14 * 230'000;  // whole lines of "line %08ld\n"
  size_t sinkBytes = 0, sinkLines = 0;
  Command cmd{.path = fake::kExit, .args = {"flood", std::to_string(kTotal)}};
  cmd.onLine = [&](OutputStream, std::string_view l) {
    // Lines are handed out without their line feed; adding it back lets the sum be compared with
    // kTotal.
    sinkBytes += l.size() + 1;
    ++sinkLines;
  };
  auto proc = Process::Start(cmd);
  ASSERT_TRUE(proc.has_value());
  ASSERT_TRUE((*proc)->Wait(Background()).has_value());
  std::string out = (*proc)->Output();
  // Of the 3,220,000 bytes written, the last 1,048,576 are kept and 2,171,424 dropped. The cut
  // goes by bytes and not by lines: 74,898 whole lines of 14 bytes fit, and the 4 bytes left over
  // are the tail of an earlier line.
  EXPECT_EQ(out.size(), size_t{1} << 20);
  EXPECT_EQ((*proc)->OutputDropped(), kTotal - (1 << 20));
  // The last line written is the last line kept; the sink saw everything.
  const size_t lines = kTotal / 14;
  char last[32];
  std::snprintf(last, sizeof last, "line %08zu\n", lines - 1);
  EXPECT_TRUE(out.ends_with(last));
  EXPECT_EQ(sinkBytes, kTotal);
  EXPECT_EQ(sinkLines, lines);
}

TEST(Process, StartFailuresSayWhy) {
  auto missing = Process::Start({.path = "/nonexistent/helper"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "fork/exec /nonexistent/helper: no such file or directory");
  // The error keeps the errno beside its text, so callers can tell ENOENT from other failures
  // without comparing strings.
  auto errnoErr = As<ErrnoError>(missing.error());
  ASSERT_TRUE(errnoErr);
  EXPECT_EQ(errnoErr->errnum, ENOENT);

  // This test's own source is not executable.
  auto notExec = Process::Start({.path = __FILE__});
  ASSERT_FALSE(notExec.has_value());
  EXPECT_TRUE(notExec.error().Text().ends_with("permission denied")) << notExec.error().Text();

  auto [done, cancel] = WithCancel(Background());
  cancel();
  // Compared directly and not through Is: with a context that has already ended, the error is
  // plain Canceled, without the status text that goes in front when a running child was ended.
  EXPECT_EQ(RunProcess(done, {.path = fake::kEcho}).error(), Canceled);
}

}  // namespace
}  // namespace tessaro::common
