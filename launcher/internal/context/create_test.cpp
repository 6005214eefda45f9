#include "launcher/internal/context/create.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/datadir.h"
#include "launcher/internal/browser/process/browser_process.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/browser/service/profile_management.h"
#include "launcher/internal/browser/service/start_test_support.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/context/env.h"
#include "launcher/internal/context/mobile_runner.h"
#include "launcher/internal/context/script_runner.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/gateway/pm.h"
#include "launcher/internal/gateway/test_support.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/fake_cloud/account.h"
#include "testing/fake_cloud/browser_core.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/ip_lookup.h"
#include "testing/fake_cloud/phone.h"
#include "testing/fake_cloud/profile_data.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/fake_programs.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::launcher::context {
namespace {

struct CreateCase {
  std::string gwEnv;
  std::string backendEnv;
  friend void PrintTo(const CreateCase& c, std::ostream* os) { *os << "{" << c.gwEnv << "}"; }
};

class CreateTest : public ::testing::TestWithParam<CreateCase> {
 protected:
  tessaro::testing::TempDir home;
  tessaro::testing::ScopedEnv homeEnv{"HOME", home.Path()};
};

// Every accessor answers a service, the same one on each call, whatever the
// environment; an unknown one leaves the cloud addresses empty. What is
// shared between the services is shown by its effects below.
TEST_P(CreateTest, BuildsEveryServiceOnceAndInitSucceeds) {
  context::Setup();
  const std::string dataDir = common::GetDataDir();
  cfg::LauncherConfig config;
  config.GwEnv = GetParam().gwEnv;
  config.ExportDirectory = home.Join("exports");
  auto ctx = Create("3.2.1", dataDir, config);
  ASSERT_NE(ctx, nullptr);

  EXPECT_EQ(ctx->BackendEnv(), GetParam().backendEnv);
  EXPECT_EQ(ctx->GWEnv(), GetParam().gwEnv);
  EXPECT_EQ(ctx->Version(), "3.2.1");
  EXPECT_EQ(ctx->ExportDir(), home.Join("exports"));

  auto same = [](const auto& a, const auto& b) { return a != nullptr && a == b; };
  EXPECT_TRUE(same(ctx->BrowserCores(), ctx->BrowserCores()));
  EXPECT_TRUE(same(ctx->BrowserProcess(), ctx->BrowserProcess()));
  EXPECT_TRUE(same(ctx->BrowserService(), ctx->BrowserService()));
  EXPECT_TRUE(same(ctx->CookiesService(), ctx->CookiesService()));
  EXPECT_TRUE(same(ctx->ExportService(), ctx->ExportService()));
  EXPECT_TRUE(same(ctx->ExportStatus(), ctx->ExportStatus()));
  EXPECT_TRUE(same(ctx->GatewayClient(), ctx->GatewayClient()));
  EXPECT_TRUE(same(ctx->ImportService(), ctx->ImportService()));
  EXPECT_TRUE(same(ctx->ImportStatus(), ctx->ImportStatus()));
  EXPECT_TRUE(same(ctx->JwtToken(), ctx->JwtToken()));
  EXPECT_TRUE(same(ctx->LocalDataCleaner(), ctx->LocalDataCleaner()));
  EXPECT_TRUE(same(ctx->LogCloudStorage(), ctx->LogCloudStorage()));
  EXPECT_TRUE(same(ctx->MobileRunner(), ctx->MobileRunner()));
  EXPECT_TRUE(same(ctx->ObjectStorage(), ctx->ObjectStorage()));
  EXPECT_TRUE(same(ctx->PMClient(), ctx->PMClient()));
  EXPECT_TRUE(same(ctx->ProfileDataState(), ctx->ProfileDataState()));
  EXPECT_TRUE(same(ctx->ProfileLocalStorage(), ctx->ProfileLocalStorage()));
  EXPECT_TRUE(same(ctx->ProfileStatus(), ctx->ProfileStatus()));
  EXPECT_TRUE(same(ctx->ProxyService(), ctx->ProxyService()));
  EXPECT_TRUE(same(ctx->ScriptRunner(), ctx->ScriptRunner()));
  EXPECT_TRUE(same(ctx->SyncStorage(), ctx->SyncStorage()));

  // An empty data folder: nothing installed, nothing to prepare.
  auto init = ctx->Init();
  EXPECT_TRUE(init.has_value()) << init.error().Text();
  EXPECT_TRUE(std::filesystem::is_directory(dataDir + "/profiles"));
  auto scripts = ctx->ScriptRunner()->GetScripts();
  EXPECT_FALSE(scripts.has_value() && !scripts->empty());
}

INSTANTIATE_TEST_SUITE_P(Environments, CreateTest,
                         ::testing::Values(CreateCase{"local", "local"}, CreateCase{"nowhere", ""}, CreateCase{"", ""}),
                         [](const auto& info) {
                           return info.param.gwEnv.empty() ? std::string("empty") : info.param.gwEnv;
                         });

// ---- The wiring, by its effects on the "local" environment's cloud ----

// The fake phone launcher reads its control file from this path; set before
// any thread starts.
const std::string& PhoneControlFile() {
  static const std::string path = [] {
    static tessaro::testing::TempDir dir;
    std::string file = dir.Join("phone-control");
    ::setenv("FAKE_PHONE_LAUNCHER_CONTROL", file.c_str(), 1);
    return file;
  }();
  return path;
}
const bool phoneControlReady = !PhoneControlFile().empty();

// A signed-in workspace, a fake core in the data folder, the fake script
// runner and phone launcher as helpers, and the context Create made.
// Parameterised on the environment (only "local" has a cloud here), so that
// these run, like CreateTest, after the environment table's own tests.
class WiringTest : public ::testing::TestWithParam<std::string> {
 protected:
  static constexpr std::string_view kWorkspace = "0f8fad5b-d9cb-469f-a165-70867728950e";
  static constexpr std::string_view kUser = service::testing::kUser;
  static constexpr std::string_view kFolder = service::testing::kFolder;
  static constexpr std::string_view kLocalProfile = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
  static constexpr std::string_view kCloudProfile = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";

  void SetUp() override {
    // The "local" environment's cloud listens on a port fixed for every
    // program of this machine: wait a while for another user to let it go.
    auto up = cloud.Start(47800, 0);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !up && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      up = cloud.Start(47800, 0);
    }
    ASSERT_TRUE(up) << up.error().Text();
    token = signer.Sign(gateway::testing::FirstPartyClaims(kUser, kWorkspace), std::chrono::hours(1));
    auto routes = service::testing::InstallStartNeighbours(cloud, token);
    ASSERT_TRUE(routes.has_value()) << routes.error().Text();
    pm.emplace(std::move(*routes));
    tessaro::testing::InstallProfileDataRoutes(cloud, "");
    phones.emplace(tessaro::testing::InstallPhoneRoutes(cloud, ""));
    // The fake script runner writes its records beside the path it was started by.
    std::filesystem::create_directories(home.Join("scripts"));
    std::ofstream(home.Join("scripts/s.py")) << "print(1)";
    ASSERT_EQ(::symlink(tessaro::testing::fake_programs::kScriptrunner, runner.c_str()), 0);

    context::Setup();
    cfg::LauncherConfig config;
    config.GwEnv = GetParam();
    config.ScriptRunnerPath = runner;
    config.ScriptsDirPath = home.Join("scripts");
    config.PhoneLauncherPath = tessaro::testing::fake_programs::kPhone;
    config.ExportDirectory = home.Join("exports");
    ctx = Create("3.2.1", common::GetDataDir(), config);
    ASSERT_TRUE(ctx->Init().has_value());
    ASSERT_FALSE(ctx->JwtToken()->Update(kWorkspace, token, "r1"));
  }

  void TearDown() override {
    if (!ctx) return;
    for (auto id : {kLocalProfile, kCloudProfile}) (void)ctx->BrowserService()->Stop(Background(), std::string(id));
    (void)ctx->BrowserProcess()->StopAllAdapters();
  }

  tessaro::Result<service::BrowserStartResponse> StartProfile(std::string_view id, bool local) {
    pm->ProfileData.Reply(tessaro::testing::Json(200, service::testing::Baked(local, kFolder)));
    pm->Baked.Reply(tessaro::testing::Json(200, service::testing::Baked(local, kFolder)));
    return ctx->BrowserService()->Start(Background(), {.UserID = std::string(kUser),
                                                       .WorkspaceID = std::string(kWorkspace),
                                                       .FolderID = std::string(kFolder),
                                                       .ProfileID = std::string(id)});
  }
  std::string ProfileDir(std::string_view id) const {
    return common::GetDataDir() + "/profiles/" + std::string(kUser) + "/" + std::string(kWorkspace) + "/" +
           std::string(id);
  }
  // The script runner's next child: what its control file says.
  void NextScript(const std::string& control) { std::ofstream(runner + ".control") << control; }
  tessaro::Result<std::vector<RunResult>> RunScript(std::string_view id) {
    return ctx->ScriptRunner()->RunScript(Background(), {.WorkspaceID = std::string(kWorkspace),
                                                         .UserID = std::string(kUser),
                                                         .Script = "s.py",
                                                         .ScriptParams = {},
                                                         .Profiles = {{.ID = std::string(id), .IsHeadless = false}},
                                                         .CloseOnExit = true,
                                                         .MachineID = "",
                                                         .Email = "",
                                                         .CanStart = {}});
  }
  std::string ScriptWord(std::string_view id) {
    auto st = ctx->ProfileStatus()->GetStatus(std::string(id));
    return st.ScriptData ? st.ScriptData->ScriptStatusValue.value_or("unset") : std::string("none");
  }

  tessaro::testing::TempDir home;
  tessaro::testing::ScopedEnv homeEnv{"HOME", home.Path()};
  std::string runner = home.Join("script_runner.bin");
  tessaro::testing::FakeCloud cloud;
  gateway::testing::Signer signer{SystemClock()};
  std::string token;
  std::optional<tessaro::testing::ProfileManagerRoutes> pm;
  std::optional<tessaro::testing::PhoneRoutes> phones;
  std::shared_ptr<Context> ctx;
};

// The launch client and the PM facade call through one profile-manager
// client: one doer, so one kept-alive connection carries both.
TEST_P(WiringTest, OneProfileManagerClientServesTheLaunchClientAndThePMFacade) {
  ASSERT_FALSE(ctx->GatewayClient()->UpdateOnStopProfileMetadata(Background(), kWorkspace, std::string(kLocalProfile)));
  ASSERT_FALSE(ctx->PMClient()->CreateProfileImportRecord(
      Background(), {.ExportId = "e", .HasError = false, .ImportId = "i", .NewProfileId = "n"},
      std::string(kWorkspace)));
  auto stopped = cloud.Requests("POST", "/profile/stopped/" + std::string(kLocalProfile));
  auto imported = cloud.Requests("POST", "/profile/imports");
  ASSERT_EQ(stopped.size(), 1u);
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(stopped[0].connection, imported[0].connection);
}

// The script runner, the status registry and the supervisor share one
// script executor, and the stop handler is installed: a failed script
// shows in the registry, and a finished close-on-exit script makes the
// supervisor stop the browser, whose stop the stop handler reports.
TEST_P(WiringTest, OneScriptExecutorAndTheStopHandler) {
  auto started = StartProfile(kLocalProfile, true);
  ASSERT_TRUE(started) << started.error().Text();
  const std::string id(kLocalProfile);
  ASSERT_TRUE(ctx->BrowserProcess()->IsProfileRunning(id));

  NextScript("exit 3\n");
  auto failed = RunScript(id);
  ASSERT_TRUE(failed) << failed.error().Text();
  EXPECT_TRUE(tessaro::testing::Eventually([&] { return ScriptWord(id) == "error"; })) << ScriptWord(id);
  EXPECT_TRUE(ctx->BrowserProcess()->IsProfileRunning(id));

  NextScript("exit 0\n");
  auto finished = RunScript(id);
  ASSERT_TRUE(finished) << finished.error().Text();
  // The next liveness check (every 5 s) stops the browser.
  EXPECT_TRUE(tessaro::testing::Eventually([&] { return !ctx->BrowserProcess()->IsProfileRunning(id); },
                                           std::chrono::seconds(20)));
  EXPECT_TRUE(tessaro::testing::Eventually([&] { return pm->ProfileStopped.Hits() == 1; }));
}

// The periodic sync handler is installed: a running cloud profile is marked
// dirty at a liveness check.
TEST_P(WiringTest, ThePeriodicSyncHandlerMarksARunningCloudProfile) {
  auto started = StartProfile(kCloudProfile, false);
  ASSERT_TRUE(started) << started.error().Text();
  const std::string marker = ProfileDir(kCloudProfile) + "/QCD";
  std::filesystem::remove(marker);
  EXPECT_TRUE(tessaro::testing::Eventually([&] { return std::filesystem::exists(marker); }, std::chrono::seconds(20)));
}

// The phone exit handler is installed: a phone launcher that ends on its own
// has its phone stopped and billed.
TEST_P(WiringTest, ThePhoneExitHandlerStopsAPhoneWhoseLauncherEnded) {
  std::ofstream(PhoneControlFile()) << "mode=exit\nexit_code=1\n";
  auto ran = ctx->MobileRunner()->RunMobileProfiles(
      "phone-token", kWorkspace,
      {{.ID = "p1", .URL = "wss://phone.example/p1", .Name = "", .Serial = "", .SessionID = "s1"}});
  ASSERT_TRUE(ran) << ran.error().Text();
  EXPECT_TRUE(tessaro::testing::Eventually([&] { return phones->StopMobileProfiles.Hits() == 1; }));
  auto stops = cloud.Requests("POST", "/mobile_profiles/phone/stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_NE(stops[0].body.find("p1"), std::string::npos) << stops[0].body;
}

INSTANTIATE_TEST_SUITE_P(LocalCloud, WiringTest, ::testing::Values(std::string("local")),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tessaro::launcher::context
