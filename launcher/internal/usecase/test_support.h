// Fakes of the services LauncherService calls, for the tests of its
// operations. Each fake answers what the test set on it and writes the calls
// it gets into one shared CallLog, so a test sees which steps ran and in
// which order. Answers are set before the calls; the log is safe from any
// thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/internal/auth/auth.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/context/context.h"
#include "launcher/internal/gateway/jwt_token.h"
#include "launcher/internal/gateway/pm.h"
#include "launcher/internal/usecase/launcher_service_impl.h"

namespace tessaro::launcher::usecase::testing {

// A status as one text, for comparisons: "<code> <http> <message>".
inline std::string StatusText(const ResponseStatus& s) {
  // A restricted role, for example, gives "PERMISSIONS_NOT_OK 403 restricted permission".
  // Comparing one string lets a failed expectation print the code, the HTTP status and the message
  // together.
  return s.ErrorCode + " " + std::to_string(s.HttpCode) + " " + s.Message;
}

// Returned by the fake methods that have no scripted answer and can report an error, so a step
// that calls one unexpectedly fails with this recognisable text.
inline const Error ErrNotScripted = NewError("fake: no answer scripted");

// Shared through a shared_ptr by the fakes of one test, which is what makes the order between
// different services visible. Entries are plain strings: the method name, followed by the
// arguments that a test may want to check.
class CallLog {
 public:
  // Entries stand in the order in which callers got the lock, so calls from parallel threads may
  // be logged in either order.
  void Add(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  // Hands out a copy made under the lock, so a test can compare it while other threads still add
  // entries.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  // Mutable because Calls is const and still has to lock.
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// Scripts Authenticate alone. The other methods fail with ErrNotScripted, or answer an empty
// string where the return type has no room for an error.
class FakeAuth : public auth::Auth {
 public:
  explicit FakeAuth(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  // Succeeds by default. A test of the refusal path assigns a Fail here before the call.
  Result<auth::Identity> identity = auth::Identity{"user-1", "ws-1"};

  Result<auth::Identity> Authenticate(const Ctx&, std::string_view authorization) override {
    // Logged before the answer is returned, so a refused authentication leaves an entry too. The
    // header text is kept as received, including a prefix such as "Bearer ".
    log_->Add("Authenticate " + std::string(authorization));
    return identity;
  }
  Result<auth::Identity> AuthenticatePhoneAppToken(std::string_view) override { return Fail(ErrNotScripted); }
  // Returns a plain string, so an unscripted call shows up as an empty token and not as an error.
  std::string IssuePhoneAppToken(const utils::Claims&) override { return ""; }
  Result<std::string> IssuePhoneAppTokenFromToken(std::string_view) override { return Fail(ErrNotScripted); }
  Result<gateway::TokenClaim> GetClaimFromRequest(std::string_view) override { return Fail(ErrNotScripted); }

 private:
  std::shared_ptr<CallLog> log_;
};

// Only GetTokenClaims and GetMachineID are scripted.
class FakeJwtToken : public gateway::JwtToken {
 public:
  explicit FakeJwtToken(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  // The default caller is an owner, so a role check that asks for "owner" passes until a test
  // changes WorkspaceRole or replaces the whole value with a Fail.
  Result<gateway::TokenClaim> claims = gateway::TokenClaim{.UserID = "user-1",
                                                           .Email = "owner@example.com",
                                                           .WorkspaceID = "ws-1",
                                                           .WorkspaceRole = "owner",
                                                           .IsAutomation = false,
                                                           .Verified = true};
  std::string machineID = "machine-1";

  Result<gateway::TokenClaim> GetTokenClaims(std::string_view token) override {
    // The token is written exactly as the step passed it, so the entry also shows whether a prefix
    // was removed on the way.
    log_->Add("GetTokenClaims " + std::string(token));
    return claims;
  }
  std::string GetMachineID() const override {
    // Logging from a const method works because constness covers the pointer and not the CallLog
    // it points to.
    log_->Add("GetMachineID");
    return machineID;
  }
  // Methods that return Error hand the sentinel back directly. Those that return a Result have to
  // wrap it in Fail.
  Error ForceRefresh(std::string_view) override { return ErrNotScripted; }
  Result<std::string> Get(std::string_view) override { return Fail(ErrNotScripted); }
  Result<std::pair<std::string, std::string>> GetMetaFromToken(std::string_view) override {
    return Fail(ErrNotScripted);
  }
  // A bool cannot carry the sentinel, so an unscripted check answers false, as IsSameToken does
  // below.
  bool IsCurrentTokenValid(std::string_view) override { return false; }
  Result<bool> IsExpired(std::string_view) override { return Fail(ErrNotScripted); }
  bool IsSameToken(std::string_view, std::string_view) override { return false; }
  Result<gen::responses_PAM::Signin> LauncherSignin(const Ctx&, std::string_view) override {
    return Fail(ErrNotScripted);
  }
  Result<utils::Claims> QVXClaimsFromToken(std::string_view) override { return Fail(ErrNotScripted); }
  // Reads the real clock, so a test must not expect a fixed number from it.
  int64_t ServerNow() const override { return SystemClock()->Now().Unix(); }
  Error Update(std::string_view, std::string_view, std::string_view) override { return ErrNotScripted; }

 private:
  std::shared_ptr<CallLog> log_;
};

// Only CheckProfilePermission is scripted.
class FakePM : public gateway::PM {
 public:
  explicit FakePM(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  // Setting an error here refuses the permission check for whichever profile is asked about, since
  // the answer does not depend on the arguments.
  Error permission;  // empty: granted

  Error CheckProfilePermission(const Ctx&, std::string_view profileID, std::string_view workspaceID,
                               std::string_view profileToken,
                               const gen::structs::ProfileRestrictedAction& action) override {
    // The profile token stands in brackets so that an empty one stays visible. Profile p-1 in ws-1
    // without a token gives "CheckProfilePermission p-1 ws-1 [] " followed by the action.
    log_->Add("CheckProfilePermission " + std::string(profileID) + " " + std::string(workspaceID) + " [" +
              std::string(profileToken) + "] " + action);
    return permission;
  }
  Result<std::vector<std::string>> ListWorkspaceProfileIDs(const Ctx&, std::string_view) override {
    return Fail(ErrNotScripted);
  }
  Result<std::string> CreateProfile(const Ctx&, const gen::structs::ProfileMetaExport&, std::string_view) override {
    return Fail(ErrNotScripted);
  }
  Error CreateProfileExportRecord(const Ctx&, const gen::structs::ExportRecord&, std::string_view) override {
    return ErrNotScripted;
  }
  Error CreateProfileImportRecord(const Ctx&, const gen::structs::ImportRecord&, std::string_view) override {
    return ErrNotScripted;
  }
  Result<gen::responses_PM::ProfileDataFields> GetProfileData(const Ctx&, std::string_view, std::string_view) override {
    return Fail(ErrNotScripted);
  }
  Result<gen::structs::ExportRecord> GetProfileExportData(const Ctx&, std::string_view, std::string_view) override {
    return Fail(ErrNotScripted);
  }
  Error RemoveProfiles(const Ctx&, const std::vector<std::string>&, bool, std::string_view) override {
    return ErrNotScripted;
  }

 private:
  std::shared_ptr<CallLog> log_;
};

// The browser service as the use cases see it; the calls that are steps or
// work are logged, the reads of settings are not.
class FakeBrowserService : public service::BrowserService {
 public:
  explicit FakeBrowserService(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  // Empty by default, and a gate counts a missing key as off, so a test that should get past a
  // feature gate has to fill this first.
  Result<std::map<std::string, bool>> gates = std::map<std::string, bool>{};
  // A default response counts as a successful start. Assign a Fail to make Start refuse.
  Result<service::BrowserStartResponse> startResult = service::BrowserStartResponse{};
  // An empty Error lets the matching call succeed. The same holds for the two fields after it.
  Error stopErr;
  Error stopAllErr;
  Error windowErr;
  std::string logsURL;
  std::string logsKey;
  std::map<std::string, process::ProfileMeta> metas;  // what the supervisor knows
  gen::launcherapi::ProfileCounter counter;
  // What ProfileMetaGeneration answers: a test that sets it raises it with
  // every change of metas or counter.
  std::optional<uint64_t> metaGeneration;

  // The last start request.
  service::BrowserStartParams started;

  Result<std::map<std::string, bool>> IsFeatureEnabled(const Ctx&, const std::string& workspaceID,
                                                       const std::vector<std::string>& names) override {
    // The names follow the workspace in the order asked, as in "IsFeatureEnabled ws-1
    // browsers:quick browsers:local". One entry per query lets a test prove that the keys were
    // asked together.
    std::string call = "IsFeatureEnabled " + workspaceID;
    for (const auto& n : names) call += " " + n;
    log_->Add(call);
    // The whole scripted map is returned whatever names were asked for. Picking out the keys is
    // left to the caller.
    return gates;
  }
  Result<service::BrowserStartResponse> Start(const Ctx&, const service::BrowserStartParams& params) override {
    log_->Add("Start " + params.ProfileID);
    // Kept even when startResult is a failure, and overwritten by the next start. The assignment
    // takes no lock, unlike the log, so read it after Start has returned.
    started = params;
    return startResult;
  }
  Result<void> Stop(const Ctx&, const std::string& profileID) override {
    log_->Add("Stop " + profileID);
    // The call is already logged here, so a failing Stop is still seen as attempted. StopAll and
    // ActivateWindowMode work the same way.
    if (stopErr) return Fail(stopErr);
    return {};
  }
  Result<void> StopAll(const Ctx&, const gen::launcherapi::StopAllParams& params) override {
    // A missing type is written as "<absent>", which keeps it apart from a type that was sent as
    // an empty string.
    log_->Add("StopAll " + params.Type.value_or("<absent>"));
    if (stopAllErr) return Fail(stopAllErr);
    return {};
  }
  Result<void> ActivateWindowMode(const Ctx&, const std::string& profileID,
                                  const gen::structs::WindowMode& mode) override {
    log_->Add("ActivateWindowMode " + profileID + " " + mode);
    if (windowErr) return Fail(windowErr);
    return {};
  }
  Result<process::ProfileMeta> GetProfileMeta(const std::string& profileID) override {
    log_->Add("GetProfileMeta " + profileID);
    auto it = metas.find(profileID);
    // A profile that no test put into metas is an error and not an empty ProfileMeta: asking for
    // p-9 gives "profile p-9 not found".
    if (it == metas.end()) return Fail(Errorf("profile %s not found", profileID));
    return it->second;
  }
  // This read and the three after it leave no log entry, so expected call lists need not mention
  // them.
  gen::launcherapi::ProfileCounter GetCounterInfo() override { return counter; }
  std::optional<uint64_t> ProfileMetaGeneration() override { return metaGeneration; }
  std::string GetLogsServiceAPIKey() override { return logsKey; }
  std::string GetLogsServiceURL() override { return logsURL; }

  // There is no way to report an error here, so the answer is an empty catalogue. LoadedCores
  // likewise answers an empty list.
  service::CoreCatalogue AvailableCores(const Ctx&, const std::string&) override { return {}; }
  Result<void> ConvertProfile(const Ctx&, const std::string&, const std::string&, const std::string&,
                              const service::ConvertAction&) override {
    return Fail(ErrNotScripted);
  }
  Result<void> CopyBookmarks(const Ctx&, const std::string&, const std::string&, const std::string&, const std::string&,
                             const adapter::BookmarkImportOperation&) override {
    return Fail(ErrNotScripted);
  }
  Result<void> DeleteCore(const std::string&, int) override { return Fail(ErrNotScripted); }
  Result<std::string> DownloadCore(const Ctx&, const std::string&, const std::string&, int,
                                   std::optional<int>) override {
    return Fail(ErrNotScripted);
  }
  Result<void> DownloadLatestCore(const Ctx&, const std::string&, const std::string&) override {
    return Fail(ErrNotScripted);
  }
  Result<std::string> ExportBookmarks(const Ctx&, const std::string&, const std::string&, const std::string&) override {
    return Fail(ErrNotScripted);
  }
  Result<gen::launcherapi::CookieExport> ExportCookies(const Ctx&, const std::string&, const std::string&,
                                                       const std::string&) override {
    return Fail(ErrNotScripted);
  }
  Result<int64_t> GetLatestCore(const Ctx&, const std::string&, const std::string&) override {
    return Fail(ErrNotScripted);
  }
  Result<gen::structs::WorkspaceRestrictions> GetWorkspaceRestrictions(const Ctx&, const std::string&) override {
    return Fail(ErrNotScripted);
  }
  Result<void> ImportBookmarks(const Ctx&, const std::string&, const std::string&, const std::string&,
                               const std::vector<std::string>&, const adapter::BookmarkImportOperation&) override {
    return Fail(ErrNotScripted);
  }
  Result<void> ImportCookies(const Ctx&, const std::string&, const std::string&,
                             const gen::launcherapi::CookieImport&) override {
    return Fail(ErrNotScripted);
  }
  std::vector<std::string> LoadedCores(const std::string&) override { return {}; }
  // Does nothing and logs nothing, so a test cannot tell from the log whether it was called.
  void OnAuthenticationSuccess(const Ctx&) override {}
  Result<service::QuickStartResponse> QuickStart(const Ctx&, const std::string&, const std::string&, const std::string&,
                                                 const gen::launcherapi::QuickProfile&) override {
    return Fail(ErrNotScripted);
  }
  Result<void> SaveQuickToLocal(const Ctx&, const std::string&, const gen::launcherapi::QuickToLocalArray&) override {
    return Fail(ErrNotScripted);
  }
  void SetUseTestAdapter() override {}
  Result<std::string> SyncProfileDataToLocal(const Ctx&, const std::string&, const std::string&,
                                             const std::string&) override {
    return Fail(ErrNotScripted);
  }

 private:
  std::shared_ptr<CallLog> log_;
};

// A local profile storage whose Get is logged; everything else goes to the
// storage it wraps.
class LoggedLocalStorage : public local::ProfileLocalStorage {
 public:
  // The inner storage must not be null, because the methods forward to it without a check. Pass
  // the same CallLog as the other fakes to see Get in order with their calls.
  LoggedLocalStorage(std::shared_ptr<CallLog> log, std::shared_ptr<local::ProfileLocalStorage> inner)
      : log_(std::move(log)), inner_(std::move(inner)) {}

  Result<local::ProfileFolder> Create(std::string_view u, std::string_view w, std::string_view p) override {
    return inner_->Create(u, w, p);
  }
  Result<std::string> Get(std::string_view u, std::string_view w, std::string_view p) override {
    // Only the profile id is logged. User and workspace are passed on but do not show in the
    // entry.
    log_->Add("LocalStorage.Get " + std::string(p));
    return inner_->Get(u, w, p);
  }
  void Init() override { inner_->Init(); }
  Result<std::vector<std::string>> Profiles(std::string_view u, std::string_view w) override {
    return inner_->Profiles(u, w);
  }
  Error Remove(std::string_view u, std::string_view w, std::string_view p) override { return inner_->Remove(u, w, p); }
  Result<std::vector<std::string>> Users() override { return inner_->Users(); }
  Result<std::vector<std::string>> Workspaces(std::string_view u) override { return inner_->Workspaces(u); }

 private:
  std::shared_ptr<CallLog> log_;
  std::shared_ptr<local::ProfileLocalStorage> inner_;
};

// Answers from its public fields and keeps no log, so reads of settings do not disturb the
// expected call lists.
class FakeContext : public context::Context {
 public:
  // The two environments differ on purpose of comparison: a step that reads the wrong one gives
  // "local" where "prod" is expected, or the other way round.
  std::string backendEnv = "prod";
  std::string gwEnv = "local";
  std::string version = "1.2.3";
  std::string exportDir;
  // This pointer and the three after it are null until a test sets them, so an import or export
  // test has to supply the ones its steps use.
  std::shared_ptr<status::ExportProfileStatus> exportStatus;
  std::shared_ptr<status::ImportProfileStatus> importStatus;
  std::shared_ptr<profileexport::Service> exportService;
  std::shared_ptr<profileimport::Service> importService;
  // Background by default. Assign another Ctx before the call when a test needs a lifetime of its
  // own.
  Ctx lifetime = Background();

  std::string BackendEnv() const override { return backendEnv; }
  std::string GWEnv() const override { return gwEnv; }
  std::string Version() const override { return version; }
  std::string ExportDir() const override { return exportDir; }
  Ctx Lifetime() const override { return lifetime; }
  std::shared_ptr<status::ExportProfileStatus> ExportStatus() const override { return exportStatus; }
  std::shared_ptr<status::ImportProfileStatus> ImportStatus() const override { return importStatus; }
  std::shared_ptr<profileexport::Service> ExportService() const override { return exportService; }
  std::shared_ptr<profileimport::Service> ImportService() const override { return importService; }

  // The services are not read through the context by the use cases.
  std::shared_ptr<core::BrowserCore> BrowserCores() const override { return nullptr; }
  // Null here and in the getters below, so the fakes must reach the use case through MakeFields
  // and not through the context.
  std::shared_ptr<process::BrowserProcess> BrowserProcess() const override { return nullptr; }
  std::shared_ptr<service::BrowserService> BrowserService() const override { return nullptr; }
  std::shared_ptr<cookies::VellumCookies> CookiesService() const override { return nullptr; }
  std::shared_ptr<service::ProfileManagement> GatewayClient() const override { return nullptr; }
  std::shared_ptr<gateway::JwtToken> JwtToken() const override { return nullptr; }
  std::shared_ptr<cleanup::Cleaner> LocalDataCleaner() const override { return nullptr; }
  std::shared_ptr<cloud::LogCloudStorage> LogCloudStorage() const override { return nullptr; }
  std::shared_ptr<context::MobileRunner> MobileRunner() const override { return nullptr; }
  std::shared_ptr<cloud::ObjectStorage> ObjectStorage() const override { return nullptr; }
  std::shared_ptr<gateway::PM> PMClient() const override { return nullptr; }
  std::shared_ptr<local::ProfileDataState> ProfileDataState() const override { return nullptr; }
  std::shared_ptr<local::ProfileLocalStorage> ProfileLocalStorage() const override { return nullptr; }
  std::shared_ptr<status::ProfileStatus> ProfileStatus() const override { return nullptr; }
  std::shared_ptr<proxy::Proxy> ProxyService() const override { return nullptr; }
  std::shared_ptr<context::ScriptRunner> ScriptRunner() const override { return nullptr; }
  std::shared_ptr<sync::StorageJobs> SyncStorage() const override { return nullptr; }
  // Reports success without building any service.
  Result<void> Init() override { return {}; }
};

// One of each fake over one log, and the fields of a service over them.
struct Fakes {
  // Must stay the first member: default initialisers run in order of declaration, and the fakes
  // below copy this pointer while they are built.
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<FakeAuth> auth = std::make_shared<FakeAuth>(log);
  std::shared_ptr<FakeJwtToken> jwt = std::make_shared<FakeJwtToken>(log);
  std::shared_ptr<FakePM> pm = std::make_shared<FakePM>(log);
  std::shared_ptr<FakeBrowserService> browser = std::make_shared<FakeBrowserService>(log);
  std::shared_ptr<FakeContext> context = std::make_shared<FakeContext>();

  // Shares the fakes instead of copying them, so an answer set on a fake afterwards still reaches
  // a service built from these fields.
  Fields MakeFields() const {
    Fields f;
    // Only the fields assigned here are filled. A test whose operation needs another one, such as
    // a local storage, sets it on the returned value.
    f.ctx = context;
    f.auth = auth;
    f.browserService = browser;
    f.jwtToken = jwt;
    f.pmClient = pm;
    return f;
  }
};

}  // namespace tessaro::launcher::usecase::testing
