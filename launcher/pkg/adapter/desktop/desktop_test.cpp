// The desktop embedding over the real launcher. Tests that start the local
// servers hold fixed ports (the "local" environment's cloud on 47800 and
// the listeners on kPort..kPort+3); CTest runs them under a resource lock.
#include "launcher/pkg/adapter/desktop/desktop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "common/datadir.h"
#include "common/fd.h"
#include "common/format.h"
#include "common/json/record.h"
#include "common/json/value.h"
#include "launcher/internal/browser/service/start_test_support.h"
#include "launcher/internal/cfg/app_name.h"
#include "launcher/internal/cfg/values.h"
#include "launcher/internal/context/context.h"
#include "launcher/internal/gateway/test_support.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/platform/platform.h"
#include "launcher/internal/tls_files.h"
#include "launcher/pkg/adapter/desktop/adapter.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/fake_cloud/account.h"
#include "testing/fake_cloud/browser_core.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/ip_lookup.h"
#include "testing/fake_cloud/phone.h"
#include "testing/fake_cloud/profile_data_service.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/fake_programs.h"
#include "testing/local_client.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"
#include "testing/watched_child.h"

namespace tessaro::launcher::desktop {
namespace {

using namespace std::chrono_literals;

inline constexpr uint16_t kCloudPort = 47800;
// Below the kernel's range of ephemeral ports (32768 and up), so no client
// socket of a test running beside these holds one of them.
inline constexpr int kPort = 29810;

// ---- Defaults ----

class AppNameScope {
 public:
  explicit AppNameScope(std::string name) : old_(cfg::AppName()) { cfg::SetAppName(std::move(name)); }
  ~AppNameScope() { cfg::SetAppName(old_); }

 private:
  std::string old_;
};

TEST(DefaultConfig, FillsEachEmptyField) {
  tessaro::testing::TempDir home;
  tessaro::testing::ScopedEnv homeEnv{"HOME", home.Path()};
  struct Case {
    std::string name;
    std::string appName;
    Config given;
    std::string gwEnv;
    int port;
    size_t origins;
  };
  Config dev;
  dev.IsDevelopment = true;
  Config emptyList;
  emptyList.Origins.emplace();
  Config own;
  own.GwEnv = "not-in-the-table";
  own.Port = 1234;
  own.Origins.emplace().push_back("https://mine.example");
  own.ExportDirectory = "/elsewhere";
  own.ScriptRunnerPath = "/my/runner";
  own.PhoneLauncherPath = "/my/phone";
  own.ScriptsDirPath = "/my/scripts";
  for (const Case& c : std::vector<Case>{
           {"empty", "qvx", Config{}, "prod-tessaro-eu", 45000, 23},
           {"cn", "cn", Config{}, "cn", 45020, 23},
           {"development", "qvx", dev, "prod-tessaro-eu", 45000, 24},
           {"given empty origins", "qvx", emptyList, "prod-tessaro-eu", 45000, 0},
           {"all given", "cn", own, "not-in-the-table", 1234, 1},
       }) {
    AppNameScope app(c.appName);
    Config config = c.given;
    config.ApplyLauncherDefaultConfig("/deps/runner.bin", "/deps/scripts", "/deps/phone.bin");
    EXPECT_EQ(config.GwEnv, c.gwEnv) << c.name;
    EXPECT_EQ(config.Port, c.port) << c.name;
    ASSERT_TRUE(config.Origins.has_value()) << c.name;
    EXPECT_EQ(config.Origins->size(), c.origins) << c.name;
    EXPECT_EQ(std::count(config.Origins->begin(), config.Origins->end(), "*"), 0) << c.name;
    if (c.given.ScriptRunnerPath.empty()) {
      EXPECT_EQ(config.ScriptRunnerPath, "/deps/runner.bin") << c.name;
      EXPECT_EQ(config.ScriptsDirPath, "/deps/scripts") << c.name;
      EXPECT_EQ(config.PhoneLauncherPath, "/deps/phone.bin") << c.name;
      EXPECT_EQ(config.ExportDirectory, cfg::GetDefaultExportDir()) << c.name;
    } else {
      EXPECT_EQ(config.ScriptRunnerPath, "/my/runner") << c.name;
      EXPECT_EQ(config.ScriptsDirPath, "/my/scripts") << c.name;
      EXPECT_EQ(config.PhoneLauncherPath, "/my/phone") << c.name;
      EXPECT_EQ(config.ExportDirectory, "/elsewhere") << c.name;
    }
  }
}

TEST(DefaultConfig, OriginsInOrder) {
  const auto& hosts = WebAppHosts();
  ASSERT_EQ(hosts.size(), 11u);
  for (bool development : {false, true}) {
    std::vector<std::string> want{"tessaro://app"};
    for (const std::string& host : hosts) {
      EXPECT_FALSE(host.empty());
      EXPECT_EQ(host.find_first_of("/:*"), std::string::npos) << host;
      want.push_back("https://" + host);
      want.push_back("http://" + host);
    }
    if (development) want.emplace_back("http://localhost:3000");
    EXPECT_EQ(DefaultOrigins(development), want);
  }
}

TEST(DefaultConfig, LauncherSettingsCopyTheElevenFieldsOnly) {
  Config c;
  c.LogConsole = true;
  c.LogLevel = "debug";
  c.GwEnv = "local";
  c.IsDevelopment = true;
  c.ScriptRunnerPath = "/r";
  c.PhoneLauncherPath = "/p";
  c.ScriptsDirPath = "/s";
  c.ExportDirectory = "/e";
  c.Origins = std::vector<std::string>{"https://a.example"};
  c.Port = 47000;
  c.TerminalProgressBar = true;
  cfg::LauncherConfig want;
  want.LogConsole = true;
  want.LogLevel = "debug";
  want.GwEnv = "local";
  want.IsDevelopment = true;
  want.ScriptRunnerPath = "/r";
  want.PhoneLauncherPath = "/p";
  want.ScriptsDirPath = "/s";
  want.ExportDirectory = "/e";
  want.Origins = {"https://a.example"};
  want.Port = 47000;
  want.TerminalProgressBar = true;
  cfg::LauncherConfig got = desktopToLauncherConfig(c);
  auto fields = [](const cfg::LauncherConfig& l) {
    return std::tie(l.LogConsole, l.LogLevel, l.GwEnv, l.UIURL, l.Port, l.Version, l.TerminalProgressBar, l.Origins,
                    l.IsDevelopment, l.CookiesURL, l.ScriptRunnerPath, l.PhoneLauncherPath, l.ScriptsDirPath,
                    l.ExportDirectory, l.LogsServiceAPIKey, l.DisableHTTPS, l.ForceHeadless, l.SupportedBrowsers,
                    l.StartLivenessGrace);
  };
  EXPECT_TRUE(fields(got) == fields(want));
  // Absent origins become an empty list.
  EXPECT_TRUE(desktopToLauncherConfig(Config{}).Origins.empty());
}

TEST(LauncherLog, GoesToTheDailyFileOfTheLogsFolder) {
  tessaro::testing::TempDir logs;
  Config c;
  c.LogLevel = "info";
  InitLauncherLog(logs.Path(), c);
  log::Log().Infof("embedding log line %d", 7);
  log::Log().Debugf("below the level");
  const std::string text = tessaro::testing::ReadFile(log::generateLogFilename(logs.Path(), "launcher"));
  EXPECT_NE(text.find("embedding log line 7"), std::string::npos) << text;
  EXPECT_EQ(text.find("below the level"), std::string::npos) << text;
}

// ---- The embedding over the real launcher ----

class EmbeddingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port is fixed for every program on this machine: wait a while
    // for another user of it to let it go.
    auto cloudUp = cloud.Start(kCloudPort, 0);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !cloudUp && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (tessaro::testing::LoopbackPortFree(kCloudPort)) cloudUp = cloud.Start(kCloudPort, 0);
    }
    if (!cloudUp && !tessaro::testing::LoopbackPortFree(kCloudPort)) {
      GTEST_SKIP() << "127.0.0.1:" << kCloudPort << " stays held by another program: " << cloudUp.error().Text();
    }
    ASSERT_TRUE(cloudUp.has_value()) << cloudUp.error().Text();
    auto pair = ReadTLSKeyPairFiles();
    ASSERT_TRUE(pair.has_value()) << pair.error().Text();
    tls = *pair;
    auto certPem = json::Base64Decode(tls.certPEM);
    ASSERT_TRUE(certPem.has_value());
    caPem = *certPem;
  }

  // The desktop program's start-up, up to Init.
  std::shared_ptr<Context> Boot(const std::string& version = "7.1.0") {
    InternalContextSetup();
    config.GwEnv = "local";
    config.Port = kPort;
    config.ApplyLauncherDefaultConfig(home.Join("runner.bin"), home.Join("scripts"), home.Join("phone.bin"));
    auto dc = NewContext(version, common::GetDataDir(), tls.certPEM, tls.keyPEM, config, "logs-key-1");
    auto init = dc->Init();
    EXPECT_TRUE(init.has_value()) << init.error().Text();
    return dc;
  }

  tessaro::testing::TempDir home;
  tessaro::testing::ScopedEnv homeEnv{"HOME", home.Path()};
  tessaro::testing::FakeCloud cloud;
  TLSKeyPairTexts tls;
  std::string caPem;
  Config config;
};

TEST_F(EmbeddingTest, NewContextStoresTheSecretTextsAndCreatesTheLauncher) {
  auto dc = Boot();
  EXPECT_EQ(cfg::CertificateText(), tls.certPEM);
  EXPECT_EQ(cfg::KeyText(), tls.keyPEM);
  EXPECT_EQ(cfg::LogsServiceAPIKey(), "logs-key-1");
  EXPECT_EQ(dc->BackendEnv(), "local");
  ASSERT_NE(dc->Launcher(), nullptr);
  EXPECT_EQ(dc->Launcher()->Version(), "7.1.0");
  EXPECT_EQ(dc->Launcher()->GWEnv(), "local");
  EXPECT_NE(dc->NewDesktop(), nullptr);
}

TEST_F(EmbeddingTest, ServesTheLocalAPIOnFourListenersUntilShutdown) {
  auto dc = Boot("7.1.0");
  auto started = dc->StartREST(config);
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  EXPECT_TRUE(dc->StartREST(config).has_value());  // once only

  const std::string want =
      R"({"data":{"env":"local","version":"7.1.0"},"status":{"error_code":"","http_code":200,"message":""}})";
  auto plain = tessaro::testing::HttpDo(kPort, "GET", "/api/v1/version");
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, want);
  tessaro::testing::ClientOptions secure;
  secure.tls = true;
  secure.caPem = caPem;
  auto overTLS = tessaro::testing::HttpDo(kPort + 1, "GET", "/api/v1/version", {}, secure);
  ASSERT_TRUE(overTLS.has_value()) << overTLS.error().Text();
  EXPECT_EQ(overTLS->body, want);

  // The page's origin is admitted, another page's refused before the hub.
  auto page = tessaro::testing::WsClient::Connect(kPort + 2, "/ws/data", "tessaro://app");
  EXPECT_TRUE(page.has_value()) << page.error().Text();
  auto other = tessaro::testing::WsClient::Connect(kPort + 2, "/ws/data", "https://other.example");
  ASSERT_FALSE(other.has_value());
  EXPECT_NE(other.error().Text().find("403"), std::string::npos) << other.error().Text();
  auto foreignREST = tessaro::testing::HttpDo(kPort, "GET", "/api/v1/version", {{"Origin", "https://other.example"}});
  ASSERT_TRUE(foreignREST.has_value());
  EXPECT_EQ(foreignREST->status, 403);

  dc->ShutdownREST();
  for (int p = kPort; p < kPort + 4; ++p)
    EXPECT_TRUE(tessaro::testing::LoopbackPortFree(static_cast<uint16_t>(p))) << p;
}

TEST_F(EmbeddingTest, AnEmptyOriginListAdmitsOnlyThePage) {
  config.Origins = std::vector<std::string>{};
  auto dc = Boot();
  ASSERT_TRUE(config.Origins && config.Origins->empty());
  auto started = dc->StartREST(config);
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  for (auto [origin, want] : {std::pair{"tessaro://app", 200}, {"https://app.tessaro.example", 403}}) {
    auto r = tessaro::testing::HttpDo(kPort, "GET", "/api/v1/version", {{"Origin", origin}});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->status, want) << origin;
  }
  dc->ShutdownREST();
}

// A signed-in user of the "local" environment's cloud, a fake core in the
// data folder and the listeners started: the desktop program's state once
// its window runs.
class ProfileTest : public EmbeddingTest {
 protected:
  static constexpr std::string_view kWorkspace = "0f8fad5b-d9cb-469f-a165-70867728950e";
  static constexpr std::string_view kUser = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  static constexpr std::string_view kFolder = "9b2c1d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e";
  static constexpr std::string_view kProfile = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

  void SetUp() override {
    EmbeddingTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    token = signer.Sign(gateway::testing::FirstPartyClaims(kUser, kWorkspace), std::chrono::hours(1));
    auto routes = service::testing::InstallStartNeighbours(cloud, token);
    ASSERT_TRUE(routes.has_value()) << routes.error().Text();
    pm.emplace(std::move(*routes));
    pm->ProfileQuick.Reply(tessaro::testing::Json(200, service::testing::QuickReady(false)));
    dc = Boot();
    auto started = dc->StartREST(config);
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    auto ws = tessaro::testing::WsClient::Connect(kPort + 2, "/ws/data", "tessaro://app");
    ASSERT_TRUE(ws.has_value()) << ws.error().Text();
    client.emplace(std::move(*ws));
    adapter = dc->NewDesktop();
    ASSERT_NE(adapter, nullptr);
  }

  void TearDown() override {
    if (dc) {
      (void)dc->StopAll(Background());
      (void)dc->StopAllAdapters();
      dc->ShutdownREST();
    }
  }

  std::string Bearer() const { return "Bearer " + token; }

  // Reads pushed frames until one holds a "Profiles" set naming id with
  // status; false after the time limit.
  bool SeesProfileStatus(std::string_view id, std::string_view status) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      auto frame = client->Read(std::chrono::seconds(20));
      if (!frame) return false;
      auto value = nlohmann::json::parse(*frame, nullptr, false);
      if (!value.is_object() || !value.contains("Profiles")) continue;
      for (const auto& p : value["Profiles"]) {
        if (p.value("ProfileID", "") == id && p.value("Status", "") == status) return true;
      }
    }
    return false;
  }

  gateway::testing::Signer signer{SystemClock()};
  std::string token;
  std::optional<tessaro::testing::ProfileManagerRoutes> pm;
  std::shared_ptr<Context> dc;
  std::shared_ptr<Adapter> adapter;
  std::optional<tessaro::testing::WsClient> client;
};

TEST_F(ProfileTest, ALocalProfileStartsAndItsStopRunsTheStopHandler) {
  auto started = adapter->StartBrowserProfile(Bearer(), "", std::string(kFolder), std::string(kProfile), {});
  ASSERT_EQ(started.Status.HttpCode, 200) << started.Status.ErrorCode << " " << started.Status.Message;
  // The supervisor's change sets reach the page through the hub.
  EXPECT_TRUE(SeesProfileStatus(kProfile, "start_browser"));
  EXPECT_TRUE(SeesProfileStatus(kProfile, "browser_running"));

  auto stopped = adapter->StopBrowserProfile(Bearer(), std::string(kProfile));
  ASSERT_EQ(stopped.Status.HttpCode, 200) << stopped.Status.ErrorCode << " " << stopped.Status.Message;
  EXPECT_FALSE(dc->Launcher()->BrowserProcess()->IsProfileRunning(std::string(kProfile)));
  EXPECT_TRUE(SeesProfileStatus(kProfile, "stopped"));
  // The installed stop handler reports the stop to the profile manager.
  EXPECT_TRUE(tessaro::testing::Eventually([&] { return pm->ProfileStopped.Hits() == 1; }));
  auto reports = cloud.Requests("POST", "/profile/stopped/" + std::string(kProfile));
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_NE(reports[0].Header("Authorization"), nullptr);
  EXPECT_EQ(*reports[0].Header("Authorization"), Bearer());
}

// The embedding's shut-down ends the launcher's profile-data transfers: a
// cloud profile's stop whose upload hangs in the storage returns once the
// listeners are shut down, its data still marked dirty and not tried
// again.
TEST_F(ProfileTest, ShutdownEndsAProfileDataTransferUnderWay) {
  tessaro::testing::FakeProfileDataService bpds(cloud, "");
  pm->Baked.Reply(tessaro::testing::Json(200, service::testing::Baked(false, kFolder)));
  tessaro::testing::FakeAdapterConfig fake;
  fake.version = tessaro::testing::kCoreBrowserVersion;
  fake.answers["Plugin.GetBrowserData"] = R"({"Data":{"Cookies":"Y29va2llcw=="}})";
  fake.answers["Plugin.GetHash"] = Sprintf(R"({"Hashes":{"Cookies":%q}})", tessaro::testing::ContentMD5Of("cookies"));
  ASSERT_TRUE(tessaro::testing::MakeFakeCore(common::GetDepsDir() + "/verdin_" + fake.version, fake));
  auto started = adapter->StartBrowserProfile(Bearer(), "", std::string(kFolder), std::string(kProfile), {});
  ASSERT_EQ(started.Status.HttpCode, 200) << started.Status.ErrorCode << " " << started.Status.Message;

  bpds.StallUploads();
  auto stop =
      std::async(std::launch::async, [&] { return adapter->StopBrowserProfile(Bearer(), std::string(kProfile)); });
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return bpds.StorageRequests("PUT", "Cookies") == 1; }, 30s));
  dc->ShutdownREST();
  const bool ended = stop.wait_for(10s) == std::future_status::ready;
  bpds.StallUploads(false);
  EXPECT_TRUE(ended) << "the upload went on after the shut-down";
  EXPECT_EQ(stop.get().Status.HttpCode, 200);
  EXPECT_EQ(bpds.StorageRequests("PUT", "Cookies"), 1u) << "tried again after the shut-down";
  EXPECT_TRUE(std::filesystem::exists(common::GetDataDir() + "/profiles/" + std::string(kUser) + "/" +
                                      std::string(kWorkspace) + "/" + std::string(kProfile) + "/QCD"));
}

TEST_F(ProfileTest, LocalDataGoOnlyWhileTheProfileIsStopped) {
  const std::string folder = common::GetDataDir() + "/profiles/" + std::string(kUser) + "/" + std::string(kWorkspace) +
                             "/" + std::string(kProfile);
  auto started = adapter->StartBrowserProfile(Bearer(), "", std::string(kFolder), std::string(kProfile), {});
  ASSERT_EQ(started.Status.HttpCode, 200) << started.Status.ErrorCode << " " << started.Status.Message;
  ASSERT_TRUE(std::filesystem::is_directory(folder));

  auto refused = adapter->RemoveBrowserProfileLocalData(Bearer(), std::string(kProfile));
  EXPECT_EQ(refused.Status.HttpCode, 500);
  EXPECT_EQ(refused.Status.ErrorCode, "INTERNAL_SERVER_ERROR");
  EXPECT_EQ(refused.Status.Message, "profile is started");
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  auto stopped = adapter->StopBrowserProfile(Bearer(), std::string(kProfile));
  ASSERT_EQ(stopped.Status.HttpCode, 200) << stopped.Status.ErrorCode << " " << stopped.Status.Message;
  auto removed = adapter->RemoveBrowserProfileLocalData(Bearer(), std::string(kProfile));
  EXPECT_EQ(removed.Status.HttpCode, 200) << removed.Status.ErrorCode << " " << removed.Status.Message;
  EXPECT_FALSE(std::filesystem::exists(folder));

  // The local API's instance holds the same lock.
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  auto overREST = tessaro::testing::HttpDo(kPort, "DELETE", "/api/v1/profile/p/" + std::string(kProfile) + "/localdata",
                                           {{"Authorization", Bearer()}});
  ASSERT_TRUE(overREST.has_value()) << overREST.error().Text();
  EXPECT_EQ(overREST->status, 200) << overREST->body;
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(ProfileTest, StopAllStopsQuickAndSavedProfiles) {
  auto started = adapter->StartBrowserProfile(Bearer(), "", std::string(kFolder), std::string(kProfile), {});
  ASSERT_EQ(started.Status.HttpCode, 200) << started.Status.ErrorCode << " " << started.Status.Message;
  gen::launcherapi::QuickProfile quick;
  std::string text = R"({"browser_type":"verdin","core_version":134,"os_type":"linux","parameters":)"
                     R"({"fingerprint":{},"flags":)" +
                     Sprintf(QUICK_FLAGS, "mask") + "}}";
  ASSERT_FALSE(json::Unmarshal(text, quick));
  // The quick start of the local API is built elsewhere; the service's own
  // start makes the same running quick profile.
  const std::string quickID = "00000000-0000-4000-8000-100000000001";
  auto quickStarted = dc->Launcher()->BrowserService()->QuickStart(Background(), std::string(kUser),
                                                                   std::string(kWorkspace), quickID, quick);
  ASSERT_TRUE(quickStarted.has_value()) << quickStarted.error().Text();
  auto bp = dc->Launcher()->BrowserProcess();
  ASSERT_TRUE(bp->IsQuickProfile(quickID).value_or(false));
  ASSERT_TRUE(bp->IsProfileRunning(std::string(kProfile)));
  ASSERT_TRUE(bp->IsProfileRunning(quickID));

  auto all = dc->StopAll(Background());
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  EXPECT_FALSE(bp->IsProfileRunning(std::string(kProfile)));
  EXPECT_FALSE(bp->IsProfileRunning(quickID));
  EXPECT_TRUE(dc->StopAllAdapters().has_value());
}

// The program's cloud phones: the fake phone launcher, which stays on
// until a signal ends it, over the "local" cloud's phone routes.
class PhoneTest : public ProfileTest {
 protected:
  void SetUp() override {
    std::ofstream(controlFile) << "record=" << record.Path() << "\nmode=stay\n";
    config.PhoneLauncherPath = tessaro::testing::fake_programs::kPhone;
    ProfileTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    phones.emplace(tessaro::testing::InstallPhoneRoutes(cloud, ""));
  }

  // Asks the program to launch phone id, which the cloud starts.
  void Launch(const std::string& id) {
    phones->StartMobileProfiles.Reply(tessaro::testing::Json(
        200, tessaro::testing::EnvelopeJson(200, "", "",
                                            Sprintf(R"({"success_amount":1,"success_details":[{"id":%q,"url":%q}],)"
                                                    R"("total_amount":1})",
                                                    id, "https://phone.example/" + id))));
    launcherapi::CloudPhones asked;
    asked.Phones = json::List<launcherapi::CloudPhone>{{.Id = id, .SerialName = "phone " + id, .SerialNo = {}}};
    auto launched = adapter->LaunchMobileProfile(Bearer(), asked);
    ASSERT_EQ(launched.Status.HttpCode, 200) << launched.Status.ErrorCode << " " << launched.Status.Message;
  }
  // The pid of the phone launcher started for id; 0 while there is none.
  int LauncherOf(const std::string& id) const {
    std::istringstream in(tessaro::testing::ReadFile(record.Join("started")));
    std::string phone;
    int pid = 0;
    while (in >> phone >> pid) {
      if (phone == id) return pid;
    }
    return 0;
  }
  // How many lines the launcher pid has written (or tried to) with tick_ms.
  size_t Ticks(int pid) const {
    std::string text = tessaro::testing::ReadFile(record.Join(std::to_string(pid) + ".ticks"));
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // The program's end without a signal, as a window close: the local API,
  // the page's adapter and the launcher go.
  void Quit() {
    std::weak_ptr<context::Context> launcher = dc->Launcher();
    dc->ShutdownREST();
    adapter.reset();
    client.reset();
    dc.reset();
    ASSERT_TRUE(launcher.expired()) << "the launcher context is gone";
  }
  // Whether the cloud was asked to stop (and bill) phone id.
  bool StoppedInTheCloud(const std::string& id) const {
    for (const auto& r : cloud.Requests("POST", "/mobile_profiles/phone/stop")) {
      if (r.body.find('"' + id + '"') != std::string::npos) return true;
    }
    return false;
  }
  // A live process, not a zombie. Read with plain read(2): a process that
  // ends between the open and the read fails the read with ESRCH, which
  // the standard streams would throw.
  static bool Alive(int pid) {
    common::Fd stat(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat) return false;
    char buf[512];
    const ssize_t n = ::read(stat.Get(), buf, sizeof buf);
    if (n <= 0) return false;
    const std::string text(buf, static_cast<size_t>(n));
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
  }

  tessaro::testing::TempDir record;
  const std::string controlFile = record.Join("control");
  tessaro::testing::ScopedEnv controlEnv{"FAKE_PHONE_LAUNCHER_CONTROL", controlFile};
  std::optional<tessaro::testing::PhoneRoutes> phones;
};

// The launcher, writing a line every 100 ms, goes on writing after the
// program's end into a pipe nobody reads any more.
TEST_F(PhoneTest, AQuitWithoutASignalLeavesThePhoneOn) {
  std::ofstream(controlFile) << "record=" << record.Path() << "\nmode=stay\ntick_ms=100\n";
  Launch("ph1");
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return LauncherOf("ph1") > 0; }));
  const int pid = LauncherOf("ph1");
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return Ticks(pid) > 0; }));

  Quit();
  const size_t atQuit = Ticks(pid);
  EXPECT_TRUE(tessaro::testing::Eventually([&] { return Ticks(pid) >= atQuit + 3; }))
      << "the phone launcher stopped writing";
  EXPECT_TRUE(Alive(pid));
  EXPECT_FALSE(StoppedInTheCloud("ph1"));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "ended before the kill: " << status;
}

// The program quits at once on a SIGTERM it took: the phone's lifetime has
// ended by the time the runner shuts down, so the launcher is ended and the
// phone stopped in the cloud.
TEST_F(PhoneTest, AQuitRightAfterASigtermEndsThePhones) {
  auto [taken, stopTaken] = platform::New(nullptr)->CreateShutdownChannel();
  Launch("ph1");
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return LauncherOf("ph1") > 0; }));
  const int pid = LauncherOf("ph1");

  ASSERT_EQ(::raise(SIGTERM), 0);
  auto [within, cancel] = WithTimeout(Background(), std::chrono::seconds(10));
  EXPECT_EQ(taken->Receive(within), SIGTERM);
  cancel();
  Quit();
  EXPECT_FALSE(Alive(pid)) << "the phone launcher was left running";
  EXPECT_TRUE(StoppedInTheCloud("ph1"));
  stopTaken();
  if (Alive(pid)) {
    (void)::kill(pid, SIGKILL);
    (void)::waitpid(pid, nullptr, 0);
  }
}

// A phone the cloud started without an address gets no launcher: it is
// stopped in the cloud again and answered as failed beside the one started.
TEST_F(PhoneTest, APhoneStartedWithoutAnAddressIsStoppedAndListedAsFailed) {
  phones->StartMobileProfiles.Reply(tessaro::testing::Json(
      200, tessaro::testing::EnvelopeJson(
               200, "", "",
               R"({"success_amount":2,"success_details":[{"id":"ph1","url":"https://phone.example/ph1"},)"
               R"({"id":"ph2","url":""}],"total_amount":2})")));
  launcherapi::CloudPhones asked;
  asked.Ids = json::List<std::string>{"ph1", "ph2"};
  auto launched = adapter->LaunchMobileProfile(Bearer(), asked);
  ASSERT_EQ(launched.Status.HttpCode, 200) << launched.Status.ErrorCode << " " << launched.Status.Message;
  EXPECT_EQ(launched.Data.text,
            R"({"fail_amount":1,"fail_details":[{"code":502,"error_code":"MOBILE_PROFILE_START_FAILED","id":"ph2",)"
            R"("msg":"no start url for mobile profile"}],"success_amount":1,"success_details":[{"id":"ph1",)"
            R"("url":"https://phone.example/ph1"}],"total_amount":2})");
  EXPECT_TRUE(StoppedInTheCloud("ph2"));
  EXPECT_FALSE(StoppedInTheCloud("ph1"));
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return LauncherOf("ph1") > 0; }));
  EXPECT_EQ(LauncherOf("ph2"), 0);

  launcherapi::CloudPhoneIDs ended;
  ended.Ids = json::List<std::string>{"ph1"};
  auto shut = adapter->ShutdownMobileProfile(Bearer(), ended);
  EXPECT_EQ(shut.Status.HttpCode, 200) << shut.Status.ErrorCode << " " << shut.Status.Message;
  EXPECT_TRUE(tessaro::testing::Eventually([&] { return !Alive(LauncherOf("ph1")); }));
}

TEST_F(PhoneTest, SigtermEndsThePhonesAndALaterStartIsStoppedAgain) {
  // The program's own channel takes the signal, as the window's does.
  auto [taken, stopTaken] = platform::New(nullptr)->CreateShutdownChannel();
  Launch("ph1");
  ASSERT_TRUE(tessaro::testing::Eventually([&] { return LauncherOf("ph1") > 0; }));
  const int pid = LauncherOf("ph1");

  ASSERT_EQ(::raise(SIGTERM), 0);
  auto [within, cancel] = WithTimeout(Background(), std::chrono::seconds(10));
  EXPECT_EQ(taken->Receive(within), SIGTERM);
  cancel();
  EXPECT_TRUE(tessaro::testing::Eventually([&] { return !Alive(pid); }));
  EXPECT_TRUE(tessaro::testing::Eventually([&] { return StoppedInTheCloud("ph1"); }));

  // The cloud starts a phone, but no launcher can show it any more.
  Launch("ph2");
  EXPECT_TRUE(tessaro::testing::Eventually([&] { return StoppedInTheCloud("ph2"); }));
  EXPECT_EQ(LauncherOf("ph2"), 0);
  stopTaken();
}

// An uploaded import archive is saved in a private folder of its own below
// TMPDIR; the folder goes with the archive on every road, through the local
// API and through the adapter: an import that ran (and failed on the
// archive's bytes) and one refused at its start.
TEST_F(ProfileTest, UploadedImportsLeaveNothingInTheTemporaryFolder) {
  tessaro::testing::TempDir tmp;
  tessaro::testing::ScopedEnv tmpEnv{"TMPDIR", tmp.Path()};
  const std::string exportID = "5f2b6a7e-1c3d-4e5f-8a9b-0c1d2e3f4a5b";
  const std::string record = R"({"encryption_key":"pw","export_id":")" + exportID +
                             R"(","has_error":false,"profile_id":")" + std::string(kProfile) + R"("})";
  auto viaLocalAPI = [&] {
    const std::string body = "--b0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + exportID +
                             ".zip\"\r\n\r\nnot a zip\r\n--b0und\r\nContent-Disposition: form-data; "
                             "name=\"is_local\"\r\n\r\ntrue\r\n--b0und--\r\n";
    auto r = tessaro::testing::HttpDo(
        kPort, "POST", "/api/v1/profile/import/upload",
        {{"Authorization", Bearer()}, {"Content-Type", "multipart/form-data; boundary=b0und"}}, {}, body);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return r ? r->status : 0;
  };
  auto viaAdapter = [&] {
    return static_cast<int>(
        adapter->InitiateProfileImportWithFile(Bearer(), exportID + ".zip", json::Bytes("not a zip"), true)
            .Status.HttpCode);
  };
  struct Row {
    std::string name;
    std::function<int()> upload;
    bool starts;
  };
  for (const Row& r : std::vector<Row>{{"local API, the import runs", viaLocalAPI, true},
                                       {"local API, the import is refused", viaLocalAPI, false},
                                       {"adapter, the import runs", viaAdapter, true},
                                       {"adapter, the import is refused", viaAdapter, false}}) {
    SCOPED_TRACE(r.name);
    // Without an export record the profile manager knows of, nothing starts.
    pm->GetProfileExportData.Reply(
        r.starts ? tessaro::testing::Json(200, tessaro::testing::EnvelopeJson(200, "", "", record))
                 : tessaro::testing::Json(400, tessaro::testing::EnvelopeJson(400, "BAD_REQUEST", "no export")));
    const size_t records = pm->CreateProfileImportRecord.Hits();
    const int status = r.upload();
    if (r.starts) {
      EXPECT_EQ(status, 200);
      // The import's record is the last call of its task but for the clean-up.
      EXPECT_TRUE(tessaro::testing::Eventually([&] { return pm->CreateProfileImportRecord.Hits() > records; }));
    } else {
      EXPECT_NE(status, 200);
    }
    EXPECT_TRUE(tessaro::testing::Eventually([&] { return std::filesystem::is_empty(tmp.Path()); })) << [&] {
      std::string left;
      for (const auto& e : std::filesystem::directory_iterator(tmp.Path())) left += e.path().string() + " ";
      return left;
    }();
  }
}

}  // namespace
}  // namespace tessaro::launcher::desktop
