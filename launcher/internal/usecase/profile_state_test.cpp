#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json/record.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/usecase/test_support.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace tessaro::launcher::usecase {
namespace {

using testing::Fakes;
using testing::StatusText;

constexpr std::string_view kAuthorization = "Bearer caller-token";
const std::string kAuthenticate = "Authenticate " + std::string(kAuthorization);

process::ProfileMeta Meta(std::string id, bool quick) {
  process::ProfileMeta m;
  m.UserID = "user-1";
  m.ProfileID = id;
  m.Name = "name of " + id;
  m.FolderID = quick ? "quickprofiles" : "folder-1";
  m.WorkspaceID = "ws-1";
  m.BrowserType = "tarsier";
  m.IsQuick = quick;
  m.LastLaunchedAt = Time::FromUnix(1600000000);
  m.LastLaunchedBy = "meta@example.com";
  m.LastLaunchedOn = "meta-machine";
  m.MajorVersion = 131;
  m.MinorVersion = 4;
  return m;
}

// Script state words as the script executor tells them.
class Scripts final : public status::ScriptExecutor {
 public:
  void Set(const std::string& id, std::string word) {
    std::lock_guard lock(mu_);
    words_[id] = std::move(word);
  }
  std::optional<std::string> ScriptState(const std::string& id) override {
    std::lock_guard lock(mu_);
    auto it = words_.find(id);
    if (it == words_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> words_;
};

// The registry holds a running cloud profile, a running quick profile, a
// quick profile still loading its data and a key the supervisor does not
// know.
struct StateTest : ::testing::Test {
  Fakes fakes;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Time::FromUnixMilli(1700000000123));
  std::shared_ptr<Scripts> scripts = std::make_shared<Scripts>();
  std::shared_ptr<status::ProfileStatus> registry = status::NewProfileStatus(scripts, clock);
  const status::AdditionalStatusData launched{"state@example.com", "state-machine", Time::FromUnix(1650000000), 9222};

  void SetUp() override {
    tessaro::testing::AppLog().Clear();
    for (const char* id : {"cloud-1", "quick-1", "lost-1"}) {
      registry->OnStartBrowser(id, launched);
      registry->OnBrowserRunning(id, "9222", launched);
    }
    registry->OnDownloadBrowserProfileData("quick-2", 0.5);
    fakes.browser->metas = {
        {"cloud-1", Meta("cloud-1", false)}, {"quick-1", Meta("quick-1", true)}, {"quick-2", Meta("quick-2", true)}};
    fakes.browser->counter.Cloud = 1;
    fakes.browser->counter.Quick = 1;
    fakes.browser->gates = std::map<std::string, bool>{{"browsers:quick", true}};
  }

  std::shared_ptr<LauncherService> Service() {
    Fields f = fakes.MakeFields();
    f.profileStatus = registry;
    return NewFromFields(std::move(f));
  }

  static size_t LoggedLines(std::string_view text) {
    auto lines = tessaro::testing::AppLog().Lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

TEST_F(StateTest, OneProfileJoinsStateAndRecord) {
  auto r = Service()->GetBrowserProfileState(Background(), kAuthorization, "cloud-1");
  EXPECT_EQ(json::Marshal(r).value_or(""),
            R"({"data":{"browser_type":"tarsier","core_version":131,"folder_id":"folder-1",)"
            R"("in_use_by":"state@example.com","is_quick":false,"last_launched_at":"2020-09-13T12:26:40Z",)"
            R"("last_launched_by":"meta@example.com","last_launched_on":"state-machine","message":"9222",)"
            R"("name":"name of cloud-1","port":9222,"profile_id":"cloud-1","status":"browser_running",)"
            R"("timestamp":1700000000123,"workspace_id":"ws-1"},)"
            R"("status":{"error_code":"","http_code":200,"message":""}})");
}

// Unknown to the supervisor: the bare state, still 200, and one error line.
TEST_F(StateTest, OneUnknownProfileIsTheBareState) {
  auto r = Service()->GetBrowserProfileState(Background(), kAuthorization, "never-started");
  EXPECT_EQ(json::Marshal(r).value_or(""),
            R"({"data":{"browser_type":"","core_version":0,"folder_id":"","in_use_by":"","is_quick":false,)"
            R"("last_launched_by":"","last_launched_on":"","message":"","name":"","profile_id":"",)"
            R"("status":"stopped","timestamp":1700000000123,"workspace_id":""},)"
            R"("status":{"error_code":"","http_code":200,"message":""}})");
  EXPECT_EQ(LoggedLines("GetProfileMeta on GetBrowserProfileState error profile never-started not found"), 1u);

  // Known to the supervisor but without a record of its own: state fields
  // that need the record stay empty.
  auto lost = Service()->GetBrowserProfileState(Background(), kAuthorization, "lost-1");
  ASSERT_TRUE(lost.Data);
  EXPECT_EQ(lost.Data->InUseBy, "");
  EXPECT_EQ(lost.Data->Status, "browser_running");
}

TEST_F(StateTest, AllProfilesLeaveOutWhatTheSupervisorDoesNotKnow) {
  auto r = Service()->GetBrowserProfileStates(Background(), kAuthorization);
  ASSERT_TRUE(r.Data);
  EXPECT_EQ(r.Status.HttpCode, 200);
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.Data->States) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"cloud-1", "quick-1", "quick-2"}));
  EXPECT_EQ(LoggedLines("GetProfileMeta on GetBrowserProfileStates error profile lost-1 not found"), 1u);
  EXPECT_EQ(r.Data->ActiveCounter.Cloud, 1);
  EXPECT_EQ(r.Data->ActiveCounter.Quick, 1);

  // The list takes the launch fields from the state, the folder only for
  // a profile that is not quick.
  const auto& cloud = r.Data->States.at("cloud-1");
  EXPECT_EQ(cloud.LastLaunchedBy, "state@example.com");
  EXPECT_EQ(cloud.LastLaunchedAt, Time::FromUnix(1650000000));
  EXPECT_EQ(cloud.FolderId, "folder-1");
  EXPECT_EQ(r.Data->States.at("quick-1").FolderId, "");
  EXPECT_EQ(r.Data->States.at("quick-2").Status, "download_browser_profile_data");
}

TEST_F(StateTest, NoProfilesGiveAnEmptyMap) {
  registry = status::NewProfileStatus(nullptr, clock);
  fakes.browser->counter = {};
  auto r = Service()->GetBrowserProfileStates(Background(), kAuthorization);
  EXPECT_EQ(json::Marshal(r).value_or(""), R"({"data":{"active_counter":{"cloud":0,"local":0,"quick":0},"states":{}},)"
                                           R"("status":{"error_code":"","http_code":200,"message":""}})");
}

TEST_F(StateTest, QuickListKeepsRunningQuickProfilesOnly) {
  auto r = Service()->GetQuickBrowserProfileStates(Background(), kAuthorization);
  ASSERT_TRUE(r.Data);
  EXPECT_EQ(r.Data->ActiveCounter, 1);
  ASSERT_EQ(r.Data->States.size(), 1u);
  const auto& q = r.Data->States.at("quick-1");
  EXPECT_EQ(q.ProfileId, "quick-1");
  EXPECT_TRUE(q.IsQuick);
  EXPECT_EQ(q.CoreVersion, 131);
  EXPECT_EQ(q.InUseBy, "");
  EXPECT_EQ(q.LastLaunchedBy, "");
  EXPECT_FALSE(q.LastLaunchedAt);
  EXPECT_EQ(q.FolderId, "");
  EXPECT_EQ(LoggedLines("GetProfileMeta on GetQuickBrowserProfileStates error profile lost-1 not found"), 1u);
}

// A list answered again while nothing it shows has changed is the same
// data, made without asking the supervisor; a change of any of its sources
// between two calls shows in the second answer, exactly as a list made
// afresh shows it.
TEST_F(StateTest, ListsAnswerWhatChangedSinceTheLastCall) {
  struct Case {
    std::string name;
    std::function<void()> change;
  };
  std::vector<Case> cases = {{"nothing", [] {}},
                             {"a transition", [&] { registry->OnStopBrowser("quick-1", launched); }},
                             {"a supervisor record",
                              [&] {
                                auto& m = fakes.browser->metas.at("quick-1");
                                m.IsQuick = false;
                                m.FolderID = "ws-1";
                                ++*fakes.browser->metaGeneration;
                              }},
                             {"a script's word", [&] { scripts->Set("quick-1", "finished"); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes = Fakes{};
    scripts = std::make_shared<Scripts>();
    registry = status::NewProfileStatus(scripts, clock);
    SetUp();
    registry->OnStartScript("quick-1", "/scripts/a.js", 9333, launched);
    scripts->Set("quick-1", "running");
    fakes.browser->metaGeneration = 1;
    auto svc = Service();
    auto lists = [&](LauncherService& from) {
      return *json::Marshal(from.GetBrowserProfileStates(Background(), kAuthorization)) + "\n" +
             *json::Marshal(from.GetQuickBrowserProfileStates(Background(), kAuthorization));
    };
    const std::string first = lists(*svc);
    c.change();
    const size_t before = fakes.log->Calls().size();
    const std::string second = lists(*svc);
    const auto calls = fakes.log->Calls();
    const bool askedAgain = std::any_of(calls.begin() + before, calls.end(),
                                        [](const std::string& call) { return call.starts_with("GetProfileMeta"); });

    auto generation = fakes.browser->metaGeneration;
    fakes.browser->metaGeneration = std::nullopt;  // a service that keeps nothing
    EXPECT_EQ(second, lists(*Service()));
    fakes.browser->metaGeneration = generation;
    EXPECT_EQ(second != first, c.name != "nothing");
    EXPECT_EQ(askedAgain, c.name != "nothing");
    EXPECT_EQ(LoggedLines("GetProfileMeta on GetBrowserProfileStates error profile lost-1 not found"), 3u)
        << "logged with every answer";
    EXPECT_EQ(LoggedLines("GetProfileMeta on GetQuickBrowserProfileStates error profile lost-1 not found"), 3u);
  }
}

TEST_F(StateTest, QuickListNeedsTheGate) {
  struct Case {
    Result<std::map<std::string, bool>> gates;
    std::string code;
    int http;
    std::string message;
  };
  const Error down = NewServiceError(503, "EXT_CONN_ERROR", "gates down");
  for (const Case& c :
       {Case{std::map<std::string, bool>{{"browsers:quick", false}}, "RESTRICTED_BY_PLAN", 403,
             "Feature not available on your plan"},
        Case{std::map<std::string, bool>{}, "RESTRICTED_BY_PLAN", 403, "Feature not available on your plan"},
        Case{Fail(down), "EXT_CONN_ERROR", 503, "gates down"}}) {
    fakes.browser->gates = c.gates;
    auto r = Service()->GetQuickBrowserProfileStates(Background(), kAuthorization);
    EXPECT_FALSE(r.Data);
    EXPECT_EQ(r.Status.ErrorCode, c.code);
    EXPECT_EQ(r.Status.HttpCode, c.http);
    EXPECT_EQ(r.Status.Message, c.message);
  }
  EXPECT_EQ(LoggedLines("feature gate browsers:quick workspace ws-1: " + down.Text()), 1u);
}

// A failed caller check answers the caller mapping without data, and
// nothing else is asked.
TEST_F(StateTest, QueriesRefuseAnUnknownCaller) {
  fakes.auth->identity = Fail(ErrTokenExpired);
  auto svc = Service();
  std::vector<ResponseStatus> got = {
      svc->GetBrowserProfileState(Background(), kAuthorization, "cloud-1").Status,
      svc->GetBrowserProfileStates(Background(), kAuthorization).Status,
      svc->GetQuickBrowserProfileStates(Background(), kAuthorization).Status,
      svc->BrowserProfileInfo(Background(), kAuthorization, "cloud-1").Status,
  };
  for (const auto& s : got)
    EXPECT_EQ(StatusText(s), StatusText(ResponseStatus{"EXPIRED_JWT_TOKEN", 401, "Authorization error"}));
  EXPECT_EQ(fakes.log->Calls(), std::vector<std::string>(4, kAuthenticate));
}

TEST_F(StateTest, VersionNeedsNoCaller) {
  fakes.auth->identity = Fail(ErrTokenExpired);
  auto r = Service()->GetVersion();
  EXPECT_EQ(json::Marshal(r).value_or(""),
            R"({"data":{"env":"prod","version":"1.2.3"},"status":{"error_code":"","http_code":200,"message":""}})");
  EXPECT_TRUE(fakes.log->Calls().empty());
}

TEST_F(StateTest, WindowMode) {
  auto svc = Service();
  auto ok = svc->ChangeProfileWindowMode(Background(), "maximized", "cloud-1");
  EXPECT_EQ(StatusText(ok.Status), StatusText(ResponseStatus{"", 200, "Window mode changed successfully"}));

  fakes.browser->windowErr = ErrProfileNotRunning;
  auto refused = svc->ChangeProfileWindowMode(Background(), "restore", "cloud-1");
  EXPECT_EQ(StatusText(refused.Status), StatusText(ToStatus(HandleError(ErrProfileNotRunning))));
  EXPECT_EQ(LoggedLines("change window mode error for profileID cloud-1: " + ErrProfileNotRunning.Text()), 1u);
  EXPECT_EQ(fakes.log->Calls(),
            (std::vector<std::string>{"ActivateWindowMode cloud-1 maximized", "ActivateWindowMode cloud-1 restore"}));
}

struct InfoTest : StateTest {
  tessaro::testing::TempDir dir;
  std::shared_ptr<local::ProfileLocalStorage> storage = local::NewProfileLocalStorage(dir.Path());

  std::shared_ptr<LauncherService> InfoService() {
    Fields f = fakes.MakeFields();
    f.profileStatus = registry;
    f.localStorage = std::make_shared<testing::LoggedLocalStorage>(fakes.log, storage);
    return NewFromFields(std::move(f));
  }
};

constexpr std::string_view kUser = "6f1c2d3e-4b5a-4c6d-8e7f-0a1b2c3d4e5f";
constexpr std::string_view kWorkspace = "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";
constexpr std::string_view kProfile = "11111111-2222-4333-8444-555555555555";

TEST_F(InfoTest, AnswersTheFolderOfAKnownProfile) {
  fakes.auth->identity = auth::Identity{std::string(kUser), std::string(kWorkspace)};
  auto made = storage->Create(kUser, kWorkspace, kProfile);
  ASSERT_TRUE(made) << made.error().Text();
  auto r = InfoService()->BrowserProfileInfo(Background(), kAuthorization, kProfile);
  ASSERT_TRUE(r.Data);
  EXPECT_EQ(r.Data->Path, made->path);
  EXPECT_EQ(json::Marshal(r).value_or(""),
            R"({"data":{"path":")" + made->path + R"("},"status":{"error_code":"","http_code":200,"message":""}})");
}

// Bad ids answer 400 with an empty message before any folder is asked; a
// profile without a folder answers the same after asking.
TEST_F(InfoTest, RefusesBadIdsBeforeAnyFolder) {
  struct Case {
    std::string user, workspace, profile;
    bool asked;
  };
  const std::string u(kUser), w(kWorkspace), p(kProfile);
  for (const Case& c : {Case{u, w, "../x", false}, Case{u, w, "", false}, Case{"", w, p, false}, Case{u, "", p, false},
                        Case{u, w, "11111111-2222-4333-8444-55555555555A", false}, Case{u, w, p, true}}) {
    fakes = Fakes{};
    fakes.auth->identity = auth::Identity{c.user, c.workspace};
    auto r = InfoService()->BrowserProfileInfo(Background(), kAuthorization, c.profile);
    EXPECT_EQ(json::Marshal(r).value_or(""),
              R"({"status":{"error_code":"BAD_REQUEST_VALUES","http_code":400,"message":""}})")
        << c.profile;
    std::vector<std::string> want{kAuthenticate};
    if (c.asked) want.push_back("LocalStorage.Get " + c.profile);
    EXPECT_EQ(fakes.log->Calls(), want) << c.profile;
  }
}

}  // namespace
}  // namespace tessaro::launcher::usecase
