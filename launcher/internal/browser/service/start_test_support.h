// The fixture of the start, quick start and stop tests: the service fixture
// with real local storage and markers under the test folder, a gateway that
// hands locks, migration lists, versions, core links and usage events to the real
// gateway on the fake cloud, a core registry that answers the fake adapter's
// core, and a scripted cloud data engine.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/datadir.h"
#include "launcher/internal/browser/service/browser_service_test_support.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/sync/cloud_storage.h"
#include "openapi/gen/responses_BCS/core.h"
#include "openapi/gen/responses_object_storage/objects.h"
#include "testing/fake_cloud/profile_manager.h"

namespace tessaro::launcher::service::testing {

// The lock file of the process lives in a private HOME of this test
// program, never in the user's own.
inline const std::string &StartHome() {
  // Function-local statics are built on the first call, so all tests of the process share one
  // folder and the path stays the same from call to call.
  static tessaro::testing::TempDir home;
  // The initializer runs once per process, and the last argument, 1, makes setenv replace a HOME
  // that is already set. The home line has to stay above it, because the lambda reads the path.
  static const bool set = [] { return ::setenv("HOME", home.Path().c_str(), 1) == 0; }();
  // The stored result is checked on each call, so a failed setenv shows up in every test that
  // comes through here, not just in the first.
  EXPECT_TRUE(set);
  return home.Path();
}

// See the file's comment; the proxy network stays with LookupGateway's
// stubs.
class StartGateway final : public proxy::testing::LookupGateway {
 public:
  // The URL goes to the base class only. The real gateway arrives already built with its own
  // address, and calls without an override here never reach it.
  StartGateway(std::string cloudURL, std::shared_ptr<gateway::Gateway> real)
      : LookupGateway(std::move(cloudURL)), real_(std::move(real)) {}

  Error LockProfile(const Ctx &ctx, std::string_view ws, std::string_view folder, std::string_view profile,
                    std::optional<std::string> reason, int64_t version) override {
    // The reason is moved because this wrapper has no further use for it; the real gateway's error
    // goes back unchanged, so a scripted cloud refusal reaches the service as it is.
    return real_->LockProfile(ctx, ws, folder, profile, std::move(reason), version);
  }
  Error RemoveProfileLock(const Ctx &ctx, std::string_view ws, std::string_view folder,
                          std::string_view profile) override {
    return real_->RemoveProfileLock(ctx, ws, folder, profile);
  }
  Result<std::vector<std::shared_ptr<gen::responses_BPDS::StorageUrlItem>>> GetProfileDataMigrationReadUrls(
      const Ctx &ctx, std::string_view ws, std::string_view folder, std::string_view profile) override {
    return real_->GetProfileDataMigrationReadUrls(ctx, ws, folder, profile);
  }
  Result<std::shared_ptr<gen::responses_BCS::GetCoreDownloadLinkData>> GetCoreDownloadLink(
      const Ctx &ctx, std::string_view ws, std::string_view type, int64_t major,
      std::optional<int64_t> minor) override {
    return real_->GetCoreDownloadLink(ctx, ws, type, major, minor);
  }
  Result<int64_t> GetNewVersionValue(const Ctx &ctx, std::string_view ws, std::string_view folder,
                                     std::string_view profile, int64_t version) override {
    return real_->GetNewVersionValue(ctx, ws, folder, profile, version);
  }
  // What the extension sync finds: no extension unless a test says so.
  Result<std::vector<std::shared_ptr<gen::responses_object_storage::ProfileObjectUsage>>> usages =
      std::vector<std::shared_ptr<gen::responses_object_storage::ProfileObjectUsage>>{};
  // The arguments are ignored and the current value of usages is copied out, so a test sets a list
  // or a failure before the start that should meet it.
  Result<std::vector<std::shared_ptr<gen::responses_object_storage::ProfileObjectUsage>>> GetProfileObjectUsages(
      const Ctx &, std::string_view, std::string_view) override {
    return usages;
  }
  Error StartProfile(const Ctx &ctx, std::string_view ws, std::string_view profile,
                     const gen::structs::BrowserOSType &os, const gen::structs::BrowserType &type,
                     bool isLocal) override {
    return real_->StartProfile(ctx, ws, profile, os, type, isLocal);
  }

 private:
  std::shared_ptr<gateway::Gateway> real_;
};

// Answers one core folder for every version, and a download record unless
// told otherwise.
class StartCores final : public core::BrowserCore {
 public:
  // SetUp replaces this default with the fake core's folder. A test can assign a failure instead
  // to make the core lookup fail.
  Result<std::string> coreInRoutine = std::string();
  // The lambda fills a mutable record and hands it out as a pointer to const, so callers share one
  // record they can't change. A test swaps the pointer rather than editing the record. The version
  // is the same as in the payloads of QuickReady and Baked.
  std::shared_ptr<const core::LinkRecord> coreInfo = [] {
    auto r = std::make_shared<core::LinkRecord>();
    r->BrowserVersion = "134.0.6998.35";
    return r;
  }();

  Result<void> Delete(const std::string &, int) override { return {}; }
  // Failing here makes a start that wrongly falls through to a download visible, where an invented
  // path would hide it.
  Result<std::string> Download(const Ctx &, const std::string &, const std::string &, const core::LinkRecord &,
                               std::shared_ptr<status::DownloadProgress>, const core::IpRecord &) override {
    return Fail(NewError("not used by these tests"));
  }
  std::string GetAdapterBinaryName() override { return "adapter.bin"; }
  Result<std::string> GetCoreInRoutine(const Ctx &, const std::string &, const std::string &, int,
                                       std::optional<int>) override {
    return coreInRoutine;
  }
  std::shared_ptr<const core::LinkRecord> GetCoreInfo(const Ctx &, const std::string &, const std::string &, int,
                                                      std::optional<int>) override {
    return coreInfo;
  }
  Result<std::string> GetLocalCore(const std::string &, const std::string &) override {
    return Fail(NewError("not used by these tests"));
  }
  std::vector<std::string> GetLocalCores(const std::string &) override { return {}; }
  void Init() override {}
  void SetUseTestAdapter() override {}
};

// The cloud data engine as a test scripts it; records "migration <url>" and
// "sync <folder id>".
class ScriptedCloudStorage final : public sync::ProfileCloudStorage {
 public:
  // Neither this result nor syncToLocal is guarded by the mutex, so set them before the service
  // can call in from another thread.
  Result<std::string> migration = std::string();
  Error syncToLocal{};

  // Returns a copy taken under the lock, so a test can inspect the calls while another thread is
  // still adding to them.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  Result<std::string> DownloadDataForMigration(std::string_view url) override {
    // Noted before the scripted result is returned, so a call that is made to fail is recorded
    // too.
    Note("migration " + std::string(url));
    return migration;
  }
  // Fails without a note, so an upload attempt leaves no entry in Calls.
  Error SyncToCloud(const Ctx &, std::string_view, std::string_view, std::string_view, std::string_view) override {
    return NewError("not used by these tests");
  }
  Error SyncToLocal(const Ctx &, std::string_view, std::string_view, std::string_view folderID,
                    std::string_view) override {
    // Only the folder is kept: a sync of folder "f1" reads "sync f1", whichever profile it was
    // for.
    Note("sync " + std::string(folderID));
    return syncToLocal;
  }

 private:
  void Note(std::string what) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(what));
  }
  // Mutable so that the const method Calls can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// The real marker state, with one method made to fail when a test names it.
class FaultyDataState final : public local::ProfileDataState {
 public:
  explicit FaultyDataState(std::shared_ptr<local::ProfileDataState> real) : real_(std::move(real)) {}

  // Holds one exact method name at a time, and takes effect only in the methods that ask Fails.
  // With "SetFolder" here, SetFolder returns ErrInjected while EnableCloudSync still reaches the
  // real state.
  std::string failing;  // "SetFolder", "DisableCloudSync", ...
  // Runs before each marker write, with the method's name.
  std::function<void(std::string_view method)> onWrite;
  // One shared value, so a test can tell the injected failure from an error of the real state.
  inline static const Error ErrInjected = NewError("marker write refused");

  // When the failure is chosen the real state isn't called at all, so the marker stays as it was
  // before. The other methods that ask Fails work the same way.
  Error ClearProfileDirty(std::string_view u, std::string_view w, std::string_view p) override {
    return Fails("ClearProfileDirty") ? ErrInjected : real_->ClearProfileDirty(u, w, p);
  }
  Error DisableCloudSync(std::string_view u, std::string_view w, std::string_view p) override {
    return Fails("DisableCloudSync") ? ErrInjected : real_->DisableCloudSync(u, w, p);
  }
  Error EnableCloudSync(std::string_view u, std::string_view w, std::string_view p) override {
    return Fails("EnableCloudSync") ? ErrInjected : real_->EnableCloudSync(u, w, p);
  }
  // Reads pass straight through: they neither run onWrite nor can be made to fail.
  Result<std::pair<std::string, std::string>> GetBrowserVersion(std::string_view u, std::string_view w,
                                                                std::string_view p) override {
    return real_->GetBrowserVersion(u, w, p);
  }
  Result<std::string> GetFolder(std::string_view u, std::string_view w, std::string_view p) override {
    return real_->GetFolder(u, w, p);
  }
  Result<int64_t> GetLocalVersion(std::string_view u, std::string_view w, std::string_view p) override {
    return real_->GetLocalVersion(u, w, p);
  }
  Error IncreaseLocalVersion(const Ctx &ctx, std::string_view u, std::string_view w, std::string_view p) override {
    return Fails("IncreaseLocalVersion") ? ErrInjected : real_->IncreaseLocalVersion(ctx, u, w, p);
  }
  bool IsCloudSync(std::string_view u, std::string_view w, std::string_view p) override {
    return real_->IsCloudSync(u, w, p);
  }
  bool IsProfileDirty(std::string_view u, std::string_view w, std::string_view p) override {
    return real_->IsProfileDirty(u, w, p);
  }
  Error MarkProfileDirty(std::string_view u, std::string_view w, std::string_view p) override {
    return real_->MarkProfileDirty(u, w, p);
  }
  Error SetFolder(std::string_view u, std::string_view w, std::string_view p, std::string_view f) override {
    return Fails("SetFolder") ? ErrInjected : real_->SetFolder(u, w, p, f);
  }
  Error UpdateBrowserVersion(std::string_view u, std::string_view w, std::string_view p, std::string_view type,
                             std::string_view version) override {
    return Fails("UpdateBrowserVersion") ? ErrInjected : real_->UpdateBrowserVersion(u, w, p, type, version);
  }

 private:
  bool Fails(std::string_view method) const {
    // The hook runs before the comparison, so it may set failing and thereby refuse this very
    // write. The check is needed because calling an empty std::function throws.
    if (onWrite) onWrite(method);
    return failing == method;
  }
  std::shared_ptr<local::ProfileDataState> real_;
};

// Holds one %s, the proxy_masking value, so it is valid flags JSON only after Sprintf has filled
// it. Any literal percent sign added here would be read as part of the format.
#define QUICK_FLAGS                                                                                                 \
  R"({"audio_masking":"natural","fonts_masking":"mask","geolocation_masking":"mask","geolocation_popup":"prompt",)" \
  R"("graphics_masking":"mask","graphics_noise":"natural","localization_masking":"mask",)"                          \
  R"("media_devices_masking":"mask","navigator_masking":"mask","ports_masking":"natural",)"                         \
  R"("proxy_masking":"%s","screen_masking":"mask","timezone_masking":"mask","webrtc_masking":"mask"})"

// The profile manager's quick answer: a verdin 134 core, with a proxy that
// nothing listens behind when withProxy.
inline std::string QuickReady(bool withProxy) {
  // The object is left open on purpose: the proxy member, if wanted, is appended first and the
  // closing brace is added after it.
  std::string core =
      R"({"abort_start_if_proxy_leaks":false,"auto_update_core":false,"browser":{"browser_type":"verdin",)"
      R"("core_version":134,"os_type":"linux"},"browser_version":"134.0.6998.35")";
  if (withProxy) core += R"(,"proxy":{"type":"http","host":"127.0.0.1","port":1})";
  core += "}";
  return tessaro::testing::EnvelopeJson(200, "", "",
                                        R"({"core":)" + core + R"(,"fingerprint":{},"flags":)" +
                                            Sprintf(QUICK_FLAGS, "mask") +
                                            R"(,"folder_id":"","is_local":true,"name":""})");
}

// A start payload: a verdin 134 core without proxy, of a local or a cloud
// profile in folder.
inline std::string Baked(bool isLocal, std::string_view folder = kFolder, int major = 134,
                         std::string_view type = "verdin", std::string_view name = "Shop") {
  // The flags are formatted first and inserted through %s as finished text. A call Baked(false,
  // "f1") gives "folder_id":"f1" and "is_local":false. The major changes core_version alone;
  // browser_version keeps its 134 value, so a test of another major sees the two differ.
  return tessaro::testing::EnvelopeJson(
      200, "", "",
      Sprintf(R"({"core":{"abort_start_if_proxy_leaks":false,"auto_update_core":false,"browser":{"browser_type":%q,)"
              R"("core_version":%d,"os_type":"linux"},"browser_version":"134.0.6998.35"},"fingerprint":{},)"
              R"("flags":%s,"folder_id":%q,"is_local":%t,"name":%q})",
              type, major, Sprintf(QUICK_FLAGS, "mask"), folder, isLocal, name));
}

// Ties the doubles above to one service: SetUp builds them in order of dependence, Rebuild makes a
// service on them, and the helpers below read back what a start left on disk, in the fake cloud
// and in the fake adapter.
class StartTest : public ServiceTest {
 public:
  // Open to the tables of cases.
  using ServiceTest::bpds;
  using ServiceTest::dir;
  using ServiceTest::routes;
  using ServiceTest::svc;

 protected:
  void SetUp() override {
    (void)StartHome();
    // The base goes first because the lines below build on its members, such as the cloud and the
    // service they replace.
    ServiceTest::SetUp();
    // A fatal assertion in the base only returns from the base's SetUp, so without this check the
    // set-up would go on over a half-built fixture.
    if (HasFatalFailure()) return;
    auto made = tessaro::testing::MakeFakeCore(dir.Join("verdin_134"));
    ASSERT_TRUE(made) << made.error().Text();
    fakeCore = *made;
    // From here on the core registry and the fixture's helpers mean the same folder, so the
    // adapter that a start launches is the one Configure and AdapterCalls look at.
    startCores->coreInRoutine = fakeCore;
    storage = local::NewProfileLocalStorage(dir.Join("profiles"));
    startGw = std::make_shared<StartGateway>(cloud.URL(), gateway::NewGateway(Base(), "", jwt));
    // The markers need both the storage and the gateway, so those two are made first. The wrapper
    // passes everything through until a test sets failing.
    markers = std::make_shared<FaultyDataState>(local::NewProfileDataState(storage, startGw));
    // Comes after all the doubles, because Rebuild hands over the pointers as they are at that
    // moment; a double replaced later would not reach this service.
    svc = Rebuild({});
    // The default answer is a local profile; a test that needs a cloud profile or another folder
    // gives the route its own reply.
    routes->Baked.Reply(tessaro::testing::Json(200, Baked(true)));
  }

 public:
  // Returns a new service and leaves svc alone, so the caller decides whether to assign it. It
  // shares storage, markers and scripts with earlier ones, which lets a test see what a fresh
  // service makes of state already on disk.
  std::shared_ptr<BrowserService> Rebuild(std::vector<std::string> supported, std::string logsKey = "") {
    if (logsKey.empty()) logsKey = kLogsKey;
    auto made =
        New(bp, startCores, storage, client, markers, pcs, nullptr, startGw, proxy::New(startGw), status, nullptr,
            nullptr, cloud.URL() + "/logs", std::move(logsKey), std::move(supported), {"127.0.0.1"}, hub);
    // The cast is unchecked and relies on New returning a browserServiceImpl. The names are set
    // before the service is handed out, so no start can run without them.
    static_cast<browserServiceImpl &>(*made).quickNames = names;
    return made;
  }

  // User and workspace are fixed, and ProfileDir uses the same two, so the same id passed to both
  // refers to one profile.
  BrowserStartParams Params(std::string_view id = kProfile) {
    return {.UserID = std::string(kUser), .WorkspaceID = std::string(kWorkspace), .ProfileID = std::string(id)};
  }
  std::string ProfileDir(std::string_view id = kProfile) {
    // Only composes the path, as profiles/user/workspace/profile under the test folder; it creates
    // nothing and doesn't check that the folder exists.
    return dir.Join("profiles") + "/" + std::string(kUser) + "/" + std::string(kWorkspace) + "/" + std::string(id);
  }
  // The fake adapter's configuration, changed before its first start.
  void Configure(const std::function<void(tessaro::testing::FakeAdapterConfig &)> &edit) {
    // The current configuration is read, edited and written back whole, so settings the edit
    // doesn't touch are kept.
    auto cfg = tessaro::testing::ReadFakeAdapterConfig(fakeCore);
    // A failed assertion leaves only this helper, not the calling test, which carries on with the
    // configuration unchanged.
    ASSERT_TRUE(cfg) << cfg.error().Text();
    edit(*cfg);
    // An Error is true when something went wrong, hence the assertion for false.
    ASSERT_FALSE(tessaro::testing::WriteFakeAdapterConfig(fakeCore, *cfg));
  }
  // The failed-start events' actions, in order.
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    // Rebuild gives the service the cloud's URL with "/logs" as its events address, which is why
    // the path here starts with it.
    for (const auto &r : cloud.Requests("POST", "/logs/events/create")) {
      out.push_back(JsonValue::parse(r.body)["action"]);
    }
    return out;
  }
  size_t AdapterCalls(std::string_view method) {
    size_t n = 0;
    // The comparison adds 1 or 0, so the calls start, stop, start give 2 for "start". The record
    // is read again on each call, so a test can poll this.
    for (const auto &c : tessaro::testing::ReadFakeAdapterCalls(fakeCore)) n += c.method == method;
    return n;
  }

  // This and pcs exist from construction on; storage, startGw and markers are null until SetUp has
  // made them.
  std::shared_ptr<StartCores> startCores = std::make_shared<StartCores>();
  std::shared_ptr<local::ProfileLocalStorage> storage;
  std::shared_ptr<StartGateway> startGw;
  std::shared_ptr<FaultyDataState> markers;
  std::shared_ptr<ScriptedCloudStorage> pcs = std::make_shared<ScriptedCloudStorage>();
};

// What a profile start of the whole launcher meets, for tests over it: on
// the cloud (at its base, "") the profile manager answering a local profile
// of kFolder, the cores, the account service signed in with token, the IP
// lookup and the events; in the data folder's deps a fake core.
inline Result<tessaro::testing::ProfileManagerRoutes> InstallStartNeighbours(tessaro::testing::FakeCloud &cloud,
                                                                             const std::string &token) {
  auto pm = tessaro::testing::InstallProfileManagerRoutes(cloud, "");
  // Both profile routes answer with the same payload, so they agree on the folder and on the
  // profile being local.
  pm.ProfileData.Reply(tessaro::testing::Json(200, Baked(true, kFolder)));
  pm.Baked.Reply(tessaro::testing::Json(200, Baked(true, kFolder)));
  tessaro::testing::InstallBrowserCoreRoutes(cloud, "");
  tessaro::testing::InstallAccountRoutes(cloud, "", {.token = token, .refreshToken = "r1"});
  tessaro::testing::InstallIpLookupRoutes(cloud, "");
  // Here the events sit at the cloud's base, not under "/logs" as in StartTest, so the Events
  // helper's path doesn't fit this set-up.
  cloud.On("POST", "/events/create").Reply(tessaro::testing::Status(201));
  tessaro::testing::FakeAdapterConfig fake;
  fake.version = tessaro::testing::kCoreBrowserVersion;
  // The folder name carries the full version, not just the major as in StartTest. The deps folder
  // is looked up at this moment, so the test's data folder must be chosen before the call.
  auto core = tessaro::testing::MakeFakeCore(common::GetDepsDir() + "/verdin_" + fake.version, fake);
  // The routes installed above stay in place on this failure; only the core is missing.
  if (!core) return Fail(core.error());
  // The temporary stream closes at the end of the statement, so the file is written out before the
  // function returns. It holds the bare version without a newline.
  std::ofstream(*core + "/VERSION") << fake.version;
  // Handed back so that a test can give the profile manager's routes other replies.
  return pm;
}

}  // namespace tessaro::launcher::service::testing
