/*
 * Tests running, listing and stopping scripts through the service, with the real runner and
 * executor underneath. ScriptsEnv holds the folder, the fakes and the executor, and its Service()
 * builds a new service from their current state on each call. A test therefore changes files,
 * paths or fakes first and then calls. The executor is shared by the services of one environment,
 * so a script started through one can be stopped through another. Outcomes are read from the
 * reply, the files on disk, the executor's script state and the events the fake cloud received.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/json/record.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/cfg/app_name.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/scriptrunner/scriptrunner.h"
#include "launcher/internal/scriptrunner/test_support.h"
#include "launcher/internal/usecase/events_test_support.h"
#include "launcher/internal/usecase/test_support.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"
#include "utils/workspace_log.h"

namespace tessaro::launcher::usecase {
namespace {

namespace sr = scriptrunner::testing;
using tessaro::testing::Eventually;
using tessaro::testing::FakeCloud;
using tessaro::testing::ReadFile;
using testing::Fakes;
using testing::StatusText;

constexpr std::string_view kAuthorization = "Bearer caller-token";
constexpr std::string_view kLogsKey = "logs-key-7";
// The parse result is dereferenced unchecked, so the text has to stay a well-formed UUID.
const json::Uuid kObjectID = *json::Uuid::Parse("6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b");

// Leaves the headless flag unset, so the service's own rule decides it.
launcherapi::ScriptProfile Profile(std::string id) { return {std::nullopt, std::move(id)}; }

// The service over the real runner and executor, a fake supervisor and the
// fake script-runner program; events go to the fake cloud.
struct ScriptsEnv {
  FakeCloud cloud;
  Fakes fakes;
  // Must stay above scripts and runnerPath, whose initialisers call dir.Join; members are
  // initialised in the order of declaration.
  tessaro::testing::TempDir dir;
  std::string scripts = dir.Join("scripts");
  std::string runnerPath = dir.Join("runner");
  std::shared_ptr<sr::FakeSupervisor> sup = std::make_shared<sr::FakeSupervisor>();
  // Shares the supervisor above, so sup has to be declared first.
  std::shared_ptr<sr::FakeStarter> starter = std::make_shared<sr::FakeStarter>(sup);
  std::shared_ptr<executor::Executor> ex = executor::New();
  // What opening the object answers. Tests overwrite it to make the open fail; the content differs
  // from that of both files on disk, which shows which script really ran.
  launcherapi::OpenObjectResponse opened{launcherapi::OpenObject{"print('obj')\n", "job.py", 13}, Success()};

  ScriptsEnv() {
    cloud.On("POST", "/events/create").Reply(tessaro::testing::Status(201));
    // Creates the scripts folder along with lib. The two files named a.py at different depths make
    // the relative path matter.
    std::filesystem::create_directories(scripts + "/lib");
    std::ofstream(scripts + "/a.py") << "print('a')\n";
    std::ofstream(scripts + "/lib/a.py") << "print('lib')\n";
    sr::CopyFakeRunner(runnerPath);
    // The flag says whether the profile is already running: p-ok needs no start, while the tests
    // add stopped profiles with false.
    sup->Add(sr::Meta("p-ok"), true);
  }
  // Shuts the executor down in the destructor's body, before the members go, so the temporary
  // folder and the fakes still exist while scripts are being ended.
  ~ScriptsEnv() { ex->Shutdown(); }

  std::shared_ptr<LauncherService> Service() {
    Fields f = fakes.MakeFields();
    f.scriptRunner = scriptrunner::New({.runnerPath = runnerPath,
                                        .scriptsDirPath = scripts,
                                        .browserService = starter,
                                        .browserProcess = sup,
                                        .executor = ex,
                                        .profileStatus = status::NewProfileStatus(ex)});
    // Only the environment "local" leads to the fake cloud; for any other name the base address is
    // empty.
    f.logsURLOf = [url = cloud.URL()](std::string_view env) { return env == "local" ? url : ""; };
    // Captures this and reads opened at the time of the call, so a change made after Service()
    // still counts, and the environment must outlive the service.
    f.openObject = [this](const Ctx&, std::string_view, std::optional<bool>, const json::Uuid&) { return opened; };
    return NewFromFields(std::move(f));
  }

  // The object and the file can both be given, which lets a test check which one wins.
  launcherapi::ScriptRunnerResponse RunScripts(bool withObject, std::string_view file,
                                               std::vector<launcherapi::ScriptProfile> profiles,
                                               std::optional<std::vector<launcherapi::ScriptParameter>> params = {}) {
    return Service()->RunScripts(Background(), kAuthorization, "user-1", "ws-1", std::nullopt,
                                 withObject ? std::optional(kObjectID) : std::nullopt, profiles, file, params,
                                 kLogsKey);
  }

  std::vector<utils::WorkspaceLogMessage> Events() { return testing::ReceivedEvents(cloud, kLogsKey); }
  bool Ended(const std::string& id) {
    // A profile with no script state at all also differs from "running" and passes at once, so
    // this says something only after a run was accepted.
    return Eventually([&] { return ex->ScriptState(id) != std::optional<std::string>("running"); });
  }
};

struct ScriptsTest : ::testing::Test, ScriptsEnv {
  // The cloud has to be up before the first Service() call, which reads its URL.
  void SetUp() override { ASSERT_TRUE(cloud.Start()); }
};

TEST_F(ScriptsTest, EarlyAnswersLeaveNoFileBehind) {
  const Error badToken = NewError("bad token");
  // A null setup keeps the default environment. An empty status marks the row whose message
  // contains a generated file name and can be checked only by its beginning.
  struct Row {
    std::string name;
    std::function<void(ScriptsEnv&)> setup;
    bool object;
    std::string file;
    std::vector<launcherapi::ScriptProfile> profiles;
    std::string status;
  };
  // A path that is never created; as the scripts folder it breaks writing and listing, as the
  // runner it breaks the start.
  const std::string missing = dir.Join("missing");
  // Each row is otherwise a valid request, so only the named fault can cause the reply. The rows
  // without profiles and with a failing runner use the object, because there the temporary file
  // has already been written and must be removed again.
  const Row rows[] = {
      {"claims cannot be read",
       [&](ScriptsEnv& t) { t.fakes.jwt->claims = Fail(badToken); },
       true,
       "a.py",
       {Profile("p-ok")},
       "INVALID_JWT_TOKEN 401 invalid token: error getting metadata from token: bad token"},
      {"neither object nor file",
       nullptr,
       false,
       "",
       {Profile("p-ok")},
       "BAD_REQUEST_BODY 400 No script file provided"},
      {"the object cannot be opened",
       [](ScriptsEnv& t) {
         t.opened = {std::nullopt, ResponseStatus{"OBJECT_NOT_FOUND", 404, "no such object"}};
       },
       true,
       "",
       {Profile("p-ok")},
       "OBJECT_NOT_FOUND 404 no such object"},
      {"the temporary file cannot be written",
       [&](ScriptsEnv& t) { t.scripts = missing; },
       true,
       "",
       {Profile("p-ok")},
       ""},
      {"the scripts cannot be listed",
       [&](ScriptsEnv& t) { t.scripts = missing; },
       false,
       "a.py",
       {Profile("p-ok")},
       "INTERNAL_SERVER_ERROR 500 Error getting scripts"},
      {"the match is exact on the relative path",
       [](ScriptsEnv& t) { std::filesystem::remove(t.scripts + "/a.py"); },
       false,
       "a.py",
       {Profile("p-ok")},
       "BAD_REQUEST_BODY 400 Script file a.py not found"},
      {"no profiles", nullptr, true, "", {}, "BAD_REQUEST_BODY 400 No profiles provided"},
      {"the runner fails",
       [&](ScriptsEnv& t) { t.runnerPath = missing; },
       true,
       "",
       {Profile("p-ok")},
       "INTERNAL_SERVER_ERROR 500 Failed to run script: failed to locate runner executable '" + missing + "': stat " +
           missing + ": no such file or directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptsEnv t;  // a fresh one per row
    ASSERT_TRUE(t.cloud.Start());
    if (row.setup) row.setup(t);
    // Taken after the setup, which may itself delete files, and before the run, so that a
    // difference can come only from the run.
    const std::vector<std::string> before = tessaro::testing::FilesBelow(t.scripts);
    auto reply = t.RunScripts(row.object, row.file, row.profiles);
    if (row.status.empty()) {
      EXPECT_EQ(reply.Status.ErrorCode, "BAD_REQUEST_BODY");
      EXPECT_EQ(reply.Status.HttpCode, 500);
      EXPECT_TRUE(reply.Status.Message.starts_with("failed to write temporary script file: open " + missing + "/"))
          << reply.Status.Message;
    } else {
      EXPECT_EQ(StatusText(reply.Status), row.status);
    }
    EXPECT_FALSE(reply.Data);
    EXPECT_EQ(tessaro::testing::FilesBelow(t.scripts), before);
    // None of the rows gets past RunScript, and the events are sent only after it succeeds.
    EXPECT_TRUE(t.Events().empty());
    EXPECT_EQ(t.ex->ScriptState("p-ok"), std::nullopt);
  }
}

TEST_F(ScriptsTest, OneFailingProfileOfTwoAnswers500WithBothResults) {
  // A stopped profile makes the runner ask for a start, which the starter then refuses; p-ok is
  // running and is not affected.
  sup->Add(sr::Meta("p-bad"), false);
  starter->refuse = {"p-bad"};
  auto reply = RunScripts(false, "a.py", {Profile("p-ok"), Profile("p-bad")});
  // The text is code, HTTP status and message joined by spaces, so an empty code and an empty
  // message leave " 500 ".
  EXPECT_EQ(StatusText(reply.Status), " 500 ");
  ASSERT_TRUE(reply.Data);
  std::map<std::string, std::pair<std::string, std::string>> got;
  // Keyed by profile so that the order of the results does not matter. The marker tells an absent
  // message from an empty one.
  for (const auto& r : *reply.Data) got[r.ProfileId] = {r.Status, r.Message.value_or("<absent>")};
  EXPECT_EQ(got, (std::map<std::string, std::pair<std::string, std::string>>{
                     {"p-ok", {"success", "<absent>"}},
                     {"p-bad", {"error", "failed to start browser profile p-bad: fake: start refused"}},
                 }));
  auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Action, "script run");
  EXPECT_EQ(events[1].Action, "script run failed");
  for (const auto& e : events) {
    EXPECT_EQ(e.Operator, "user-1");
    EXPECT_EQ(e.WorkspaceID, "ws-1");
    EXPECT_EQ(e.OperationEntity, "a.py");
    EXPECT_EQ(e.EventType, "scripts");
    EXPECT_EQ(e.IPAddress, "");
  }
  // The stopped profile was checked like a saved start without a profile token.
  auto calls = fakes.log->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "CheckProfilePermission p-bad ws-1 [] profile_start"), calls.end());
}

// The script events name the tenant "qvx" whatever the application is called.
TEST_F(ScriptsTest, TheEventsKeepTheirTenantUnderAnotherApplicationName) {
  cfg::SetAppName("cn");
  auto reply = RunScripts(false, "a.py", {Profile("p-ok")});
  // Set back straight after the run and before the first assertion, since the name is process-wide
  // and a failing ASSERT would leave the test with "cn" still in place for the others.
  cfg::SetAppName(cfg::kDefaultAppName);
  EXPECT_EQ(StatusText(reply.Status), " 200 ");
  ASSERT_TRUE(Ended("p-ok"));
  auto sent = cloud.Requests("POST", "/events/create");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(r.Header("Tenantid"), nullptr) << r.Head();
    EXPECT_EQ(*r.Header("Tenantid"), "qvx");
  }
}

TEST_F(ScriptsTest, AProfileWithoutTheStartRightIsNotStarted) {
  sup->Add(sr::Meta("p-stop"), false);
  // The fake profile manager now refuses the permission check, which the runner makes through
  // CanStart for a stopped profile.
  fakes.pm->permission = ErrRestrictedPermission;
  auto reply = RunScripts(false, "a.py", {Profile("p-stop")});
  EXPECT_EQ(reply.Status.HttpCode, 500);
  ASSERT_TRUE(reply.Data);
  ASSERT_EQ(reply.Data->size(), 1u);
  EXPECT_EQ((*reply.Data)[0].Status, "error");
  // The result alone could also come from a failed start; no recorded start shows that the check
  // came first.
  EXPECT_TRUE(starter->Starts().empty());
}

TEST_F(ScriptsTest, TheObjectBeatsTheFileAndItsTemporaryFileGoes) {
  const std::vector<std::string> before = tessaro::testing::FilesBelow(scripts);
  // The name n comes twice: the later value 2 replaces 1, and the runner receives
  // {"m":true,"n":2}.
  std::vector<launcherapi::ScriptParameter> params = {
      {"n", *json::Any::Parse("1")}, {"m", *json::Any::Parse("true")}, {"n", *json::Any::Parse("2")}};
  auto reply = RunScripts(true, "a.py", {Profile("p-ok")}, params);
  EXPECT_EQ(StatusText(reply.Status), " 200 ");
  ASSERT_TRUE(reply.Data);
  ASSERT_EQ(reply.Data->size(), 1u);
  EXPECT_EQ((*reply.Data)[0].Status, "success");
  // Checked before waiting for the script to end: the temporary file must already be gone when the
  // reply arrives.
  EXPECT_EQ(tessaro::testing::FilesBelow(scripts), before);
  // The fake runner's recorded input and arguments are read only after the script has ended.
  ASSERT_TRUE(Ended("p-ok"));
  EXPECT_EQ(ReadFile(runnerPath + ".stdin"), "print('obj')\n");
  EXPECT_NE(ReadFile(runnerPath + ".args").find("\n-ip\n{\"m\":true,\"n\":2}\n"), std::string::npos)
      << ReadFile(runnerPath + ".args");

  auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Action, "script run");
  EXPECT_EQ(events[1].Action, "script run success");
  const std::string& entity = events[0].OperationEntity;
  // The name is 32 generated characters plus "_job.py" with 7, so 39 in all. The length is
  // asserted first because the next check steps 32 characters into the string.
  ASSERT_EQ(entity.size(), 32 + std::string("_job.py").size()) << entity;
  EXPECT_TRUE(std::all_of(entity.begin(), entity.begin() + 32, [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
  })) << entity;
  EXPECT_EQ(entity.substr(32), "_job.py");
}

TEST_F(ScriptsTest, GetScriptsListsTheFolder) {
  std::filesystem::remove(scripts + "/lib/a.py");
  // A file that is not Python and lies in a subfolder shows that the list is not limited to .py
  // and gives paths relative to the scripts folder.
  std::ofstream(scripts + "/lib/b.js") << "b";
  auto reply = Service()->GetScripts();
  EXPECT_EQ(StatusText(reply.Status), " 200 ");
  ASSERT_TRUE(reply.Data);
  EXPECT_EQ(*reply.Data, (json::List<std::string>{"a.py", "lib/b.js"}));

  std::filesystem::remove_all(scripts);
  std::filesystem::create_directory(scripts);
  reply = Service()->GetScripts();
  ASSERT_TRUE(reply.Data);
  // An empty folder is a success whose data is [] in the JSON, not null; the missing folder below
  // is an error without data.
  EXPECT_EQ(*json::MarshalJSON(reply), R"({"data":[],"status":{"error_code":"","http_code":200,"message":""}})");

  std::filesystem::remove_all(scripts);
  reply = Service()->GetScripts();
  EXPECT_FALSE(reply.Data);
  EXPECT_EQ(reply.Status.HttpCode, 500);
}

TEST_F(ScriptsTest, StopScriptAnswersPerProfile) {
  auto empty = Service()->StopScript(Background(), {});
  EXPECT_EQ(StatusText(empty.Status), "BAD_REQUEST_BODY 400 No profiles provided");
  EXPECT_FALSE(empty.Data);

  // Makes the fake runner report that it is ready and then wait, so the script is still running
  // when the stop comes.
  std::ofstream(runnerPath + ".control") << "ready\nwait\n";
  ASSERT_EQ(RunScripts(false, "a.py", {Profile("p-ok")}).Status.HttpCode, 200);
  // The 200 above does not prove that the program has got this far; without the wait the stop
  // could overtake it.
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(runnerPath + ".ready"); }));

  // p-idle never ran a script. Its error entry must not change the overall 200 or the result for
  // p-ok.
  auto reply = Service()->StopScript(Background(), {"p-ok", "p-idle"});
  EXPECT_EQ(StatusText(reply.Status), " 200 ");
  ASSERT_TRUE(reply.Data);
  EXPECT_EQ(*json::Marshal(*reply.Data),
            R"([{"profile_id":"p-ok","status":"stopped"},)"
            R"({"message":"profile p-idle has no running scripts","profile_id":"p-idle","status":"error"}])");
}

}  // namespace
}  // namespace tessaro::launcher::usecase
