// The fixture of the browser service's own tests: the service as New builds
// it, over the fake cloud (profile manager, profile data, core, account, IP
// lookup and logs routes on "/gw" and "/logs"), the real supervisor with the
// fake adapter, the real proxy factory, a test forward proxy, a recording
// core registry, and a WebSocket client of the hub.
//
// The gateway is a LookupGateway (IP lookups on the fake cloud) that hands
// locks, cores, restrictions and gates to the real gateway and plays the
// proxy network and ISP credentials as a test scripts them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser_adapter_loader/pkg/loader/loader.h"
#include "common/format.h"
#include "launcher/internal/browser/core/browser_core.h"
#include "launcher/internal/browser/process/browser_process.h"
#include "launcher/internal/browser/proxy/proxy.h"
#include "launcher/internal/browser/proxy/test_support.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/browser/service/browser_service_impl.h"
#include "launcher/internal/browser/service/test_support.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/status/registries.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/rest/servers.h"
#include "launcher/internal/rest/servers_test_support.h"
#include "launcher/internal/rest/wsConnection/hub.h"
#include "openapi/gen/responses_proxyNM/isp.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/fake_cloud/account.h"
#include "testing/fake_cloud/browser_core.h"
#include "testing/fake_cloud/ip_lookup.h"
#include "testing/fake_cloud/profile_data.h"
#include "testing/forward_proxy/forward_proxy.h"
#include "testing/local_client.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace tessaro::launcher::service::testing {

using JsonValue = nlohmann::json;

// Builds the service over a fake cloud with its real supervisor, proxy factory and hub, so that a
// test can script answers, call the service and then read what was recorded. SetUp wires the parts
// in order: cloud routes first, then the gateway, then the supervisor, then the service that takes
// both. The supervisor and the service share one status registry and one hub, so what either
// records can show up in the pushed frames. Known gives the supervisor a profile with a running
// adapter. Listen must come before Pushed or PushedStatuses, because those read from the client it
// connects.
inline constexpr std::string_view kUser = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
inline constexpr std::string_view kFolder = "9b2c1d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e";
inline constexpr std::string_view kLogsKey = "logs-key-0123456789";

// A core registry that records what it is asked and answers what a test
// scripts.
class RecordingCores final : public core::BrowserCore {
 public:
  // Compared as a whole by the defaulted equality, so a call without a minor version differs from
  // one that asks for minor version 0.
  struct CoreCall {
    std::string workspaceID, browserType;
    int majorVersion = 0;
    std::optional<int> minorVersion;
    friend bool operator==(const CoreCall &, const CoreCall &) = default;
  };

  // The scripted answers are public and a test writes them without the lock, so they are to be set
  // before the service starts calling.
  Result<std::string> coreInRoutine = std::string("/deps/verdin_134");
  // Value-initialised, which is success: deletes work until a test assigns a failure.
  Result<void> deleted{};
  std::vector<std::string> local{"134.0.1", "132.0.7"};
  // What GetCoreInfo answers (none by default).
  std::shared_ptr<const core::LinkRecord> coreInfo;

  // Returns a copy taken under the lock, so a test can look at the calls while another thread of
  // the service is still adding to them.
  std::vector<CoreCall> CoreCalls() const {
    std::lock_guard lock(mu_);
    return coreCalls_;
  }
  std::vector<std::pair<std::string, int>> Deletes() const {
    std::lock_guard lock(mu_);
    return deletes_;
  }
  bool TestAdapter() const {
    std::lock_guard lock(mu_);
    return testAdapter_;
  }

  // The call is recorded before the scripted result is returned, so a delete scripted to fail
  // still appears in Deletes.
  Result<void> Delete(const std::string &browserType, int majorVersion) override {
    std::lock_guard lock(mu_);
    deletes_.emplace_back(browserType, majorVersion);
    return deleted;
  }
  Result<std::string> Download(const Ctx &, const std::string &, const std::string &, const core::LinkRecord &,
                               std::shared_ptr<status::DownloadProgress>, const core::IpRecord &) override {
    return Fail(NewError("not used by these tests"));
  }
  std::string GetAdapterBinaryName() override { return "adapter.bin"; }
  // Records the arguments first and then answers, so CoreCalls also holds the requests that were
  // scripted to fail. An empty CoreCalls therefore proves that no core was asked for this way.
  Result<std::string> GetCoreInRoutine(const Ctx &, const std::string &workspaceID, const std::string &browserType,
                                       int majorVersion, std::optional<int> minorVersion) override {
    std::lock_guard lock(mu_);
    coreCalls_.push_back({workspaceID, browserType, majorVersion, minorVersion});
    return coreInRoutine;
  }
  // Neither recorded nor locked: the pointer is read as it stands, so it must not be changed while
  // calls are running.
  std::shared_ptr<const core::LinkRecord> GetCoreInfo(const Ctx &, const std::string &, const std::string &, int,
                                                      std::optional<int>) override {
    return coreInfo;
  }
  Result<std::string> GetLocalCore(const std::string &, const std::string &) override {
    return Fail(NewError("not used by these tests"));
  }
  // Only "verdin" has local cores; any other browser type gets an empty list, not an error.
  std::vector<std::string> GetLocalCores(const std::string &browserType) override {
    return browserType == "verdin" ? local : std::vector<std::string>{};
  }
  void Init() override {}
  void SetUseTestAdapter() override {
    std::lock_guard lock(mu_);
    testAdapter_ = true;
  }

 private:
  // Guards the recorded lists and the flag below. It is mutable because the const getters lock it
  // too.
  mutable std::mutex mu_;
  std::vector<CoreCall> coreCalls_;
  std::vector<std::pair<std::string, int>> deletes_;
  bool testAdapter_ = false;
};

// See the file's comment.
class ServiceGateway final : public proxy::testing::LookupGateway {
 public:
  // The address goes to the base class for the IP lookups, while the real gateway is kept for the
  // calls that are passed on.
  ServiceGateway(std::string cloudURL, std::shared_ptr<gateway::Gateway> real)
      : LookupGateway(std::move(cloudURL)), real_(std::move(real)) {}

  // Scripted before the calls.
  Result<std::shared_ptr<gen::responses_proxyNM::ISPLaunchCredentials>> isp =
      Fail(NewError("no isp credentials scripted"));
  // The one proxy network answer that succeeds unscripted. The credentials and the connection URL
  // fail with a telling text until a test sets them, so a forgotten script shows up by name.
  Result<int64_t> traffic = 1000;
  Result<std::string> connectionURL = Fail(NewError("no connection url scripted"));

  // The proxy network's and the ISP calls, in order: "isp <ip id>",
  // "traffic", "setup <user>", "url".
  std::vector<std::string> Network() const {
    std::lock_guard lock(mu_);
    return network_;
  }

  // Passed on to the real gateway like the next four methods, so the request arrives at the fake
  // cloud and can be counted there.
  Error RemoveProfileLock(const Ctx &ctx, std::string_view ws, std::string_view folder,
                          std::string_view profile) override {
    return real_->RemoveProfileLock(ctx, ws, folder, profile);
  }
  Result<std::shared_ptr<gen::responses_BCS::BrowserCoresListResponseData>> GetCoresList(const Ctx &ctx,
                                                                                         std::string_view ws) override {
    return real_->GetCoresList(ctx, ws);
  }
  Result<std::optional<std::map<std::string, int64_t>>> GetLatestCores(const Ctx &ctx, std::string_view ws,
                                                                       std::optional<std::string> type,
                                                                       std::optional<std::string> os) override {
    return real_->GetLatestCores(ctx, ws, std::move(type), std::move(os));
  }
  Result<std::map<std::string, bool>> IsFeatureEnabled(const Ctx &ctx, std::string_view ws,
                                                       const std::vector<std::string> &names) override {
    return real_->IsFeatureEnabled(ctx, ws, names);
  }
  Result<gen::structs::WorkspaceRestrictions> GetWorkspaceRestriction(const Ctx &ctx, std::string_view ws) override {
    return real_->GetWorkspaceRestriction(ctx, ws);
  }

  // Noted before the answer, so a scripted failure is still listed: an IP id of "ip-7" gives the
  // entry "isp ip-7".
  Result<std::shared_ptr<gen::responses_proxyNM::ISPLaunchCredentials>> IspLaunchCredentials(
      const Ctx &, std::string_view, std::string_view, std::string_view ispIPID) override {
    Note("isp " + std::string(ispIPID));
    return isp;
  }
  Result<int64_t> ProxyTrafficRemaining(const Ctx &, std::string_view) override {
    Note("traffic");
    return traffic;
  }
  // Has no scripted failure. Each call makes a new settings object with only the protocol filled
  // in, so a caller that changes it does not affect the next call.
  Result<std::shared_ptr<gen::structs::ProxySettings>> ProxyProfileSetup(const Ctx &, std::string_view,
                                                                         std::string_view username) override {
    Note("setup " + std::string(username));
    auto s = std::make_shared<gen::structs::ProxySettings>();
    s->Protocol = "http";
    return s;
  }
  Result<std::string> ProxyConnectionURL(const Ctx &, std::string_view, const gen::structs::ProxySettings &) override {
    Note("url");
    return connectionURL;
  }

 private:
  // The entries stand in the order in which the calls took the lock, which is what lets a test
  // compare Network as a sequence.
  void Note(std::string what) {
    std::lock_guard lock(mu_);
    network_.push_back(std::move(what));
  }
  std::shared_ptr<gateway::Gateway> real_;
  mutable std::mutex mu_;
  std::vector<std::string> network_;
};

class ServiceTest : public LaunchCloud {
 protected:
  void SetUp() override {
    LaunchCloud::SetUp();
    // A failed ASSERT in the base class only returns from the base's SetUp. Without this check the
    // wiring would go on over a cloud that may not be up.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(forward.Start());
    bpds.emplace(tessaro::testing::InstallProfileDataRoutes(cloud, "/gw"));
    bcs.emplace(tessaro::testing::InstallBrowserCoreRoutes(cloud, "/gw"));
    account.emplace(tessaro::testing::InstallAccountRoutes(cloud, "/gw", {.token = token, .refreshToken = "r"}));
    // The IP lookup routes are installed twice under different prefixes and kept as separate
    // routes, so a test can script and count the direct lookup and the one through a proxy
    // independently.
    direct.emplace(tessaro::testing::InstallIpLookupRoutes(cloud, "/gw").ConnectionIp);
    throughProxy.emplace(tessaro::testing::InstallIpLookupRoutes(cloud, "/check").ConnectionIp);
    events.emplace(cloud.On("POST", "/logs/events/create").Reply(tessaro::testing::Status(201)));
    gw = std::make_shared<ServiceGateway>(cloud.URL(), gateway::NewGateway(Base(), "", jwt));
    // Gets the same status registry and hub that Build hands to the service, and has to exist
    // before Build runs because the service takes it as an argument.
    bp = process::New(loader, status, nullptr, Duration(0), hub);
    svc = Build(std::string(kLogsKey));
  }

  // GoogleTest runs this even when SetUp stopped early, hence the null checks. The service goes
  // first, then the adapters, the client and the servers; the fake cloud goes last because the
  // others may still talk to it.
  void TearDown() override {
    svc.reset();
    if (bp) (void)bp->StopAllAdapters();
    ws.reset();
    if (servers) servers->Shutdown(Background());
    LaunchCloud::TearDown();
  }

  // The service as New builds it, with this logs key and address (the
  // fake cloud's "/logs" when empty).
  std::shared_ptr<BrowserService> Build(std::string logsKey, std::string logsURL = "") {
    if (logsURL.empty()) logsURL = cloud.URL() + "/logs";
    // A second call gives another service with its own proxy factory over the same supervisor,
    // cores, gateway, status and hub, so both see the same state.
    return New(bp, cores, nullptr, client, nullptr, nullptr, nullptr, gw, proxy::New(gw), status, nullptr, nullptr,
               std::move(logsURL), std::move(logsKey), {}, {"127.0.0.1"}, hub);
  }
  // The cast is unchecked: it relies on svc holding the implementation class, and on svc not
  // having been reset.
  browserServiceImpl &Impl() { return static_cast<browserServiceImpl &>(*svc); }

  // The supervisor knows the profile: its record is stored and the fake
  // adapter of its core runs.
  void Known(std::string_view id, bool isLocal = false, bool isQuick = false) {
    // Made once and reused, so several known profiles run on the same fake core and their adapter
    // calls are read from the same place.
    if (fakeCore.empty()) {
      auto made = tessaro::testing::MakeFakeCore(dir.Join("verdin_134"));
      ASSERT_TRUE(made) << made.error().Text();
      fakeCore = *made;
    }
    process::ProfileMeta meta;
    meta.UserID = kUser;
    meta.ProfileID = id;
    meta.WorkspaceID = kWorkspace;
    meta.BrowserPath = fakeCore;
    meta.BrowserType = "verdin";
    meta.IsLocal = isLocal;
    meta.IsQuick = isQuick;
    auto started = bp->StartAdapter(meta, "adapter.bin");
    // A failure here leaves only this helper, and the calling test goes on unless it checks for a
    // fatal failure itself.
    ASSERT_TRUE(started) << started.error().Text();
  }

  // A WebSocket client of the hub, through the local servers.
  tessaro::testing::WsClient &Listen() {
    servers = rest::NewLocalServers(rest::testfixture::Settings(), nullptr, hub);
    auto started = servers->Start();
    // EXPECT and not ASSERT, because ASSERT needs a function returning void and this one returns a
    // reference.
    EXPECT_TRUE(started.has_value()) << started.error().Text();
    auto c = tessaro::testing::WsClient::Connect(servers->Port("WS"), "/ws/data");
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    ws = std::make_unique<tessaro::testing::WsClient>(std::move(*c));
    // Connecting does not yet mean that the hub has registered the client, and a frame pushed in
    // between would be missed. The count must be exactly one, so no other client may be connected.
    EXPECT_TRUE(tessaro::testing::Eventually([&] { return hub->ClientCount() == 1; }, std::chrono::seconds(10)));
    return *ws;
  }

  // Every frame pushed since the last call: a marker warning is pushed last
  // and read up to; it is cleared again.
  std::vector<JsonValue> Pushed() {
    static constexpr const char *kMarker = "00000000-0000-4000-8000-00000000beef";
    Impl().extensionWarnings->OnSkipped(kMarker, {});
    Impl().push();
    // Cleared before the reading starts. If it stayed, the first frame of the next call would
    // carry the marker and that call would return nothing.
    Impl().extensionWarnings->Clear(kMarker);
    std::vector<JsonValue> out;
    for (;;) {
      // The time limit turns a lost marker into a test failure with the frames read so far,
      // instead of a test that hangs.
      auto frame = ws->Read(std::chrono::seconds(20));
      if (!frame) {
        ADD_FAILURE() << "no push: " << frame.error().Text();
        return out;
      }
      auto value = JsonValue::parse(*frame);
      for (const auto &w : value["Extensions"]) {
        // The frame with the marker ends the reading and is not part of the result.
        if (w["profile_id"] == kMarker) return out;
      }
      out.push_back(std::move(value));
    }
  }
  // The status words pushed for the profile, in order.
  std::vector<std::string> PushedStatuses(std::string_view id) {
    std::vector<std::string> out;
    for (const auto &frame : Pushed()) {
      for (const auto &p : frame["Profiles"]) {
        if (p["ProfileID"] == id) out.push_back(p["Status"]);
      }
    }
    return out;
  }

  tessaro::testing::TempDir dir;
  // Empty until the first Known, which uses that to decide whether the core has to be made.
  std::string fakeCore;
  tessaro::testing::ForwardProxy forward;
  std::optional<tessaro::testing::ProfileDataRoutes> bpds;
  std::optional<tessaro::testing::BrowserCoreRoutes> bcs;
  std::optional<tessaro::testing::AccountRoutes> account;
  std::optional<tessaro::testing::Route> direct, throughProxy, events;
  std::shared_ptr<ServiceGateway> gw;
  // This registry and the status, loader and hub below are created with the fixture object, so
  // SetUp can already pass them on.
  std::shared_ptr<RecordingCores> cores = std::make_shared<RecordingCores>();
  std::shared_ptr<status::ProfileStatus> status = status::NewProfileStatus(nullptr);
  std::shared_ptr<loader::AdapterLoader> loader = loader::NewLoader();
  std::shared_ptr<wsConnection::Hub> hub = wsConnection::NewHub();
  std::shared_ptr<process::BrowserProcess> bp;
  std::shared_ptr<BrowserService> svc;
  std::shared_ptr<rest::LocalServers> servers;
  std::unique_ptr<tessaro::testing::WsClient> ws;
};

}  // namespace tessaro::launcher::service::testing
