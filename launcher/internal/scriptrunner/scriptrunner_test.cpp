/*
 * Drives the script runner against fakes and a real child process, a copy of the fake
 * script-runner program. The fixture wires a fake supervisor, a fake browser service, a real
 * executor and a fixed clock into the runner. A test registers profiles with the supervisor, may
 * write a control file telling the child how to behave, and then calls the runner. The child
 * leaves its arguments, input and environment in files beside its own path. Because a run can
 * return while its child is still working, tests wait on the executor's state or on such a file
 * before they assert.
 */
#include "launcher/internal/scriptrunner/scriptrunner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json/value.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/scriptrunner/test_support.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::launcher::scriptrunner {
namespace {

using namespace testing;
using tessaro::testing::AppLog;
using tessaro::testing::Eventually;
using tessaro::testing::ReadFile;

// std::getline drops the newline, and a final newline adds no empty entry: "a\nb\n" gives {"a",
// "b"}. So back() on the result is the last argument the child wrote.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// dir + "/" + 32 lower-case hex digits + "_" + base.
bool TempName(const std::string& path, const std::string& dir, const std::string& base) {
  const std::string head = dir + "/";
  // The 33 is the 32 digits plus the underscore. With dir "/s" and base "job.js" the path must be
  // 3 + 33 + 6 = 42 characters. The length test comes first because it keeps the index in the loop
  // below within the string.
  if (!path.starts_with(head) || path.size() != head.size() + 33 + base.size()) return false;
  for (size_t i = head.size(); i < head.size() + 32; ++i) {
    // The cast is needed because isdigit is undefined for a negative char. Upper-case hex digits
    // are refused.
    if (!std::isdigit(static_cast<unsigned char>(path[i])) && (path[i] < 'a' || path[i] > 'f')) return false;
  }
  return path.substr(head.size() + 32) == "_" + base;
}

// Turns success into an empty string, so that outcomes can be compared as plain text in one map or
// one expression.
std::string ErrText(const Error& e) { return e ? e.Text() : ""; }

// Dereferences the parse result unchecked, so text must be valid JSON.
json::Any AnyOf(const char* text) { return *json::Any::Parse(text); }

// Fresh state for each test. The members initialise in the order they are declared, and later ones
// use earlier ones: the paths need dir, starter needs sup, profileStatus needs ex. Keep that order
// when adding members.
struct RunnerTest : ::testing::Test {
  tessaro::testing::TempDir dir;
  std::string scripts = dir.Join("scripts");
  // Also the prefix of the files shared with the child: ".control" is written here, while ".args",
  // ".stdin", ".env" and ".ready" appear next to it once a child has run.
  std::string runnerPath = dir.Join("runner");
  std::shared_ptr<FakeSupervisor> sup = std::make_shared<FakeSupervisor>();
  std::shared_ptr<FakeStarter> starter = std::make_shared<FakeStarter>(sup);
  std::shared_ptr<executor::Executor> ex = executor::New();
  std::shared_ptr<status::ProfileStatus> profileStatus = status::NewProfileStatus(ex);
  // Make() passes on the value held at that moment, so a test that wants its own draws sets this
  // first and then builds a second runner.
  RandomName randomName;
  std::shared_ptr<context::ScriptRunner> runner;

  void SetUp() override {
    std::filesystem::create_directory(scripts);
    CopyFakeRunner(runnerPath);
    Write("a.py", "print('a')\n");
    runner = Make();
  }
  // Runs before any member is destroyed, so the executor is shut down while the temporary folder
  // and the fakes still exist.
  void TearDown() override { ex->Shutdown(); }

  // Builds a runner from the current fields, which lets a test change a path and call it again.
  // The clock stands at 1700000000, so launch times can be compared exactly.
  std::shared_ptr<context::ScriptRunner> Make() {
    return New({.runnerPath = runnerPath,
                .scriptsDirPath = scripts,
                .browserService = starter,
                .browserProcess = sup,
                .executor = ex,
                .profileStatus = profileStatus,
                .randomName = randomName,
                .clock = std::make_shared<ManualClock>(Time::FromUnix(1700000000))});
  }
  void Write(const std::string& rel, const std::string& text) {
    // An output stream creates no folders, so for "lib/b.js" the folder "lib" has to be made
    // first.
    std::filesystem::create_directories(std::filesystem::path(scripts + "/" + rel).parent_path());
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // when Write returns.
    std::ofstream(scripts + "/" + rel) << text;
  }
  // Replaces whatever instructions were there. Call it before the run that should obey them, and
  // only after earlier children are done reading.
  void Control(const std::string& text) { std::ofstream(runnerPath + ".control") << text; }
  // A request that is complete apart from its profiles. Tests change single fields afterwards to
  // reach the case they are about.
  context::RunParams Params(std::vector<context::ScriptProfile> profiles) {
    context::RunParams p;
    p.WorkspaceID = "ws-1";
    p.UserID = "user-1";
    p.Script = "a.py";
    p.Profiles = std::move(profiles);
    p.MachineID = "machine-1";
    p.Email = "owner@example.com";
    // An empty Error means permission, so by default a stopped profile may be started.
    p.CanStart = [](const Ctx&, const std::string&) { return Error{}; };
    return p;
  }
  // Waits for the executor to report something other than running. A missing state also ends the
  // wait, because nullopt differs from an optional holding a value; tests that care which end it
  // was check the state afterwards.
  bool Ended(const std::string& id) {
    return Eventually([&] { return ex->ScriptState(id) != std::optional<std::string>(executor::kStateRunning); });
  }
};

TEST_F(RunnerTest, TheChildGetsTheExactCommandInputAndEnvironment) {
  ::setenv("LOGS_SERVICE_API_KEY", "secret-key", 1);
  ::setenv("QVX_LOGSSERVICEAPIKEY", "secret-setting", 1);
  ::setenv("SCRIPT_TEST_KEEP", "kept", 1);
  sup->Add(Meta("p-1", 9222, "verdin", 120), true);
  auto p = Params({{"p-1"}});
  // Given as b, then a, while the expected argument has a before b: the JSON text has to come out
  // with its keys in sorted order.
  p.ScriptParams = {{"b", AnyOf(R"("x")")}, {"a", AnyOf("1")}};

  auto results = runner->RunScript(Background(), p);
  ASSERT_TRUE(results) << results.error().Text();
  ASSERT_EQ(results->size(), 1u);
  EXPECT_FALSE((*results)[0].Err);
  // The files read below are complete only once the child has ended.
  ASSERT_TRUE(Ended("p-1"));
  EXPECT_EQ(ex->ScriptState("p-1"), executor::kStateFinished);

  EXPECT_EQ(Lines(ReadFile(runnerPath + ".args")),
            (std::vector<std::string>{"--script-stdin", "-p", "9222", "-b", "verdin", "-v", "120", "-ip",
                                      R"({"a":1,"b":"x"})"}));
  EXPECT_EQ(ReadFile(runnerPath + ".stdin"), "print('a')\n");
  std::string env = ReadFile(runnerPath + ".env");
  EXPECT_EQ(env.find("LOGS_SERVICE_API_KEY"), std::string::npos);
  EXPECT_EQ(env.find("QVX_"), std::string::npos);
  // Shows that ordinary variables do reach the child. Without it, the two absence checks above
  // would also pass on an empty environment.
  EXPECT_NE(env.find("SCRIPT_TEST_KEEP=kept\n"), std::string::npos);
  ::unsetenv("LOGS_SERVICE_API_KEY");
  ::unsetenv("QVX_LOGSSERVICEAPIKEY");

  // No parameters: "{}".
  ASSERT_TRUE(runner->RunScript(Background(), Params({{"p-1"}})));
  // The second child overwrites the ".args" file of the first, so reading it before this child
  // ends could show the old arguments.
  ASSERT_TRUE(Ended("p-1"));
  EXPECT_EQ(Lines(ReadFile(runnerPath + ".args")).back(), "{}");
  auto st = profileStatus->GetStatus("p-1");
  EXPECT_EQ(st.Status, status::StatusBrowserRunning);
  ASSERT_TRUE(st.ScriptData);
  EXPECT_EQ(st.ScriptData->Path, scripts + "/a.py");
  EXPECT_EQ(st.Port, 9222);
  EXPECT_EQ(st.LastLaunchedBy, "owner@example.com");
}

// p-slow is listed first but must come second in the results. This also needs the profiles to be
// handled side by side: one after the other, p-slow's start would be waiting for a child that had
// not been launched.
TEST_F(RunnerTest, ResultsComeInCompletionOrder) {
  sup->Add(Meta("p-slow"), false);
  sup->Add(Meta("p-fast"), true);
  // The stopped profile's start waits until the running one's child ran.
  starter->onStart = [&](const std::string&) {
    Eventually([&] { return std::filesystem::exists(runnerPath + ".args"); });
  };
  auto results = runner->RunScript(Background(), Params({{"p-slow"}, {"p-fast"}}));
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].ProfileID, "p-fast");
  EXPECT_EQ((*results)[1].ProfileID, "p-slow");
}

// One run with five profiles covers five outcomes: already running, started, refused by the check,
// refused by the browser service, and unknown to the supervisor. No failure may spill over to
// another profile.
TEST_F(RunnerTest, StoppedProfilesAreStartedWithCloseOnExitAfterTheirCheck) {
  sup->Add(Meta("p-run"), true);
  sup->Add(Meta("p-stop"), false);
  sup->Add(Meta("p-refused"), false);
  sup->Add(Meta("p-broken"), false);
  starter->refuse = {"p-broken"};
  const Error refusal = NewError("no profile_start right");
  auto p = Params({{"p-run"}, {"p-stop", true}, {"p-refused"}, {"p-broken"}, {"p-unknown"}});
  std::vector<std::string> checked;
  // Profiles are handled concurrently, so the check may be entered by several tasks at once while
  // it appends to the shared list.
  std::mutex mu;
  p.CanStart = [&](const Ctx&, const std::string& id) -> Error {
    std::lock_guard lock(mu);
    checked.push_back(id);
    return id == "p-refused" ? refusal : Error{};
  };
  auto results = runner->RunScript(Background(), p);
  ASSERT_TRUE(results);
  // Keyed by id because results arrive in completion order, which differs from run to run.
  std::map<std::string, std::string> errs;
  for (const auto& r : *results) errs[r.ProfileID] = ErrText(r.Err);
  EXPECT_EQ(errs, (std::map<std::string, std::string>{
                      {"p-run", ""},
                      {"p-stop", ""},
                      {"p-refused", "no profile_start right"},
                      {"p-broken", "failed to start browser profile p-broken: fake: start refused"},
                      {"p-unknown", "failed to get profile meta for profile p-unknown: profile p-unknown is unknown"},
                  }));
  // p-unknown is among the four: the supervisor does not report it as running, so it is checked
  // too, although its meta lookup fails.
  EXPECT_EQ(checked.size(), 4u);  // every stopped profile, the running one not
}

TEST_F(RunnerTest, StartedProfileGetsTheStartRequestAndTheCloseFlag) {
  sup->Add(Meta("p-run"), true);
  sup->Add(Meta("p-stop"), false);
  auto results = runner->RunScript(Background(), Params({{"p-run"}, {"p-stop", true}}));
  ASSERT_TRUE(results);
  auto starts = starter->Starts();
  // p-run is already running, so only p-stop may reach the browser service.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].ProfileID, "p-stop");
  EXPECT_EQ(starts[0].UserID, "user-1");
  EXPECT_EQ(starts[0].WorkspaceID, "ws-1");
  EXPECT_EQ(starts[0].LastLaunchedBy, "owner@example.com");
  EXPECT_EQ(starts[0].LastLaunchedOn, "machine-1");
  // The time comes from the fixed clock handed over in Make().
  EXPECT_EQ(starts[0].LastLaunchedAt, Time::FromUnix(1700000000));
  EXPECT_TRUE(starts[0].Headless);
  EXPECT_EQ(starts[0].FolderID, "");
  // The run started this profile itself, so it is marked for closing. StopScriptsByState sees the
  // same mark on a profile listed by id alone.
  EXPECT_TRUE(ex->ShouldStop("p-stop"));
  EXPECT_FALSE(ex->ShouldStop("p-run"));  // CloseOnExit was false
}

// An absent check counts as a refusal, not as permission: the profile gets an error and the
// browser service receives no start request.
TEST_F(RunnerTest, WithoutAStartCheckAStoppedProfileIsNotStarted) {
  sup->Add(Meta("p-stop"), false);
  auto p = Params({{"p-stop"}});
  p.CanStart = nullptr;
  auto results = runner->RunScript(Background(), p);
  ASSERT_TRUE(results);
  EXPECT_TRUE((*results)[0].Err);
  EXPECT_TRUE(starter->Starts().empty());
}

TEST_F(RunnerTest, MissingMetaFailsOnlyThatProfile) {
  sup->Add(Meta("p-1"), true);
  // Marked as running without being added, so no start is needed and the meta lookup is the step
  // that fails.
  sup->SetRunning("p-ghost");
  auto results = runner->RunScript(Background(), Params({{"p-ghost"}, {"p-1"}}));
  ASSERT_TRUE(results);
  for (const auto& r : *results) {
    EXPECT_EQ(ErrText(r.Err), r.ProfileID == "p-ghost"
                                  ? "failed to get profile meta for profile p-ghost: profile p-ghost is unknown"
                                  : "");
  }
}

// Each row breaks one precondition and expects the exact error text. The profile p-1 is known and
// running, so nothing but the path checks can stop a row.
TEST_F(RunnerTest, ChecksFailBeforeAnythingRuns) {
  std::filesystem::create_directory(dir.Join("outside"));
  // The target really exists, so the rows that point outside fail for leaving the folder and not
  // for a missing file.
  std::ofstream(dir.Join("outside/x.py")) << "x";
  std::filesystem::create_symlink(dir.Join("outside/x.py"), scripts + "/out.py");
  std::filesystem::create_directory(scripts + "/lib");
  struct Row {
    std::string name;
    std::string runner;
    std::string scriptsDir;
    std::string script;
    std::string error;
  };
  // The loop overwrites the scripts member, so the rows are built from a copy of the original
  // path.
  const std::string s = scripts;
  const Row rows[] = {
      {"missing runner", dir.Join("nope"), s, "a.py",
       "failed to locate runner executable '" + dir.Join("nope") + "': stat " + dir.Join("nope") +
           ": no such file or directory"},
      {"missing scripts folder", runnerPath, dir.Join("none"), "a.py",
       "failed to locate scripts directory '" + dir.Join("none") + "': stat " + dir.Join("none") +
           ": no such file or directory"},
      {"missing script", runnerPath, s, "b.py",
       "failed to locate script '" + s + "/b.py': stat " + s + "/b.py: no such file or directory"},
      {"a parent step", runnerPath, s, "../outside/x.py",
       "failed to locate script '" + s + "/../outside/x.py': path leaves the scripts folder"},
      {"an absolute path", runnerPath, s, dir.Join("outside/x.py"),
       "failed to locate script '" + s + "/" + dir.Join("outside/x.py") + "': path leaves the scripts folder"},
      {"a link out of the folder", runnerPath, s, "out.py",
       "failed to locate script '" + s + "/out.py': path leaves the scripts folder"},
      {"a folder is no script", runnerPath, s, "lib", "read " + s + "/lib: not a regular file"},
  };
  sup->Add(Meta("p-1"), true);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Make() reads these two members, so both must be set before it is called for the row.
    runnerPath = row.runner;
    scripts = row.scriptsDir;
    auto r = Make();
    int cleanups = 0;
    auto p = Params({{"p-1"}});
    p.Script = row.script;
    auto got = r->RunScript(Background(), p, {[&] {
                              ++cleanups;
                              return Error{};
                            }});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), row.error);
    // Cleanups belong to the step after the script text has been read. A run that fails earlier
    // must leave them uncalled, or the caller would lose a file that never ran.
    EXPECT_EQ(cleanups, 0);
  }
  // No row got as far as handing a script to the executor.
  EXPECT_EQ(ex->ScriptState("p-1"), std::nullopt);
}

// With no profiles at all the run still reads the script, calls the cleanups and succeeds with an
// empty list.
TEST_F(RunnerTest, CleanupsRunOnceTheTextIsReadAndAFailureIsOnlyLogged) {
  // The captured log is shared, so text from earlier work is dropped before the search below.
  AppLog().Clear();
  std::vector<int> calls;
  auto results = runner->RunScript(Background(), Params({}),
                                   {[&] {
                                      calls.push_back(1);
                                      return NewError("gone already");
                                    },
                                    [&] {
                                      calls.push_back(2);
                                      return Error{};
                                    }});
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->empty());
  // Both ran, in the order given: the error of the first does not hold back the second.
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  EXPECT_NE(AppLog().Text().find("failed to remove file '" + scripts + "/a.py': gone already"), std::string::npos);
}

// Paths are relative to the scripts folder and include files in subfolders. An empty folder gives
// an empty list, while a missing one is an error.
TEST_F(RunnerTest, GetScriptsWalksInLexicalOrder) {
  Write("lib/b.js", "b");
  auto got = runner->GetScripts();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::string>{"a.py", "lib/b.js"}));

  std::filesystem::remove_all(scripts);
  std::filesystem::create_directory(scripts);
  got = runner->GetScripts();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());

  std::filesystem::remove_all(scripts);
  got = runner->GetScripts();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "failed to walk through scripts directory at " + scripts + ", error: open " + scripts +
                                    ": no such file or directory");
}

TEST_F(RunnerTest, TempScriptsNeverReplaceAFileAndAreCreatedPrivate) {
  const std::string taken(32, 'a');
  const std::string free(32, 'b');
  // The first call meets the taken name, draws again and succeeds with the second value; the third
  // is a spare.
  std::vector<std::string> draws = {taken, free, free};
  randomName = [&]() -> Result<std::string> {
    // front() on an empty vector is undefined, so the list must hold at least as many draws as the
    // runner makes attempts.
    std::string d = draws.front();
    draws.erase(draws.begin());
    return d;
  };
  // The runner from SetUp was built without these draws, so a new one is needed.
  auto r = Make();
  std::ofstream(scripts + "/" + taken + "_y.py") << "mine";

  auto path = r->CreateTempScriptFile("x/y.py", "print(1)");
  ASSERT_TRUE(path) << path.error().Text();
  // Only the last part of "x/y.py" goes into the name; the folder "x" is dropped.
  EXPECT_EQ(*path, scripts + "/" + free + "_y.py");
  EXPECT_EQ(ReadFile(*path), "print(1)");
  EXPECT_EQ(ReadFile(scripts + "/" + taken + "_y.py"), "mine");
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  // Owner read and write only, with no bits for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same draw again: the file is there now, and the error says so.
  draws = std::vector<std::string>(8, free);
  auto again = r->CreateTempScriptFile("y.py", "z");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Text().starts_with("failed to write temporary script file: ")) << again.error().Text();
  EXPECT_EQ(ReadFile(*path), "print(1)");
}

TEST_F(RunnerTest, TempScriptNamesDrawRandomHex) {
  // Without a name the base falls back to "script.py".
  auto path = runner->CreateTempScriptFile(std::nullopt, "x");
  ASSERT_TRUE(path);
  EXPECT_TRUE(TempName(*path, scripts, "script.py")) << *path;
  auto named = runner->CreateTempScriptFile("dir/sub/job.js", "x");
  ASSERT_TRUE(named);
  EXPECT_TRUE(TempName(*named, scripts, "job.js")) << *named;

  // With the folder gone the file cannot be opened, and the error must name that step.
  std::filesystem::remove_all(scripts);
  auto failed = runner->CreateTempScriptFile("a.py", "x");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Text().starts_with("failed to write temporary script file: open "))
      << failed.error().Text();
}

// Brings each profile into a different state, then stops all of them in one call, together with an
// id that never ran anything.
TEST_F(RunnerTest, StopScriptsByState) {
  sup->Add(Meta("p-done"), true);
  sup->Add(Meta("p-fail"), true);
  sup->Add(Meta("p-run"), true);
  sup->Add(Meta("p-close"), false);  // started by the run: close-on-exit
  Control("exit 0\n");
  ASSERT_TRUE(runner->RunScript(Background(), Params({{"p-done"}})));
  // Wait here before the control file is rewritten, so that this child cannot pick up the
  // instructions meant for the next one.
  ASSERT_TRUE(Ended("p-done"));
  Control("exit 1\n");
  ASSERT_TRUE(runner->RunScript(Background(), Params({{"p-fail"}})));
  ASSERT_TRUE(Ended("p-fail"));
  Control("ready\nwait\n");
  for (const char* id : {"p-run", "p-close"}) {
    // Removes the marker left by the previous child; otherwise the wait below would end at once
    // for p-close. On the first pass there is nothing to remove, which is no error.
    std::filesystem::remove(runnerPath + ".ready");
    ASSERT_TRUE(runner->RunScript(Background(), Params({{id}})));
    // The marker shows that the child is up and waiting, so the stop below meets a script that is
    // really running.
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(runnerPath + ".ready"); }));
  }

  auto got = runner->StopScripts(Background(), {"p-none", "p-done", "p-fail", "p-run", "p-close"});
  std::vector<std::pair<std::string, std::string>> flat;
  for (const auto& s : got) flat.emplace_back(s.ProfileID, s.Message);
  // Answers follow the order of the ids asked for. An empty message means success, which includes
  // a script that had already finished.
  EXPECT_EQ(flat, (std::vector<std::pair<std::string, std::string>>{
                      {"p-none", "profile p-none has no running scripts"},
                      {"p-done", ""},
                      {"p-fail", "profile p-fail has failed script"},
                      {"p-run", ""},
                      {"p-close", ""},
                  }));
  EXPECT_EQ(sup->Stops(), std::vector<std::string>{"p-close"});  // only the close-on-exit profile
  EXPECT_EQ(ex->ScriptState("p-done"), executor::kStateFinished);
  EXPECT_EQ(ex->ScriptState("p-fail"), executor::kStateFailed);
  // A stopped script loses its state entirely, while finished and failed ones keep theirs.
  EXPECT_EQ(ex->ScriptState("p-run"), std::nullopt);
  EXPECT_EQ(ex->ScriptState("p-close"), std::nullopt);
}

TEST_F(RunnerTest, AFailedProfileStopLeavesTheScriptRunning) {
  sup->Add(Meta("p-close"), false);
  Control("ready\nwait\n");
  ASSERT_TRUE(runner->RunScript(Background(), Params({{"p-close"}})));
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(runnerPath + ".ready"); }));
  // Set once the script is running, so the refusal hits only the stop requested next.
  sup->stopErr = ErrFakeStop;
  auto got = runner->StopScripts(Background(), {"p-close"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Message, "failed to stop profile p-close: fake: stop refused");
  // The script must survive when its profile cannot be stopped, so the state stays as it was and
  // not half torn down.
  EXPECT_EQ(ex->ScriptState("p-close"), executor::kStateRunning);
}

}  // namespace
}  // namespace tessaro::launcher::scriptrunner
