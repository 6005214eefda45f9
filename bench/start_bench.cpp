// The launcher's start overhead: Start of a local profile (core installed,
// its adapter running, no start grace) through the whole start road until
// the browser's port answers /json/version, against starting the same
// headless Chromium directly with the same flags until the same answer.
// Beside them, the adapter's own start of a browser, to show its share.
// The three are interleaved run by run; medians are compared.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "browser_adapter_loader/pkg/loader/loader.h"
#include "common/format.h"
#include "launcher/internal/browser/core/browser_core.h"
#include "launcher/internal/browser/process/browser_process.h"
#include "launcher/internal/browser/proxy/proxy.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/browser/service/profile_management.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/test_support.h"
#include "launcher/internal/gateway/clients.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/gateway/test_support.h"
#include "launcher/internal/name_generator.h"
#include "launcher/internal/rest/wsConnection/hub.h"
#include "testing/fake_adapter/chromium.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/local_client.h"
#include "testing/temp_dir.h"

namespace {

using tessaro::bench::Median;

using namespace tessaro;
using namespace tessaro::launcher;
using Steady = std::chrono::steady_clock;

// Rounds of the main loop; each adds one sample to each of the three series.
constexpr int kRuns = 24;
constexpr std::string_view kUser = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr std::string_view kWorkspace = "0f8fad5b-d9cb-469f-a165-70867728950e";

// One installed core for every version asked.
class InstalledCore final : public core::BrowserCore {
 public:
  explicit InstalledCore(std::string folder) : folder_(std::move(folder)) {}
  Result<void> Delete(const std::string&, int) override { return {}; }
  Result<std::string> Download(const Ctx&, const std::string&, const std::string&, const core::LinkRecord&,
                               std::shared_ptr<status::DownloadProgress>, const core::IpRecord&) override {
    // The benchmark is about an installed core, so a start that tried to download one fails here
    // instead of adding download time to a sample.
    return Fail(NewError("not used"));
  }
  std::string GetAdapterBinaryName() override { return "adapter.bin"; }
  Result<std::string> GetCoreInRoutine(const Ctx&, const std::string&, const std::string&, int,
                                       std::optional<int>) override {
    // Type and version are ignored, so the core_version 134 of the baked profile does not choose
    // the folder: each lookup ends at the one given to the constructor.
    return folder_;
  }
  std::shared_ptr<const core::LinkRecord> GetCoreInfo(const Ctx&, const std::string&, const std::string&, int,
                                                      std::optional<int>) override {
    return nullptr;
  }
  Result<std::string> GetLocalCore(const std::string&, const std::string&) override { return folder_; }
  std::vector<std::string> GetLocalCores(const std::string&) override { return {}; }
  void Init() override {}
  void SetUseTestAdapter() override {}

 private:
  std::string folder_;
};

double Ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  // Ends with 0, not 1: a machine without Chromium has nothing to measure, which is not counted as
  // a failure.
  if (!testing::ChromiumAvailable()) {
    std::printf("chromium is not installed: nothing measured\n");
    return 0;
  }
  testing::TempDir dir;
  testing::FakeCloud cloud;
  if (auto started = cloud.Start(); !started) {
    std::printf("fake cloud: %s\n", started.error().Text().c_str());
    return 1;
  }
  auto routes = testing::InstallProfileManagerRoutes(cloud, "/gw");
  // One canned reply describes the profile, so the ids made up below need no setup of their own in
  // the cloud. The adjacent literals join into a single JSON text.
  routes.Baked.Reply(testing::Json(
      200,
      testing::EnvelopeJson(200, "", "",
                            R"({"core":{"browser":{"browser_type":"verdin","core_version":134,)"
                            R"("os_type":"linux"}},"fingerprint":{},"folder_id":"f","is_local":true,"name":"B"})")));
  const std::string base = cloud.URL() + "/gw";
  auto jwt = gateway::New(gateway::CreatePamClient(base), {.hostID = [] { return Result<std::string>("h"); }});
  gateway::testing::Signer signer(SystemClock());
  // The tokens are stored before the service exists, since the gateway client it is given is built
  // on this jwt object. An Error that holds something tests true, so the branch is the failure
  // path.
  if (Error err = jwt->Update(kWorkspace,
                              signer.Sign(gateway::testing::FirstPartyClaims("u1", kWorkspace), std::chrono::hours(1)),
                              "refresh")) {
    std::printf("token: %s\n", err.Text().c_str());
    return 1;
  }

  testing::FakeAdapterConfig cfg;
  cfg.mode = "chromium";
  cfg.record = false;
  // Two cores from the same cfg, in separate folders: the first is the one the service starts its
  // browsers from, the second belongs to the adapter that is driven directly. Alike in
  // configuration, they make the adapter's figure comparable with the launcher's.
  auto folder = testing::MakeFakeCore(dir.Join("verdin_134"), cfg);
  auto bare = testing::MakeFakeCore(dir.Join("verdin_bare"), cfg);
  if (!folder || !bare) {
    std::printf("fake core could not be made\n");
    return 1;
  }

  auto hub = wsConnection::NewHub();
  auto status = status::NewProfileStatus(nullptr);
  auto loader = loader::NewLoader();
  // The zero Duration is the start grace, which would otherwise be part of each launcher sample.
  // The status and hub objects passed here go to the service below as well, so both work on the
  // same state.
  auto bp = process::New(loader, status, nullptr, Duration(0), hub);
  auto gw = std::make_shared<storage::testing::StubGateway>();
  auto storage = local::NewProfileLocalStorage(dir.Join("profiles"));
  auto client = service::NewGatewayClient(gateway::CreatePmClient(base)->ClientInterface, jwt, NewNameGenerator());
  auto svc = service::New(bp, std::make_shared<InstalledCore>(*folder), storage, client,
                          local::NewProfileDataState(storage, gw), nullptr, nullptr, gw, proxy::New(gw), status,
                          nullptr, nullptr, cloud.URL() + "/logs", "", {}, {}, hub);

  // The adapter of the bare core, started once, for the adapter's share.
  auto adapter = loader->Start(Background(), loader::NewAdapterConfig(*bare, "adapter.bin", "qvx", true));
  // Checked before the loop because the same adapter serves every run; its own launch is therefore
  // in none of the samples.
  if (!adapter) {
    std::printf("adapter: %s\n", adapter.error().Text().c_str());
    return 1;
  }

  // A warm-up start, so that the core's adapter runs before the first run.
  auto id = [](int n) { return Sprintf("00000000-0000-4000-8000-%012d", n); };
  {
    // Uses id 0, while the measured runs use 1 to 24, so no measured profile has been started
    // before. The number is padded to twelve digits, which keeps the shape of a UUID: id(7) ends
    // in 000000000007. The browser is stopped again so that it does not run beside the first
    // sample.
    auto warm = svc->Start(Background(),
                           {.UserID = std::string(kUser), .WorkspaceID = std::string(kWorkspace), .ProfileID = id(0)});
    if (!warm) {
      std::printf("warm-up start: %s\n", warm.error().Text().c_str());
      return 1;
    }
    (void)svc->Stop(Background(), id(0));
  }

  std::vector<double> launcher, direct, through;
  // Each round takes one sample of each kind, and each block stops its browser before the next
  // starts one. Browsers do not compete with each other, and slow drift of the machine falls on
  // all three series alike. Any failed start ends the program, so the medians rest on full series.
  for (int run = 1; run <= kRuns; ++run) {
    {
      const std::string pid = id(run);
      const auto t0 = Steady::now();
      auto started = svc->Start(
          Background(), {.UserID = std::string(kUser), .WorkspaceID = std::string(kWorkspace), .ProfileID = pid});
      // AdapterResponse holds the port as decimal text. The test of started has to come first, as
      // the right side reads its value; the message makes the same distinction between a failed
      // Start and a browser that did not answer.
      if (!started || !tessaro::bench::DevToolsAnswers(std::stoi(started->AdapterResponse))) {
        std::printf("launcher start failed: %s\n", started ? "no answer" : started.error().Text().c_str());
        return 1;
      }
      // The sample is taken before Stop, so shutting the browser down is not counted. The other
      // two blocks keep the same order.
      launcher.push_back(Ms(Steady::now() - t0));
      (void)svc->Stop(Background(), pid);
    }
    {
      testing::ChromiumOptions opts;
      // A new data directory for each run, so a direct start does not profit from files an earlier
      // one left behind, just as the launcher gets a new profile id each time.
      opts.userDataDir = dir.Join("direct-" + std::to_string(run));
      const auto t0 = Steady::now();
      auto b = testing::HeadlessChromium::Start(opts);
      if (!b || !tessaro::bench::DevToolsAnswers((*b)->Port())) {
        std::printf("direct start failed\n");
        return 1;
      }
      direct.push_back(Ms(Steady::now() - t0));
      (void)(*b)->Stop();
    }
    {
      adapter::StartRequest req;
      // Ids 1001 to 1024 and separate directories keep these profiles apart from those started
      // through the service.
      req.ProfileID = id(1000 + run);
      req.ProfileDirPath = dir.Join("adapter-" + std::to_string(run));
      const auto t0 = Steady::now();
      auto r = (*adapter)->Start(Background(), req);
      // Value is the port as text, like AdapterResponse above, and is read only once r is known to
      // hold a result.
      if (!r || !tessaro::bench::DevToolsAnswers(std::stoi(r->Value))) {
        std::printf("adapter start failed\n");
        return 1;
      }
      through.push_back(Ms(Steady::now() - t0));
      (void)(*adapter)->Stop(Background(), req.ProfileID);
    }
  }
  (void)bp->StopAllAdapters();
  (void)loader->StopAll();

  // With medians of 420 ms for the launcher, 400 direct and 410 through the adapter, the lines
  // below give 98% as the adapter's share, 420 / 400 = 1.050 for the launcher, just within the
  // goal, and 410 / 400 = 1.025 for the adapter. The goal is only printed: the exit code stays 0
  // when it is missed.
  const double l = Median(launcher), d = Median(direct), a = Median(through);
  std::printf("start to /json/version, medians of %d interleaved runs:\n", kRuns);
  std::printf("  launcher Start:   %.1f ms\n", l);
  std::printf("  adapter Start:    %.1f ms (%.0f%% of the launcher's)\n", a, 100 * a / l);
  std::printf("  direct Chromium:  %.1f ms\n", d);
  std::printf("ratio launcher / direct: %.3f (goal at most 1.05)\n", l / d);
  std::printf("ratio adapter / direct:  %.3f\n", a / d);
  return 0;
}
