// The composed launcher behind its local servers, on the fake cloud of the
// "local" environment (127.0.0.1:47800) with the fake adapter's core.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "common/datadir.h"
#include "common/format.h"
#include "common/json/value.h"
#include "launcher/internal/auth/auth.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/browser/service/start_test_support.h"
#include "launcher/internal/browser/storage/transfer.h"
#include "launcher/internal/cfg/cfg.h"
#include "launcher/internal/context/context.h"
#include "launcher/internal/context/create.h"
#include "launcher/internal/context/env.h"
#include "launcher/internal/gateway/lock_file.h"
#include "launcher/internal/gateway/test_support.h"
#include "launcher/internal/rest/launcher_api.h"
#include "launcher/internal/rest/servers.h"
#include "launcher/internal/tls_files.h"
#include "launcher/internal/usecase/launcher_service.h"
#include "testing/fake_adapter/fake_adapter.h"
#include "testing/fake_cloud/account.h"
#include "testing/fake_cloud/browser_core.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/fake_cloud/ip_lookup.h"
#include "testing/fake_cloud/object_storage.h"
#include "testing/fake_cloud/phone.h"
#include "testing/fake_cloud/profile_data_service.h"
#include "testing/fake_cloud/profile_manager.h"
#include "testing/local_client.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"
#include "testing/watched_child.h"

namespace tessaro::launcher::context {
namespace {

using namespace std::chrono_literals;
namespace tt = tessaro::testing;

constexpr uint16_t kCloudPort = 47800;  // the "local" environment's cloud
constexpr std::string_view kWorkspace = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kUser = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr std::string_view kFolder = "9b2c1d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e";
constexpr std::string_view kCloudProfile = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
constexpr std::string_view kLocalProfile = "5a1c2b3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
// Known to no one: no folder, no cloud data, no object.
constexpr std::string_view kUnknown = "c0ffee00-1234-4abc-9def-0123456789ab";

// The start payload of one of the two profiles.
std::string Payload(bool isLocal) { return service::testing::Baked(isLocal, kFolder); }

struct Reply {
  int status = 0;
  std::string code;
  nlohmann::json body;
};

// A signed-in user, the launcher made by Create with its local servers on
// free ports, and the cloud's services that a start and a stop reach.
class LocalAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)gateway::testing::Logged();  // the launcher's log goes to memory
    ASSERT_NO_FATAL_FAILURE(StartCloud());
    if (IsSkipped()) return;
    tt::FakeAdapterConfig fake;
    fake.version = tt::kCoreBrowserVersion;
    // The browser's data, as the adapter reads them for an upload.
    fake.answers["Plugin.GetBrowserData"] = R"({"Data":{"Cookies":"Y29va2llcw=="}})";
    fake.answers["Plugin.GetHash"] = Sprintf(R"({"Hashes":{"Cookies":%q}})", tt::ContentMD5Of("cookies"));
    auto core = tt::MakeFakeCore(common::GetDepsDir() + "/verdin_" + fake.version, fake);
    ASSERT_TRUE(core.has_value()) << core.error().Text();
    std::ofstream(*core + "/VERSION") << fake.version;

    context::Setup();
    cfg::LauncherConfig config;
    config.GwEnv = "local";
    config.ExportDirectory = home.Join("exports");
    config.ScriptsDirPath = home.Join("scripts");
    config.ScriptRunnerPath = home.Join("runner.bin");
    tt::WriteFile(config.ScriptRunnerPath, "");
    Configure(config);
    launcher = Create("7.1.0", common::GetDataDir(), config);
    auto init = launcher->Init();
    ASSERT_TRUE(init.has_value()) << init.error().Text();

    auto pair = ReadTLSKeyPairFiles();
    ASSERT_TRUE(pair.has_value()) << pair.error().Text();
    rest::ServerSettings settings =
        rest::ServerSettingsFrom(config, launcher->Version(), std::move(pair->certPEM), std::move(pair->keyPEM));
    settings.ListenPorts = std::array<uint16_t, 4>{0, 0, 0, 0};
    auto c = launcher;
    auto svc = usecase::New(c, c->BrowserService(), c->ProfileLocalStorage(), c->ProfileDataState(),
                            c->LocalDataCleaner(), c->LogCloudStorage(), c->SyncStorage(), c->JwtToken(),
                            c->ProfileStatus(), c->ProxyService(), c->CookiesService(), c->ScriptRunner(),
                            c->MobileRunner(), c->ObjectStorage(), c->PMClient(), false, {});
    auto api = std::make_shared<rest::LauncherAPI>(auth::NewAuth(c->JwtToken(), c->BrowserService(), nullptr),
                                                   c->BrowserService(), std::move(svc));
    servers = rest::NewLocalServers(std::move(settings), rest::LauncherAPIRoutes(std::move(api)));
    auto started = servers->Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
  }

  void TearDown() override {
    if (cloud) cloud->Stop();  // stalled calls end at once
    if (launcher) {
      gen::launcherapi::StopAllParams all;
      (void)launcher->BrowserService()->StopAll(Background(), all);
      (void)launcher->BrowserProcess()->StopAllAdapters();
    }
    if (servers) servers->Shutdown(Background());
  }

  // Settings a test changes before Create.
  virtual void Configure(cfg::LauncherConfig&) {}

  // The cloud on its fixed port, waiting a while for another user of it.
  void StartCloud() {
    cloud.emplace();
    auto up = cloud->Start(kCloudPort, 0);
    for (auto until = std::chrono::steady_clock::now() + 20s; !up && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(250ms);
      if (tt::LoopbackPortFree(kCloudPort)) up = cloud->Start(kCloudPort, 0);
    }
    if (!up && !tt::LoopbackPortFree(kCloudPort)) GTEST_SKIP() << "127.0.0.1:47800 stays held by another program";
    ASSERT_TRUE(up.has_value()) << up.error().Text();
    if (token.empty()) token = signer.Sign(gateway::testing::FirstPartyClaims(kUser, kWorkspace), 1h);
    pm.emplace(tt::InstallProfileManagerRoutes(*cloud, ""));
    pm->Baked.Handle([](const tt::RecordedRequest& r) {
      return tt::Json(200, Payload(r.Query().find(std::string(kLocalProfile)) != std::string::npos));
    });
    tt::InstallBrowserCoreRoutes(*cloud, "");
    tt::InstallAccountRoutes(*cloud, "", {.token = token, .refreshToken = "r1"});
    tt::InstallIpLookupRoutes(*cloud, "");
    objects.emplace(tt::InstallObjectStorageRoutes(*cloud, "/api/v1"));
    bpds = std::make_unique<tt::FakeProfileDataService>(*cloud, "");
    cloud->On("POST", "/events/create").Reply(tt::Status(201));
  }

  // Every cloud call from now on stays unanswered.
  void FreezeCloud() { cloud->On("*", "/*").Reply(tt::Stall()); }

  // A fresh cloud in place of the frozen one: its requests start anew, and
  // its profile data service holds nothing.
  void ReplaceCloud() {
    bpds.reset();
    cloud.reset();
    ASSERT_NO_FATAL_FAILURE(StartCloud());
  }

  Reply Call(std::string_view method, std::string_view target, std::string body = "", Duration patience = 60s) {
    tt::ClientOptions options;
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(patience);
    std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", "Bearer " + token}};
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    auto r = tt::HttpDo(servers->Port("HTTP"), method, target, headers, options, std::move(body));
    EXPECT_TRUE(r.has_value()) << method << " " << target << ": " << (r ? "" : r.error().Text());
    if (!r) return {};
    Reply out;
    out.status = r->status;
    out.body = nlohmann::json::parse(r->body, nullptr, false);
    if (out.body.is_object() && out.body.contains("status")) out.code = out.body["status"].value("error_code", "");
    return out;
  }

  Reply Start(std::string_view profile) {
    return Call("GET", Sprintf("/api/v1/profile/f/%s/p/%s/start", kFolder, profile));
  }
  Reply Stop(std::string_view profile, Duration patience = 60s) {
    return Call("GET", Sprintf("/api/v1/profile/stop/p/%s", profile), "", patience);
  }

  std::string ProfileDir(std::string_view profile) const {
    return Sprintf("%s/profiles/%s/%s/%s", common::GetDataDir(), kUser, kWorkspace, profile);
  }

  tt::TempDir home;
  tt::ScopedEnv homeEnv{"HOME", home.Path()};
  gateway::testing::Signer signer{SystemClock()};
  std::string token;
  std::optional<tt::FakeCloud> cloud;
  std::optional<tt::ProfileManagerRoutes> pm;
  std::optional<tt::ObjectStorageRoutes> objects;
  std::unique_ptr<tt::FakeProfileDataService> bpds;
  std::shared_ptr<Context> launcher;
  std::shared_ptr<rest::LocalServers> servers;
};

// Each request is a caller's mistake: the error table's 400, or its 404 for
// an id that names nothing, never a 500.
TEST_F(LocalAPITest, CallersMistakesAnswerTheTablesClientStatus) {
  // What the cloud answers about ids it does not know.
  pm->ProfileData.Reply(tt::Json(400, tt::EnvelopeJson(400, "", "no such profile")));
  pm->GetProfileExportData.Reply(tt::Json(400, tt::EnvelopeJson(400, "", "no such export")));
  objects->GetDownloadURLByObjectID.Reply(tt::Json(404, tt::EnvelopeJson(404, "", "object ID not found")));
  // An archive of an export the cloud does not know, a file outside the
  // bookmarks folder, and a script that links out of the scripts folder.
  const std::string archive = home.Join(std::string(kUnknown) + ".zip");
  tt::WriteFile(archive, "PK");
  const std::string outside = home.Join("bookmarks.json");
  tt::WriteFile(outside, "[]");
  std::filesystem::create_directories(home.Join("scripts"));
  tt::WriteFile(home.Join("elsewhere.js"), "console.log(1)");
  std::filesystem::create_symlink(home.Join("elsewhere.js"), home.Join("scripts/out.js"));
  const std::string upper = "C0FFEE00-1234-4ABC-9DEF-0123456789AB";

  struct Case {
    std::string name, method, target, body;
    int status;
    std::string code;
    std::string message = "";  // checked when given
  };
  const std::vector<Case> cases = {
      {"sync of an unknown profile", "PUT", Sprintf("/api/v1/profile/p/%s/localdata", kUnknown), "", 404,
       "LOCAL_PROFILE_DATA_NOT_FOUND"},
      {"sync of ..", "PUT", "/api/v1/profile/p/%2E%2E/localdata", "", 400, "BAD_REQUEST_BODY"},
      {"sync of an upper-case id", "PUT", "/api/v1/profile/p/" + upper + "/localdata", "", 400, "BAD_REQUEST_BODY"},
      {"export of an unknown profile", "POST", Sprintf("/api/v1/profile/%s/export", kUnknown), "", 400,
       "BAD_REQUEST_BODY"},
      {"export of ..", "POST", "/api/v1/profile/%2E%2E/export", "", 400, ""},
      {"download of an unknown object", "GET", Sprintf("/api/v1/object_storage/%s/download", kUnknown), "", 404,
       "ENDPOINT_NOT_FOUND"},
      {"open of an unknown object", "GET", Sprintf("/api/v1/object_storage/%s/open", kUnknown), "", 404,
       "ENDPOINT_NOT_FOUND"},
      {"import of an unknown export", "POST", "/api/v1/profile/import",
       Sprintf(R"({"import_path":%q,"is_local":true})", archive), 400, "BAD_REQUEST_BODY"},
      {"import of a file that is no export", "POST", "/api/v1/profile/import",
       R"({"import_path":"/etc/hostname","is_local":true})", 400, "BAD_REQUEST_BODY"},
      {"bookmarks outside their folder", "POST", Sprintf("/api/v1/profile/%s/bookmarks/import", kLocalProfile),
       Sprintf(R"({"operation":"append","paths":[%q]})", outside), 400, "BAD_REQUEST_BODY",
       Sprintf("unable to import bookmarks: bookmarks file %q is not inside the bookmarks folder", outside)},
      {"bookmarks that climb out", "POST", Sprintf("/api/v1/profile/%s/bookmarks/import", kLocalProfile),
       R"({"operation":"append","paths":["../../../../../../etc/hostname"]})", 400, "BAD_REQUEST_BODY",
       "unable to import bookmarks: bookmarks file \"../../../../../../etc/hostname\" is not inside the bookmarks "
       "folder"},
      {"a script linking out of its folder", "POST", "/api/v1/run_script",
       Sprintf(R"({"profile_ids":[{"profile_id":%q}],"script_file":"out.js"})", kLocalProfile), 400,
       "BAD_REQUEST_BODY"},
      {"an extension address without id", "POST", "/api/v1/create_extension_from_url",
       R"({"url":"https://chromewebstore.google.com/","browser_type":"verdin","storage_type":"cloud"})", 400,
       "BAD_REQUEST_BODY"},
      {"an object id that is no UUID", "POST", "/api/v1/object_storage/cloud_to_local", R"({"object_id":"not-a-uuid"})",
       400, "BAD_REQUEST_BODY"},
      {"a null object id", "POST", "/api/v1/object_storage/cloud_to_local", R"({"object_id":null})", 400,
       "BAD_REQUEST_BODY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body.dump();
    EXPECT_EQ(r.code, c.code) << r.body.dump();
    if (!c.message.empty() && r.body.is_object() && r.body.contains("status")) {
      EXPECT_EQ(r.body["status"].value("message", ""), c.message);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(ProfileDir(kUnknown))) << "a refusal made a folder";
}

// A phone start refused with an http_code that is no HTTP error status
// answers 502 with the service's code and message, never with that number.
TEST_F(LocalAPITest, APhoneStartRefusedUnderAnyOtherCodeAnswers502) {
  auto phones = tt::InstallPhoneRoutes(*cloud, "");
  for (std::string_view httpCode : {"399", "600", "999", "1000", "2147483647", "4294967496", "-4294967096"}) {
    SCOPED_TRACE(httpCode);
    phones.StartMobileProfiles.Reply(
        tt::Json(200, Sprintf(R"({"status":{"error_code":"PHONE_BUSY","http_code":%s,"message":"busy"}})", httpCode)));
    Reply r = Call("POST", "/api/v1/mobile_phone/launch", R"({"ids":["m-1"]})");
    EXPECT_EQ(r.status, 502) << r.body.dump();
    EXPECT_EQ(r.code, "PHONE_BUSY") << r.body.dump();
    if (r.body.is_object() && r.body.contains("status")) {
      EXPECT_EQ(r.body["status"].value("message", ""), "busy");
      EXPECT_EQ(r.body["status"].value("http_code", 0), 502);
    }
  }
  EXPECT_EQ(phones.StartMobileProfiles.Hits(), 7u);
}

// A start, or a data operation, of an id that may not name a folder
// records nothing: no status entry, no metadata request.
TEST_F(LocalAPITest, RefusedIdsLeaveNoStatus) {
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"..", "%2E%2E"},
      {"NUL", "a%00b"},
      {"60,000 characters", std::string(60'000, 'a')},
      {"upper case", "7D444840-9DC0-11D1-B245-5FFDCE74FAD2"},
  };
  for (const auto& [name, text] : ids) {
    SCOPED_TRACE(name);
    for (Reply r : {Start(text), Call("GET", Sprintf("/api/v1/profile/%s/bookmarks/export", text))}) {
      EXPECT_GE(r.status, 400) << r.body.dump();
      EXPECT_LT(r.status, 500) << r.body.dump();
      EXPECT_TRUE(launcher->ProfileStatus()->GetStatuses().empty());
    }
  }
  Reply listed = Call("GET", "/api/v1/profile/statuses");
  EXPECT_EQ(listed.body["data"]["states"], nlohmann::json::object()) << listed.body.dump();
  EXPECT_TRUE(pm->Baked.Hits() == 0) << "no metadata was asked for";
}

// The order of the cloud's requests, as "<method> <path>".
std::vector<std::string> Order(const tt::FakeCloud& cloud) {
  std::vector<std::string> order;
  for (const auto& r : cloud.Requests()) order.push_back(r.method + " " + r.Path());
  return order;
}

// The transfer doer of the launcher with each upload's body paced: one
// byte each perByte, so a small upload takes long yet never stalls.
class PacedUploads final : public common::http::HttpRequestDoer {
 public:
  PacedUploads(std::shared_ptr<common::http::HttpRequestDoer> inner, Duration perByte)
      : inner_(std::move(inner)), perByte_(perByte) {}
  Result<common::http::Response> Do(const Ctx& ctx, const common::http::Request& req) override {
    return inner_->Do(ctx, Paced(ctx, req));
  }
  Result<common::http::Response> DoStream(const Ctx& ctx, const common::http::Request& req,
                                          const common::http::ResponseSink& sink) override {
    return inner_->DoStream(ctx, Paced(ctx, req), sink);
  }

 private:
  common::http::Request Paced(const Ctx& ctx, common::http::Request req) const {
    if (!req.bodySource) return req;
    auto source = std::make_shared<common::http::BodySource>(*req.bodySource);
    req.bodySource->rewind = nullptr;
    req.bodySource->read = [source, ctx, perByte = perByte_](std::span<char> buf) -> Result<size_t> {
      if (buf.empty()) return size_t{0};
      if (ctx.WaitFor(perByte)) return Fail(ctx.Err());
      return source->read(buf.first(1));
    };
    return req;
  }

  std::shared_ptr<common::http::HttpRequestDoer> inner_;
  Duration perByte_;
};

// An upload that takes longer than any cloud call may, but moves, runs to
// its end: the data reach the cloud, the lock is released, the stopped
// event and the report are sent, and the stop answers 200.
TEST_F(LocalAPITest, AStopWhoseUploadTakesLongButMovesUploadsEverything) {
  ASSERT_EQ(Start(kCloudProfile).status, 200);
  const int64_t before = bpds->Version(std::string(kCloudProfile));
  auto plain = storage::NewTransferDoer();
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();
  // "cookies", seven bytes, each five seconds after the one before.
  auto old = storage::SetTransferDoer(std::make_shared<PacedUploads>(*plain, 5s));
  const auto began = std::chrono::steady_clock::now();
  Reply stopped = Stop(kCloudProfile, 120s);
  const auto took = std::chrono::steady_clock::now() - began;
  storage::SetTransferDoer(old);

  EXPECT_EQ(stopped.status, 200) << stopped.body.dump();
  EXPECT_GT(took, 30s) << "the upload was not slow";
  EXPECT_EQ(bpds->Files(std::string(kCloudProfile)), (tt::ProfileFiles{{"Cookies", "cookies"}}));
  EXPECT_GT(bpds->Version(std::string(kCloudProfile)), before);
  EXPECT_FALSE(std::filesystem::exists(ProfileDir(kCloudProfile) + "/QCD")) << "the data stayed dirty";
  const std::vector<std::string> order = Order(*cloud);
  auto at = [&](const std::string& what) { return std::find(order.begin(), order.end(), what) - order.begin(); };
  const auto size = static_cast<std::ptrdiff_t>(order.size());
  const auto acknowledged = at("POST /bpds/profile/data");
  EXPECT_LT(acknowledged, size) << ::testing::PrintToString(order);
  EXPECT_LT(acknowledged, at("DELETE /bpds/profile/lock")) << ::testing::PrintToString(order);
  EXPECT_LT(at("DELETE /bpds/profile/lock"), size) << ::testing::PrintToString(order);
  EXPECT_LT(at("GET /stop_profile"), size) << "no stopped event: " << ::testing::PrintToString(order);
  EXPECT_LT(at("POST /profile/stopped/" + std::string(kCloudProfile)), size)
      << "no report: " << ::testing::PrintToString(order);
}

// A cloud that answers nothing ends each of a stop's calls at that call's
// own limit of 30 s: the version request (so nothing is uploaded), the lock
// release, the stopped event and the report are each tried, and the stop
// answers 200 once they are over. Nothing is lost: the data stay marked
// dirty and the lock stays in the lock file; the next start uploads them
// before it brings anything down.
TEST_F(LocalAPITest, AFrozenCloudEndsEachStopCallAtItsLimitAndTheNextStartUploadsFirst) {
  ASSERT_EQ(Start(kCloudProfile).status, 200);
  FreezeCloud();
  cloud->ClearRequests();
  const auto began = std::chrono::steady_clock::now();
  Reply stopped = Stop(kCloudProfile, 200s);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(stopped.status, 200) << stopped.body.dump();
  EXPECT_GE(took, 4 * 30s - 1s) << "a call ended before its limit";
  EXPECT_LT(took, 4 * 30s + 20s);
  const std::vector<std::string> order = Order(*cloud);
  for (const std::string& call :
       {std::string("GET /bpds/profile/version"), std::string("DELETE /bpds/profile/lock"),
        std::string("GET /stop_profile"), "POST /profile/stopped/" + std::string(kCloudProfile)}) {
    EXPECT_EQ(std::count(order.begin(), order.end(), call), 1) << call << ": " << ::testing::PrintToString(order);
  }
  EXPECT_FALSE(launcher->BrowserProcess()->IsProfileRunning(std::string(kCloudProfile)));
  EXPECT_EQ(launcher->ProfileStatus()->GetStatus(std::string(kCloudProfile)).Status, "stopped");
  EXPECT_TRUE(std::filesystem::exists(ProfileDir(kCloudProfile) + "/QCD")) << "the data are no longer dirty";
  ASSERT_EQ(gateway::ProcessLockFile()->Path(), common::GetDataDir() + "/profiles.lock")
      << "an earlier test of this program fixed the process's lock file: run each test alone, as CTest does";
  auto locks = gateway::ProcessLockFile()->readLines();
  ASSERT_TRUE(locks.has_value()) << locks.error().Text();
  EXPECT_THAT(*locks, ::testing::Contains(Sprintf("%s,%s,%s", kWorkspace, kFolder, kCloudProfile)));

  ASSERT_NO_FATAL_FAILURE(ReplaceCloud());
  ASSERT_EQ(Start(kCloudProfile).status, 200);
  EXPECT_EQ(bpds->Files(std::string(kCloudProfile)), (tt::ProfileFiles{{"Cookies", "cookies"}}));
  const std::vector<std::string> next = Order(*cloud);
  auto at = [&](const std::string& what) { return std::find(next.begin(), next.end(), what) - next.begin(); };
  EXPECT_LT(at("POST /bpds/profile/data"), at("POST /profile/launched/" + std::string(kCloudProfile)))
      << ::testing::PrintToString(next);
  EXPECT_LT(at("POST /bpds/profile/data"), at("GET /bpds/profile/urls")) << ::testing::PrintToString(next);
}

// The launcher's end ends the profile-data transfers under way: a stop
// whose upload hangs in the storage returns once the launcher stops, with
// its data still marked dirty, and the upload is not tried again.
TEST_F(LocalAPITest, ATransferUnderWayEndsWhenTheLauncherStops) {
  ASSERT_EQ(Start(kCloudProfile).status, 200);
  bpds->StallUploads();
  auto browsers = launcher->BrowserService();
  auto supervisor = launcher->BrowserProcess();
  auto stop =
      std::async(std::launch::async, [browsers] { return browsers->Stop(Background(), std::string(kCloudProfile)); });
  ASSERT_TRUE(tt::Eventually([&] { return bpds->StorageRequests("PUT", "Cookies") == 1; }, 30s));
  EXPECT_EQ(stop.wait_for(1s), std::future_status::timeout) << "the upload did not hang";

  servers->Shutdown(Background());
  servers.reset();
  std::weak_ptr<Context> gone = launcher;
  launcher.reset();
  ASSERT_TRUE(gone.expired()) << "something still holds the launcher";
  const bool ended = stop.wait_for(10s) == std::future_status::ready;
  bpds->StallUploads(false);
  EXPECT_TRUE(ended) << "the upload went on after the launcher stopped";
  if (ended) {
    EXPECT_TRUE(stop.get().has_value()) << "the browser is gone: the stop succeeds";
  }
  EXPECT_EQ(bpds->StorageRequests("PUT", "Cookies"), 1u) << "tried again after the launcher stopped";
  EXPECT_TRUE(std::filesystem::exists(ProfileDir(kCloudProfile) + "/QCD"));
  if (!ended) stop.wait();
  (void)supervisor->StopAllAdapters();
}

// A start that arrives while a stop of the same profile does its cloud
// work waits for that stop, then starts: the stop neither uploads under it
// nor ends its browser.
TEST_F(LocalAPITest, AStartDuringAStopWaitsForItAndRuns) {
  ASSERT_EQ(Start(kCloudProfile).status, 200);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held{false};
  bpds->Routes().RemoveProfileLock.Handle([&](const tt::RecordedRequest&) {
    held = true;
    released.wait();
    return tt::Json(200, tt::EnvelopeJson(200));
  });
  auto stop = std::async(std::launch::async, [&] { return Stop(kCloudProfile); });
  ASSERT_TRUE(tt::Eventually([&] { return held.load(); }, 20s));
  const size_t metadataAsked = pm->Baked.Hits();
  auto start = std::async(std::launch::async, [&] { return Start(kCloudProfile); });
  // While the stop holds on, the start asks nothing, and a second start
  // finds the first under way.
  EXPECT_FALSE(tt::Eventually([&] { return pm->Baked.Hits() > metadataAsked; }, 2s)) << "the start did not wait";
  Reply second = Start(kCloudProfile);
  EXPECT_EQ(second.status, 409) << second.body.dump();
  EXPECT_EQ(second.code, "PROFILE_ALREADY_RUNNING");
  release.set_value();
  EXPECT_EQ(stop.get().status, 200);
  Reply started = start.get();
  EXPECT_EQ(started.status, 200) << started.body.dump();
  EXPECT_TRUE(launcher->BrowserProcess()->IsProfileRunning(std::string(kCloudProfile)));
  EXPECT_EQ(launcher->ProfileStatus()->GetStatus(std::string(kCloudProfile)).Status, "browser_running");
  // The stop's report came before the new start's metadata request.
  std::vector<std::string> order;
  for (const auto& r : cloud->Requests()) order.push_back(r.method + " " + r.Path());
  auto last = [&](const std::string& what) {
    return std::find(order.rbegin(), order.rend(), what).base() - order.begin() - 1;
  };
  EXPECT_LT(last("POST /profile/stopped/" + std::string(kCloudProfile)), last("GET /profile/baked"))
      << ::testing::PrintToString(order);
}

// A cloud profile whose adapter cannot send its data (a reply over the
// plug-in's frame limit) still stops in bounded time: the upload fails at
// once, the data stay marked for the next start, the lock is given back and
// the stop is reported.
TEST_F(LocalAPITest, AStopWhoseDataCannotBeSentGoesOn) {
  const std::string core = common::GetDepsDir() + "/verdin_" + std::string(tt::kCoreBrowserVersion);
  auto fake = tt::ReadFakeAdapterConfig(core);
  ASSERT_TRUE(fake.has_value()) << fake.error().Text();
  fake->maxReplyBytes = 64 << 10;
  fake->answers["Plugin.GetBrowserData"] = Sprintf(R"({"Data":{"Cookies":"%s"}})", std::string(96 << 10, 'A'));
  ASSERT_FALSE(tt::WriteFakeAdapterConfig(core, *fake));
  ASSERT_EQ(Start(kCloudProfile).status, 200);

  const auto began = std::chrono::steady_clock::now();
  Reply stopped = Stop(kCloudProfile);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  EXPECT_EQ(stopped.status, 200) << stopped.body.dump();
  EXPECT_FALSE(launcher->BrowserProcess()->IsProfileRunning(std::string(kCloudProfile)));
  EXPECT_EQ(launcher->ProfileStatus()->GetStatus(std::string(kCloudProfile)).Status, "stopped");
  EXPECT_THAT(gateway::testing::Logged().Text(),
              ::testing::HasSubstr(Sprintf("can't get browser data files. profileID: %s err: reply to "
                                           "Plugin.GetBrowserData cannot be sent",
                                           kCloudProfile)));
  EXPECT_TRUE(cloud->Requests("POST", "/bpds/profile/data").empty()) << "data were uploaded";
  EXPECT_TRUE(std::filesystem::exists(ProfileDir(kCloudProfile) + "/QCD")) << "the data are no longer dirty";
  EXPECT_EQ(cloud->Requests("DELETE", "/bpds/profile/lock").size(), 1u);
  EXPECT_EQ(cloud->Requests("POST", "/profile/stopped/" + std::string(kCloudProfile)).size(), 1u);
}

}  // namespace
}  // namespace tessaro::launcher::context
