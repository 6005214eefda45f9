// A local profile started end to end: the real core registry downloads a
// core whose adapter is the fake one in Chromium mode, the supervisor starts
// a real headless Chromium, and a stop handler does what the launcher's does
// for a local profile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/core/test_support.h"
#include "launcher/internal/browser/service/start_test_support.h"
#include "launcher/internal/errors.h"
#include "testing/fake_adapter/chromium.h"
#include "testing/local_client.h"

namespace tessaro::launcher::service {
namespace {

using namespace std::chrono_literals;
using tessaro::testing::EnvelopeJson;
using tessaro::testing::Json;
using testing::JsonValue;
using testing::kProfile;
using testing::kWorkspace;

// Processes whose command line names text.
std::vector<int> ProcessesNaming(const std::string &text) {
  std::vector<int> out;
  for (const auto &e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream in(e.path() / "cmdline");
    std::string cmd((std::istreambuf_iterator<char>(in)), {});
    if (cmd.find(text) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

using StartChromiumTest = testing::StartTest;

TEST_F(StartChromiumTest, ALocalProfileStartsARealBrowserThroughADownloadedCoreAndStopsIt) {
  if (!tessaro::testing::ChromiumAvailable()) GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";

  tessaro::testing::FakeAdapterConfig cfg;
  cfg.mode = "chromium";
  const std::string archive = core::testing::CoreArchive(cfg);
  cloud.On("GET", "/cores/verdin_134.tar.gz").Handle([&](const tessaro::testing::RecordedRequest &) {
    tessaro::testing::Answer a = tessaro::testing::Status(200);
    a.Header("Content-Type", "application/gzip");
    a.body = archive;
    return a;
  });
  bcs->GetCoreDownloadLink.Reply(Json(
      200, EnvelopeJson(200, "", "", core::testing::LinksJson("134.0.1", cloud.URL() + "/cores/verdin_134.tar.gz"))));

  auto e2eGw = std::make_shared<testing::StartGateway>(cloud.URL(), gateway::NewGateway(Base(), "", jwt));
  core::DownloaderOptions d;
  d.countryServiceURL = "";
  d.tempDir = dir.Join("tmp");
  d.extraCaPem = cloud.CertificatePEM();
  std::filesystem::create_directories(d.tempDir);
  std::filesystem::create_directories(dir.Join("deps"));
  auto registry = core::newImpl(dir.Join("deps"), cloud.URL() + "/speed", loader,
                                core::newDownloaderImpl(false, core::NewIoUtils(), d), e2eGw, status,
                                status::NewExportProfileStatus(), status::NewImportProfileStatus(), hub);
  registry->Init();
  svc = New(bp, registry, storage, client, markers, pcs, nullptr, e2eGw, proxy::New(e2eGw), status, nullptr, nullptr,
            cloud.URL() + "/logs", std::string(testing::kLogsKey), {}, {"127.0.0.1"}, hub);

  // The stop handler of a local profile: the record is read, no event is
  // sent, the stop is reported to the profile manager.
  bp->SetStopHandler([this](const Ctx &ctx, const process::ProfileMeta &meta) {
    auto now = bp->GetProfileMeta(meta.ProfileID);
    EXPECT_TRUE(now && now->IsLocal);
    EXPECT_FALSE(client->UpdateOnStopProfileMetadata(ctx, meta.WorkspaceID, meta.ProfileID));
  });

  auto &ws = Listen();
  cloud.ClearRequests();

  auto first = svc->Start(Background(), Params());
  ASSERT_FALSE(first);
  EXPECT_TRUE(Is(first.error(), ErrCoreDownloadingStarted)) << first.error().Text();

  // Wait for the pushed end of the download.
  bool finished = false;
  std::vector<std::string> statuses;
  auto readUntil = [&](const std::function<bool()> &done) {
    while (!done()) {
      auto frame = ws.Read(60s);
      ASSERT_TRUE(frame) << frame.error().Text();
      auto v = JsonValue::parse(*frame);
      for (const auto &c : v["Cores"]) finished = finished || c.value("Status", "") == "download_core_finished";
      for (const auto &p : v["Profiles"]) {
        if (p["ProfileID"] == kProfile) statuses.push_back(p["Status"]);
      }
    }
  };
  readUntil([&] { return finished; });

  auto second = svc->Start(Background(), Params());
  ASSERT_TRUE(second) << second.error().Text();
  const int port = std::stoi(second->AdapterResponse);
  auto version = tessaro::testing::HttpDo(static_cast<uint16_t>(port), "GET", "/json/version");
  ASSERT_TRUE(version) << version.error().Text();
  EXPECT_EQ(version->status, 200);

  auto has = [&](std::string_view s) { return std::find(statuses.begin(), statuses.end(), s) != statuses.end(); };
  readUntil([&] { return has("browser_running"); });
  auto at = [&](std::string_view s) { return std::find(statuses.begin(), statuses.end(), s) - statuses.begin(); };
  // The metadata status of a profile the supervisor does not know yet is
  // not pushed (the producer drops unknown profiles); the supervisor's are,
  // in order.
  EXPECT_TRUE(has("start_browser"));
  EXPECT_LT(at("start_browser"), at("browser_running"));

  const std::string folder = ProfileDir();
  EXPECT_FALSE(ProcessesNaming(folder).empty()) << "the browser runs on the profile folder";
  auto stopped = svc->Stop(Background(), std::string(kProfile));
  ASSERT_TRUE(stopped) << stopped.error().Text();
  EXPECT_TRUE(tessaro::testing::Eventually([&] { return ProcessesNaming(folder).empty(); }, 30s));
  EXPECT_EQ(status->GetStatus(std::string(kProfile)).Status, "stopped");

  // The cloud saw the profile manager's calls in order, each with the
  // bearer and the tenant, and no lock call.
  std::vector<std::string> pm;
  for (const auto &r : cloud.Requests()) {
    if (r.target.find("/bpds/") != std::string::npos) ADD_FAILURE() << "profile data call " << r.target;
    if (r.target.rfind("/gw/profile/", 0) != 0) continue;
    pm.push_back(r.method + " " + r.target.substr(0, r.target.find('?')));
    EXPECT_EQ(r.Header("Authorization") ? *r.Header("Authorization") : "", "Bearer " + token) << r.target;
    EXPECT_EQ(r.Header("TenantID") ? *r.Header("TenantID") : "", "qvx") << r.target;
  }
  const std::string id(kProfile);
  EXPECT_THAT(pm, ::testing::ElementsAre("GET /gw/profile/baked", "GET /gw/profile/baked",
                                         "POST /gw/profile/launched/" + id, "POST /gw/profile/stopped/" + id));
  (void)kWorkspace;
}

}  // namespace
}  // namespace tessaro::launcher::service
