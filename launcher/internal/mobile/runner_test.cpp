/*
 * Runs the phone runner, its executor and RunnerContext against real child processes, a recording
 * gateway and a clock moved by hand. A typical test writes the control file through FakeLauncher,
 * starts phones through a runner, then compares what the children recorded with the executor's
 * states, the phone log and the exits reported to the callback. The heartbeat tests put a scripted
 * executor in place of the real one, so they start no process. Children and callbacks run on their
 * own time, so tests poll before they read a pid or a state. The control file is one per process:
 * FakeLaunchers must follow one another, not overlap.
 */
#include "launcher/internal/mobile/runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/clock.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/mobile/runner_context.h"
#include "launcher/internal/platform/platform.h"
#include "testing/fake_programs.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::launcher::mobile {
namespace {

using namespace std::chrono_literals;

// The fake phone launcher reads its control file from this folder. Set
// before any test starts a thread, with our own secrets beside it so that
// the tests can see them dropped.
const std::string& ControlFile() {
  // Both statics live until the process ends, so the folder outlasts the tests, and the lambda
  // with its setenv calls runs once however often the path is asked for.
  static const std::string path = [] {
    static testing::TempDir dir;
    std::string file = dir.Join("control");
    ::setenv("FAKE_PHONE_LAUNCHER_CONTROL", file.c_str(), 1);
    ::setenv("LOGS_SERVICE_API_KEY", "secret", 1);
    ::setenv("QVX_ENV", "dev", 1);
    ::setenv("QVX_LAUNCH_SESSION_ID", "stale", 1);
    return file;
  }();
  return path;
}
// Initialising this constant calls ControlFile before main runs a test. Left to the first
// FakeLauncher, setenv could run while another thread reads the environment.
const bool controlReady = !ControlFile().empty();

struct ChildRun {
  std::vector<std::string> args;
  std::vector<std::string> env;
};

// One test's phone launcher: its control lines, and what its children
// recorded.
class FakeLauncher {
 public:
  // Truncating drops the control lines of the launcher before. The record line sends the
  // children's files to this object's own folder, so counts start afresh, and the stream closes
  // with the constructor, before a test can start a child.
  explicit FakeLauncher(std::vector<std::string> lines) {
    std::ofstream out(ControlFile(), std::ios::trunc);
    out << "record=" << dir.Path() << "\n";
    for (const auto& l : lines) out << l << "\n";
  }

  // (phone id, pid) of every child started so far.
  std::vector<std::pair<std::string, int>> Started() const {
    std::vector<std::pair<std::string, int>> out;
    std::istringstream in(testing::ReadFile(dir.Join("started")));
    std::string id;
    int pid = 0;
    while (in >> id >> pid) out.emplace_back(id, pid);
    return out;
  }
  bool WaitStarted(size_t n) const {
    return testing::Eventually([&] { return Started().size() >= n; });
  }
  // nth counts from 0 among the children of this id, in the order they were recorded. With p1 10,
  // p2 11, p1 12 on file, PidOf("p1", 1) lowers nth to 0 at the first p1, skips p2 without
  // touching nth, and returns 12.
  int PidOf(const std::string& id, size_t nth = 0) const {
    for (const auto& [phone, pid] : Started()) {
      if (phone == id && nth-- == 0) return pid;
    }
    // Wait for the start before passing the result to kill: kill takes pid 0 to mean the caller's
    // whole process group, so a child not yet recorded would turn the signal on the test itself.
    return 0;
  }
  // Reads a child's record: one argument a line up to the "--env--" marker, then one environment
  // entry a line. The order is kept, which lets tests compare whole argument lists and ask for the
  // last variable.
  ChildRun Run(int pid) const {
    ChildRun run;
    std::istringstream in(testing::ReadFile(dir.Join(std::to_string(pid) + ".run")));
    bool env = false;
    for (std::string line; std::getline(in, line);) {
      if (line == "--env--") {
        env = true;
      } else {
        (env ? run.env : run.args).push_back(line);
      }
    }
    return run;
  }
  // How many lines the child pid has written (or tried to) with tick_ms.
  size_t Ticks(int pid) const {
    std::string text = testing::ReadFile(dir.Join(std::to_string(pid) + ".ticks"));
    // Counts line ends, so a last line still being written is left out.
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  size_t Probes() const {
    std::string text = testing::ReadFile(dir.Join("probes"));
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  testing::TempDir dir;
};

// Records the phone calls; heartbeats fail for workspace "bad", and with
// hang set each waits for its Ctx to end (30 s at most).
class FakePhones final : public PhoneGateway {
 public:
  tessaro::Result<std::map<std::string, gateway::MobileProfileMeta>> GetMobileProfilesMeta(
      const Ctx&, std::string_view, const std::vector<std::string>&) override {
    return std::map<std::string, gateway::MobileProfileMeta>{};
  }
  tessaro::Result<std::shared_ptr<gen::structs::StartMobileProfilesData>> StartMobileProfiles(
      const Ctx&, std::string_view, const std::vector<std::string>&) override {
    return std::make_shared<gen::structs::StartMobileProfilesData>();
  }
  tessaro::Result<std::shared_ptr<gen::structs::StopMobileProfilesData>> StopMobileProfiles(
      const Ctx& ctx, std::string_view ws, const std::vector<std::string>& ids) override {
    // Records the call before deciding to refuse it, so that a refused stop for "bad" shows up in
    // Stops as well. The note on the deadline lets a test see that the caller bounded the call.
    std::lock_guard lock(mu);
    stops.push_back(std::string(ws) + "/" + ids.at(0) + (ctx.Deadline() ? " with deadline" : ""));
    if (ws == "bad") return Fail(NewError("stop refused"));
    return std::make_shared<gen::structs::StopMobileProfilesData>();
  }
  Error HeartbeatMobileProfiles(const Ctx& ctx, std::string_view ws, const std::vector<std::string>& ids) override {
    {
      // The lock is held for the recording alone. Kept through the wait below, it would block
      // Heartbeats, and a test could not see that a hanging call had begun.
      std::lock_guard lock(mu);
      // Sorted, so that tests need not depend on the order in which the executor lists its phones.
      std::vector<std::string> sorted = ids;
      std::sort(sorted.begin(), sorted.end());
      heartbeats.emplace_back(std::string(ws), sorted);
    }
    if (hang) {
      (void)ctx.WaitFor(std::chrono::seconds(30));
      return ctx.Err();
    }
    return ws == "bad" ? NewError("heartbeat refused") : Error{};
  }
  // Returns a copy made under the lock, since the heartbeat may append from another thread while
  // the test compares.
  std::vector<std::pair<std::string, std::vector<std::string>>> Heartbeats() {
    std::lock_guard lock(mu);
    return heartbeats;
  }

  std::vector<std::string> Stops() {
    std::lock_guard lock(mu);
    return stops;
  }

  // Atomic because HeartbeatMobileProfiles reads it outside mu.
  std::atomic<bool> hang{false};
  std::mutex mu;
  std::vector<std::pair<std::string, std::vector<std::string>>> heartbeats;
  std::vector<std::string> stops;
};

// The unexpected exits reported, as "ws/phone".
class Exits {
 public:
  // The callback holds a bare pointer to this object, so an Exits must outlive the executor it is
  // given to. It locks because children can end on several threads at once.
  UnexpectedExitFunc Func() {
    return [this](const std::string& ws, const std::string& id) {
      std::lock_guard lock(mu_);
      seen_.push_back(ws + "/" + id);
    };
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// A runner with the real executor and fake surroundings. The order of the members matters: they
// are destroyed from the last to the first, so runner and executor go before the exits, phones and
// log folder they use.
struct RunnerFixture {
  explicit RunnerFixture(std::string path = testing::fake_programs::kPhone, Ctx lifetime = Background()) {
    executor = NewExecutor(exits.Func(), log::NewMobileLogger(logs.Path(), std::make_shared<ManualClock>()));
    runner = NewRunner({.gateway = phones, .runnerCtx = lifetime, .runnerPath = path, .executor = executor});
  }
  // Many tests have called Shutdown themselves by now, so it has to bear a second call. It runs
  // here while all members still exist.
  ~RunnerFixture() { runner->Shutdown(); }

  // Every record of the phone log, as written.
  std::string PhoneLog() const {
    std::string out;
    // Files come in no set order, so a test should look for text within one record, not across
    // records.
    for (const auto& e : std::filesystem::directory_iterator(logs.Path())) out += testing::ReadFile(e.path());
    return out;
  }

  testing::TempDir logs;
  Exits exits;
  std::shared_ptr<FakePhones> phones = std::make_shared<FakePhones>();
  std::shared_ptr<Executor> executor;
  std::shared_ptr<Runner> runner;
};

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The -n and -s options are passed when the launcher's help text lists both of them. Eight phones
// started in one call must share a single probe, and a probe that fails or takes too long means no
// options, not a failed start.
TEST(Runner, DisplayOptionsFollowOneProbe) {
  struct Case {
    std::string name;
    std::vector<std::string> control;
    bool options;
  };
  // The last case lists both options but holds the answer back for 3000 ms. It expects no options,
  // so the probe has to give up before that.
  const std::vector<Case> cases = {
      {"both options listed", {"help=usage:\\n  --phonename N\\n  --phoneserial S"}, true},
      {"only the name listed", {"help=usage: --phonename N"}, false},
      {"probe fails", {}, false},
      {"probe overruns", {"help=--phonename --phoneserial", "help_delay_ms=3000"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLauncher launcher(c.control);
    RunnerFixture f;
    std::vector<Profile> phones;
    for (int i = 0; i < 8; ++i) {
      std::string id = "p" + std::to_string(i);
      phones.push_back({.ID = id,
                        .URL = "https://phone/" + id,
                        .Name = "n" + id,
                        .Serial = i == 0 ? "" : "s" + id,
                        .SessionID = "s1"});
    }
    auto results = f.runner->RunMobileProfiles("tok", "ws1", phones);
    ASSERT_TRUE(results) << results.error().Text();
    ASSERT_EQ(results->size(), 8u);
    for (const auto& r : *results) EXPECT_FALSE(r.Err) << r.ProfileID;

    ASSERT_TRUE(launcher.WaitStarted(8));
    EXPECT_EQ(launcher.Probes(), 1u);
    for (int i = 0; i < 8; ++i) {
      std::string id = "p" + std::to_string(i);
      std::vector<std::string> want = {"-t", "tok", "-u", "https://phone/" + id, "-p", id};
      if (c.options) {
        // With options, p0 has no serial and ends in "-n np0", while p1 ends in "-n np1 -s sp1".
        // An empty serial drops the flag together with its value. Whole lists are compared, so the
        // order counts too.
        want.insert(want.end(), {"-n", "n" + id});
        if (i != 0) want.insert(want.end(), {"-s", "s" + id});
      }
      EXPECT_EQ(launcher.Run(launcher.PidOf(id)).args, want) << id;
    }
  }
}

// ControlFile has put LOGS_SERVICE_API_KEY, QVX_ENV and a stale QVX_LAUNCH_SESSION_ID into this
// process. Children must get none of these values, but still inherit the rest, such as the path of
// the control file.
TEST(Runner, ChildEnvironmentDropsOurSecretsAndEndsWithTheSession) {
  FakeLauncher launcher({"help=--phonename --phoneserial"});
  RunnerFixture f;
  ASSERT_TRUE(f.runner->RunMobileProfiles("tok", "ws1",
                                          {{.ID = "p1", .URL = "u", .SessionID = "s1"}, {.ID = "p2", .URL = "u"}}));
  ASSERT_TRUE(launcher.WaitStarted(2));

  auto env = launcher.Run(launcher.PidOf("p1")).env;
  // Stops the test here if nothing was recorded, as back() on an empty vector is undefined.
  ASSERT_FALSE(env.empty());
  EXPECT_EQ(env.back(), "QVX_LAUNCH_SESSION_ID=s1");
  // The one QVX_ entry left is the s1 checked above, so QVX_ENV is gone and the stale session id
  // was replaced, not joined by a second one.
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& v) { return v.starts_with("QVX_"); }), 1);
  EXPECT_FALSE(
      std::any_of(env.begin(), env.end(), [](const std::string& v) { return v.starts_with("LOGS_SERVICE_API_KEY="); }));
  EXPECT_TRUE(Contains(env, "FAKE_PHONE_LAUNCHER_CONTROL=" + ControlFile()));

  // Without a session id the variable is left out altogether; p2 must not fall back on the
  // inherited "stale".
  auto noSession = launcher.Run(launcher.PidOf("p2")).env;
  EXPECT_FALSE(
      std::any_of(noSession.begin(), noSession.end(), [](const std::string& v) { return v.starts_with("QVX_"); }));
}

// A missing executable fails the whole call, with no result per phone and no record in the
// executor. Compare ChildThatCannotStartIsReported, where the file exists and the call succeeds.
TEST(Runner, MissingLauncherFailsBeforeAnyChild) {
  testing::TempDir dir;
  std::string path = dir.Join("phone_launcher");
  RunnerFixture f(path);
  auto results = f.runner->RunMobileProfiles("tok", "ws1", {{.ID = "p1", .URL = "u"}});
  ASSERT_FALSE(results);
  EXPECT_TRUE(Is(results.error(), ErrPhoneLauncherNotFound));
  EXPECT_EQ(results.error().Text(), "phone launcher executable not found: failed to locate runner executable '" + path +
                                        "': stat " + path + ": no such file or directory");
  EXPECT_FALSE(f.executor->MobileProfileState("p1").second);
}

TEST(Runner, ChildOutputGoesToThePhoneLogAndThePartialRestAtExit) {
  // In the raw string \n stays a backslash and an n, which keeps the output on one control line;
  // the child writes it as a line break. So "ready" is a full line, and "hello" has no line end
  // and is logged when the output closes.
  FakeLauncher launcher({"help=x", R"(output={"msg":"ready","level":"WARN","ts":1,"x":2}\nhello)"});
  RunnerFixture f;
  ASSERT_TRUE(f.runner->RunMobileProfiles("tok", "ws1", {{.ID = "p1", .URL = "u", .SessionID = "s1"}}));
  // The log is read as soon as the state turns finished, without a Shutdown. This relies on the
  // executor writing its "process finished" record before it shows the state.
  ASSERT_TRUE(testing::Eventually([&] { return f.executor->MobileProfileState("p1").first == kStateFinished; }));
  std::string log = f.PhoneLog();
  // A JSON line from the child is merged into the log's own record: its ts is kept as child_ts,
  // its level becomes lower case, unknown fields such as x stay, and the phone and session ids are
  // added at the end.
  EXPECT_NE(log.find(R"("msg":"ready","child_ts":1,"x":2,"profile_id":"p1","session_id":"s1"})"), std::string::npos)
      << log;
  EXPECT_NE(log.find(R"({"level":"warn")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("msg":"hello","profile_id":"p1","session_id":"s1"})"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("msg":"process finished","profile_id":"p1","session_id":"s1"})"), std::string::npos) << log;
}

// A failing exit code is reported, exit code 0 is not, and neither is an end that Stop asked for.
// A stopped phone also loses its record, while the other two keep their final state.
TEST(Runner, OnlyAnUnaskedEndIsAnUnexpectedExit) {
  struct Case {
    std::string name;
    std::vector<std::string> control;
    bool stop;
    State state;  // empty: no record
    size_t exits;
  };
  const std::vector<Case> cases = {
      {"exit 3", {"mode=exit", "exit_code=3"}, false, kStateFailed, 1},
      {"exit 0", {"mode=exit"}, false, kStateFinished, 0},
      {"stopped", {"mode=stay"}, true, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLauncher launcher(c.control);
    RunnerFixture f;
    ASSERT_TRUE(f.runner->RunMobileProfiles("tok", "ws1", {{.ID = "p1", .URL = "u"}}));
    ASSERT_TRUE(launcher.WaitStarted(1));
    if (c.stop) {
      // A child can record its start before the executor counts it as running, so Stop is tried
      // until it returns no error.
      ASSERT_TRUE(testing::Eventually([&] { return !f.executor->Stop("p1"); }));
    } else {
      ASSERT_TRUE(testing::Eventually([&] { return f.executor->MobileProfileState("p1").first == c.state; }));
    }
    // Shutdown waits for exit callbacks, so the number of exits read after it is final.
    f.runner->Shutdown();
    auto [state, found] = f.executor->MobileProfileState("p1");
    EXPECT_EQ(found, !c.state.empty());
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(f.exits.Seen().size(), c.exits);
    if (c.exits) {
      EXPECT_EQ(f.exits.Seen()[0], "ws1/p1");
    }
    EXPECT_TRUE(f.executor->RunningProfiles().empty());
  }
}

// The file exists but has no execute permission, so the runner finds it and accepts the call, and
// the start fails afterwards. That failure counts as an unexpected exit even though no process
// ever ran.
TEST(Runner, ChildThatCannotStartIsReported) {
  testing::TempDir dir;
  std::string path = dir.Join("not_executable");
  std::ofstream(path) << "text";
  RunnerFixture f(path);
  ASSERT_TRUE(f.runner->RunMobileProfiles("tok", "ws1", {{.ID = "p1", .URL = "u", .SessionID = "s1"}}));
  f.runner->Shutdown();
  EXPECT_EQ(f.executor->MobileProfileState("p1").first, kStateFailed);
  EXPECT_EQ(f.exits.Seen(), std::vector<std::string>{"ws1/p1"});
  EXPECT_NE(f.PhoneLog().find(R"("msg":"process start failed","profile_id":"p1","session_id":"s1","error":)"),
            std::string::npos);
}

TEST(Runner, StopTwiceAndTerminateAnswers) {
  // A line with a phone id in front overrides the general one for that phone: p1 stays, done exits
  // with 0, and bad exits with 1.
  FakeLauncher launcher({"mode=stay", "done.mode=exit", "bad.mode=exit", "bad.exit_code=1"});
  RunnerFixture f;
  ASSERT_TRUE(f.runner->RunMobileProfiles(
      "tok", "ws1", {{.ID = "p1", .URL = "u"}, {.ID = "done", .URL = "u"}, {.ID = "bad", .URL = "u"}}));
  ASSERT_TRUE(launcher.WaitStarted(3));
  ASSERT_TRUE(testing::Eventually([&] {
    return f.executor->MobileProfileState("done").first == kStateFinished &&
           f.executor->MobileProfileState("bad").first == kStateFailed;
  }));
  ASSERT_TRUE(testing::Eventually([&] { return !f.executor->Stop("p1"); }));
  Error again = f.executor->Stop("p1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again.Text(), "mobile profile not found");

  // Answers come in the order asked. Stop removed the record of p1, so it is "not running"; done
  // has finished, which counts as success and gives an empty message; bad keeps its failed state
  // and says so.
  auto statuses = f.runner->TerminateMobileProfiles({"p1", "done", "bad"});
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0].ProfileID, "p1");
  EXPECT_EQ(statuses[0].Message, "profile p1 is not running");
  EXPECT_EQ(statuses[1].Message, "");
  EXPECT_EQ(statuses[2].Message, "profile bad in failed status");
}

TEST(Runner, TerminateStopsARunningChild) {
  FakeLauncher launcher({"mode=stay"});
  RunnerFixture f;
  ASSERT_TRUE(f.runner->RunMobileProfiles("tok", "ws1", {{.ID = "p1", .URL = "u"}}));
  ASSERT_TRUE(launcher.WaitStarted(1));
  // The size is checked first so that Terminate is asked only once the phone counts as running;
  // before that its answer would be a message, not an empty string.
  ASSERT_TRUE(testing::Eventually([&] {
    return f.executor->RunningProfiles().size() == 1 && f.runner->TerminateMobileProfiles({"p1"})[0].Message.empty();
  }));
  f.runner->Shutdown();
  EXPECT_TRUE(f.exits.Seen().empty());
  // Signal 0 checks that a pid exists without sending anything. An ended child that nobody has
  // waited for still passes this check, so -1 shows that it was reaped as well.
  EXPECT_EQ(::kill(launcher.PidOf("p1"), 0), -1);
}

TEST(Executor, StopOfAnUnknownPhone) {
  Exits exits;
  auto executor = NewExecutor(exits.Func(), {});
  EXPECT_EQ(executor->Stop("p1").Text(), "mobile profile not found");
}

// Starts p1 twice, so that the second child takes over the record, then kills the first. The late
// end of the first must not mark the phone failed, remove it or report an exit.
TEST(Executor, ReplacedChildsEndLeavesTheNewRecordAlone) {
  FakeLauncher launcher({"mode=stay"});
  Exits exits;
  auto executor = NewExecutor(exits.Func(), {});
  auto run = [&] {
    // Run returns when its child has ended, so each call needs a thread of its own.
    PreparedCommand cmd{.command = {.path = testing::fake_programs::kPhone, .args = {"-p", "p1"}},
                        .lifetime = Background()};
    executor->Run(std::move(cmd), "ws1", "p1", "u", "s1");
  };
  std::thread first(run);
  // The first child must be on file before the second starts, or PidOf("p1", 0) could name the
  // wrong one.
  ASSERT_TRUE(launcher.WaitStarted(1));
  std::thread second(run);
  ASSERT_TRUE(launcher.WaitStarted(2));

  ASSERT_EQ(::kill(launcher.PidOf("p1", 0), SIGKILL), 0);
  // After the join the executor has dealt with the first child's end, so the checks that follow
  // would see any harm done to the new record.
  first.join();
  EXPECT_EQ(executor->MobileProfileState("p1").first, kStateRunning);
  EXPECT_EQ(executor->RunningProfiles(), (std::map<std::string, std::vector<std::string>>{{"ws1", {"p1"}}}));

  ASSERT_TRUE(testing::Eventually([&] { return !executor->Stop("p1"); }));
  second.join();
  executor->Shutdown();
  // Neither end counts as unexpected: the killed child had been replaced, and the other was
  // stopped on request.
  EXPECT_TRUE(exits.Seen().empty());
  EXPECT_FALSE(executor->MobileProfileState("p1").second);
}

// Ending the lifetime kills the children but, unlike Stop, reports each phone as an unexpected
// exit. Shutdown must not return before both callbacks have run.
TEST(Runner, CancelledLifetimeKillsChildrenAndShutdownWaitsForTheCallbacks) {
  FakeLauncher launcher({"mode=stubborn"});
  auto [lifetime, cancel] = WithCancel(Background());
  RunnerFixture f(testing::fake_programs::kPhone, lifetime);
  ASSERT_TRUE(f.runner->RunMobileProfiles("tok", "ws1", {{.ID = "p1", .URL = "u"}, {.ID = "p2", .URL = "u"}}));
  ASSERT_TRUE(launcher.WaitStarted(2));
  // Both must count as running before the cancel. A phone still starting would fail to start
  // instead, which is the case APhoneStartedWhileTheRunnerStopsIsReported covers.
  ASSERT_TRUE(testing::Eventually([&] { return f.executor->RunningProfiles()["ws1"].size() == 2; }));

  cancel();
  f.runner->Shutdown();
  // The two children end in no fixed order, so the reports are sorted before they are compared.
  auto seen = f.exits.Seen();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"ws1/p1", "ws1/p2"}));
  EXPECT_EQ(::kill(launcher.PidOf("p1"), 0), -1);
  EXPECT_EQ(::kill(launcher.PidOf("p2"), 0), -1);
}

// The launcher goes on writing after the shut-down, into a pipe nobody
// reads any more, and lives on until it is killed.
TEST(Runner, AShutdownWithoutASignalLeavesThePhonesOn) {
  FakeLauncher launcher({"mode=stay", "tick_ms=100"});
  RunnerFixture f;
  ASSERT_TRUE(f.runner->RunMobileProfiles("tok", "ws1", {{.ID = "p1", .URL = "u"}}));
  ASSERT_TRUE(launcher.WaitStarted(1));
  ASSERT_TRUE(testing::Eventually([&] { return f.executor->RunningProfiles().size() == 1; }));
  const int pid = launcher.PidOf("p1");
  ASSERT_TRUE(testing::Eventually([&] { return launcher.Ticks(pid) > 0; }));

  f.runner->Shutdown();
  EXPECT_TRUE(f.exits.Seen().empty());
  // Asks for three more lines than at the shut-down, say 8 after 5, so that one write already
  // under way cannot pass for a child that goes on writing.
  const size_t atShutdown = launcher.Ticks(pid);
  EXPECT_TRUE(testing::Eventually([&] { return launcher.Ticks(pid) >= atShutdown + 3; }))
      << "the phone launcher stopped writing";
  // The runner no longer waits for this child, so the test has to kill and reap it. waitpid would
  // fail if someone else had reaped it first.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The status must name SIGKILL. A child that had died earlier, for instance of SIGPIPE on
  // writing to the closed pipe, would show another one.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "ended before the kill: " << status;
}

// The cloud has started a phone, but its child cannot start any more: the
// phone is reported, so that it is stopped in the cloud again.
TEST(Runner, APhoneStartedWhileTheRunnerStopsIsReported) {
  struct Case {
    std::string name;
    bool signal;  // the lifetime ended (else a plain shut-down)
  };
  for (const Case& c : {Case{"after a signal", true}, Case{"after a shut-down", false}}) {
    SCOPED_TRACE(c.name);
    FakeLauncher launcher({"mode=stay"});
    auto [lifetime, cancel] = WithCancel(Background());
    RunnerFixture f(testing::fake_programs::kPhone, lifetime);
    if (c.signal) {
      cancel();
    } else {
      f.runner->Shutdown();
    }
    // The call itself still succeeds, both after a signal and after a shut-down. The failed start
    // comes later through the exit callback, hence the polling below.
    ASSERT_TRUE(f.runner->RunMobileProfiles("tok", "ws1", {{.ID = "p2", .URL = "u", .SessionID = "s2"}}));
    ASSERT_TRUE(testing::Eventually([&] { return f.exits.Seen() == std::vector<std::string>{"ws1/p2"}; }));
    EXPECT_EQ(f.executor->MobileProfileState("p2").first, kStateFailed);
    EXPECT_TRUE(launcher.Started().empty());
    EXPECT_NE(f.PhoneLog().find(R"("msg":"process start failed","profile_id":"p2","session_id":"s2","error":)"),
              std::string::npos);
  }
}

// Uses the real callback in place of Exits. The gateway refuses the stop for "bad", and this must
// neither hold up Shutdown nor keep the other phone from being stopped.
TEST(Runner, UnexpectedExitStopsAndBillsThePhone) {
  FakeLauncher launcher({"mode=exit", "exit_code=1"});
  auto phones = std::make_shared<FakePhones>();
  testing::TempDir logs;
  auto executor = NewExecutor(StopAndBillAfterUnexpectedExit(phones), log::NewMobileLogger(logs.Path()));
  auto runner = NewRunner({.gateway = phones,
                           .runnerCtx = Background(),
                           .runnerPath = testing::fake_programs::kPhone,
                           .executor = executor});
  ASSERT_TRUE(runner->RunMobileProfiles("tok", "ws1", {{.ID = "p1", .URL = "u"}}));
  ASSERT_TRUE(runner->RunMobileProfiles("tok", "bad", {{.ID = "p2", .URL = "u"}}));
  ASSERT_TRUE(launcher.WaitStarted(2));
  ASSERT_TRUE(testing::Eventually([&] {
    return executor->MobileProfileState("p1").first == kStateFailed &&
           executor->MobileProfileState("p2").first == kStateFailed;
  }));
  // The failed state can show before the callback has called the gateway; Shutdown waits for the
  // callbacks, so the list of stops is complete after it.
  runner->Shutdown();
  auto stops = phones->Stops();
  std::sort(stops.begin(), stops.end());
  // The runner's lifetime is Background, which has no deadline, so the one noted here was set by
  // the callback.
  EXPECT_EQ(stops, (std::vector<std::string>{"bad/p2 with deadline", "ws1/p1 with deadline"}));
}

// An executor whose running phones the test sets, counting the ticks.
class ScriptedExecutor final : public Executor {
 public:
  std::pair<State, bool> MobileProfileState(std::string_view) const override { return {State{}, false}; }
  void Run(PreparedCommand, std::string_view, std::string_view, std::string_view, std::string_view) override {}
  // The heartbeat asks for the running phones once per tick, so counting these calls counts the
  // ticks, even those that find no phone.
  std::map<std::string, std::vector<std::string>> RunningProfiles() const override {
    std::lock_guard lock(mu);
    ++ticks;
    return running;
  }
  Error Stop(std::string_view) override { return {}; }
  void LeaveRunning() override {}
  void Shutdown() override {}

  void Set(std::map<std::string, std::vector<std::string>> r) {
    std::lock_guard lock(mu);
    running = std::move(r);
  }
  int Ticks() const {
    std::lock_guard lock(mu);
    return ticks;
  }

 private:
  mutable std::mutex mu;
  // Mutable because RunningProfiles is const and still has to count.
  mutable int ticks = 0;
  std::map<std::string, std::vector<std::string>> running;
};

// Steps the heartbeat through three periods of 60 s: three workspaces, then none, then one. It
// expects one call per workspace with phones, and no call in the empty period.
TEST(Runner, HeartbeatOnePerWorkspaceEachPeriod) {
  auto clock = std::make_shared<ManualClock>();
  auto phones = std::make_shared<FakePhones>();
  auto executor = std::make_shared<ScriptedExecutor>();
  auto [lifetime, cancel] = WithCancel(Background());
  auto runner =
      NewRunner({.gateway = phones, .runnerCtx = lifetime, .runnerPath = "none", .executor = executor, .clock = clock});
  executor->Set({{"bad", {"c"}}, {"ws1", {"a", "b"}}, {"ws2", {"d"}}});
  runner->StartHeartbeat(60s);
  // The loop must be asleep before the clock moves, or it would start its 60 s from the later time
  // and miss the tick.
  ASSERT_TRUE(clock->WaitForSleepers(1, 5s));
  clock->Advance(59s);
  EXPECT_EQ(executor->Ticks(), 0);
  clock->Advance(1s);
  // The refused call for "bad" comes first in the map's order, so the two after it show that one
  // failure does not end the round.
  ASSERT_TRUE(testing::Eventually([&] { return phones->Heartbeats().size() == 3; }));
  using Beat = std::pair<std::string, std::vector<std::string>>;
  EXPECT_EQ(phones->Heartbeats(), (std::vector<Beat>{{"bad", {"c"}}, {"ws1", {"a", "b"}}, {"ws2", {"d"}}}));

  executor->Set({});
  // Waits until the loop has finished the round and sleeps again; moving the clock earlier could
  // lose the next period.
  ASSERT_TRUE(testing::Eventually([&] { return clock->Sleepers() == 1; }));
  clock->Advance(60s);
  ASSERT_TRUE(testing::Eventually([&] { return executor->Ticks() == 2; }));
  executor->Set({{"ws2", {"d"}}});
  ASSERT_TRUE(testing::Eventually([&] { return clock->Sleepers() == 1; }));
  clock->Advance(60s);
  // Three calls from the first tick, none from the second and one from the third make four.
  ASSERT_TRUE(testing::Eventually([&] { return phones->Heartbeats().size() == 4; }));
  EXPECT_EQ(phones->Heartbeats().back(), (Beat{"ws2", {"d"}}));

  cancel();
  runner->Shutdown();
  EXPECT_EQ(executor->Ticks(), 3);
}

// The runner's lifetime is Background and never ends, so Shutdown itself has to end the Ctx of the
// call in flight. The fake would otherwise hold it for 30 s, well over the 10 s allowed.
TEST(Runner, AShutdownWithoutASignalEndsAHeartbeatInFlight) {
  auto clock = std::make_shared<ManualClock>();
  auto phones = std::make_shared<FakePhones>();
  phones->hang = true;
  auto executor = std::make_shared<ScriptedExecutor>();
  auto runner = NewRunner(
      {.gateway = phones, .runnerCtx = Background(), .runnerPath = "none", .executor = executor, .clock = clock});
  executor->Set({{"ws1", {"a"}}});
  runner->StartHeartbeat(60s);
  ASSERT_TRUE(clock->WaitForSleepers(1, 5s));
  clock->Advance(60s);
  // The fake records a call before it waits, so one entry means that the call is now hanging.
  ASSERT_TRUE(testing::Eventually([&] { return phones->Heartbeats().size() == 1; }));
  // Measured with the real clock, since the manual one stands still during Shutdown.
  const auto before = std::chrono::steady_clock::now();
  runner->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "the call's Ctx ends with the heartbeat";
}

TEST(RunnerContext, EndsOnSigintOrSigtermOnly) {
  struct Case {
    int sig;
    bool ends;
  };
  for (const Case& c : {Case{SIGHUP, false}, Case{SIGQUIT, false}, Case{SIGINT, true}, Case{SIGTERM, true}}) {
    SCOPED_TRACE(c.sig);
    auto signals = std::make_shared<platform::SignalChannel>();
    RunnerContext lifetime(signals);
    ASSERT_TRUE(signals->Offer(c.sig));
    // An end can simply be waited for. That a signal was ignored needs proof that the watcher has
    // seen it, which the offers below give.
    if (c.ends) {
      EXPECT_TRUE(lifetime.Get().WaitFor(5s));
      continue;
    }
    // Two more offers pass only once the watcher has taken and weighed the
    // first: it still listens, and the lifetime goes on.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(testing::Eventually([&] { return signals->Offer(c.sig); }));
    EXPECT_FALSE(lifetime.Get().Done());
  }
}

// The program takes a SIGTERM and shuts down at once: settled, the lifetime
// has ended, though its channel was subscribed after the program's. The
// race is narrow, so it is run a few rounds.
TEST(RunnerContext, ASignalTheProgramTookHasEndedTheSettledLifetime) {
  auto signals = platform::New(nullptr);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto [taken, stopTaken] = signals->CreateShutdownChannel();
    auto [observed, stopObserved] = signals->ObserveShutdownSignals();
    RunnerContext lifetime(observed);
    // Both channels are subscribed before this, because a SIGTERM that nobody handles ends the
    // process.
    ASSERT_EQ(::raise(SIGTERM), 0);
    // The limit makes a lost signal fail the check after 10 s instead of hanging the test.
    auto [within, cancel] = WithTimeout(Background(), 10s);
    EXPECT_EQ(taken->Receive(within), SIGTERM);
    cancel();
    // The watcher may not have run yet. Settle joins it and then weighs a signal still waiting in
    // the channel, so the lifetime has ended either way.
    lifetime.Settle();
    EXPECT_TRUE(lifetime.Get().Done());
    stopObserved();
    stopTaken();
  }
}

TEST(RunnerContext, StaysOpenWhenTheWatchEnds) {
  Ctx ctx;
  {
    RunnerContext lifetime(std::make_shared<platform::SignalChannel>());
    // The copy outlives the RunnerContext. Its destructor stops the watcher, and with no signal on
    // the channel nothing cancels the Ctx.
    ctx = lifetime.Get();
  }
  EXPECT_FALSE(ctx.Done());
}

}  // namespace
}  // namespace tessaro::launcher::mobile
