// The implementation of LauncherService, shared by the files that hold its
// operations (one file per family of operations). Not for use outside the
// package: callers hold a LauncherService made by New.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json/shared.h"
#include "common/sync/read_mostly.h"
#include "launcher/internal/context/context.h"
#include "launcher/internal/context/script_runner.h"
#include "launcher/internal/usecase/launcher_service.h"
#include "launcher/internal/usecase/steps.h"

namespace tessaro::launcher::profileexport {
// Declared here without its header because Fields only holds a shared_ptr to it, and a shared_ptr
// to an incomplete type can be copied and destroyed. A source file that calls the locker must
// include the full definition itself.
class ProfileDataLocker;
}  // namespace tessaro::launcher::profileexport

namespace tessaro::launcher::usecase {

// The store download of an extension into the workspace library (url,
// workspace, storage type, browser type).
using ExtensionDownload =
    std::function<Error(const Ctx& ctx, std::string_view url, std::string_view workspaceID,
                        const structs::ObjectStorageType& storageType, const structs::BrowserType& browserType)>;

// What the service refers to, in this order; it owns none of it. Set once
// by New and never changed.
struct Fields {
  // For a step that must finish once begun (a release, a roll-back, an
  // event): the caller's values without its cancellation, ended by the
  // launcher's lifetime.
  Ctx Detached(const Ctx& caller) const;

  // Not to be confused with the Ctx parameters: this is the context::Context that the service
  // holds for its whole life, while each Ctx belongs to one call and carries that caller's values
  // and cancellation.
  std::shared_ptr<context::Context> ctx;
  std::shared_ptr<auth::Auth> auth;
  std::shared_ptr<service::BrowserService> browserService;
  // ListCache::Answer takes a ProfileStatus and a BrowserService by reference, so a state list
  // made from this field and browserService needs both pointers to be non-null.
  std::shared_ptr<status::ProfileStatus> profileStatus;
  std::shared_ptr<status::ExportProfileStatus> exportStatus;
  std::shared_ptr<status::ImportProfileStatus> importStatus;
  std::shared_ptr<local::ProfileLocalStorage> localStorage;
  std::shared_ptr<local::ProfileDataState> profileDataState;
  std::shared_ptr<cloud::LogCloudStorage> logCloudStorage;
  std::shared_ptr<cloud::ObjectStorage> objectStorage;
  std::shared_ptr<sync::StorageJobs> syncStorageJob;
  std::shared_ptr<gateway::JwtToken> jwtToken;
  std::shared_ptr<proxy::Proxy> proxy;
  std::shared_ptr<cookies::VellumCookies> cookies;
  std::shared_ptr<context::ScriptRunner> scriptRunner;
  // StartMobileProfiles and StopMobileProfiles use this pointer without a null check. They touch
  // it only after they have turned away a request with no phone ids, so a service built without a
  // runner can answer nothing but that 400.
  std::shared_ptr<context::MobileRunner> mobileRunner;
  std::shared_ptr<profileexport::Service> exportSvc;
  std::shared_ptr<profileimport::Service> importSvc;
  std::shared_ptr<gateway::PM> pmClient;
  // The test of New expects Cleaner() to give back the very pointer that was passed in, so it must
  // not be wrapped or replaced on the way into this field.
  std::shared_ptr<cleanup::Cleaner> cleanup;
  // The supervisor's per-profile data lock; NewFromFields takes ctx's
  // BrowserProcess when none is given. Without one local data are not
  // removed.
  std::shared_ptr<profileexport::ProfileDataLocker> dataLocker;
  // The default here and the empty allowedBrowsers together give what the test calls the desktop's
  // instance: no forcing and no list. Code that fills Fields by hand gets that behaviour unless it
  // sets them.
  bool forceHeadless = false;
  std::vector<std::string> allowedBrowsers;
  // The time of a start's LastLaunchedAt; the system clock when null.
  std::shared_ptr<Clock> clock;
  // Null: the extensions package's download over browserService and
  // objectStorage.
  ExtensionDownload extensionDownload;
  // The logs-service URL of an environment name; context::GetLogsURL when
  // null.
  std::function<std::string(std::string_view gwEnv)> logsURLOf;
  // How a script run opens a workspace object; the service's own
  // OpenObjectByID when null.
  std::function<launcherapi::OpenObjectResponse(const Ctx&, std::string_view authorization, std::optional<bool> builtin,
                                                const json::Uuid& objectID)>
      openObject;
};

// What a state list was made of; while all of it stays, the list does: the
// registry's records (its generation), the supervisor's records and counter
// (theirs), and the words of the listed scripts, which change without a
// transition.
struct ListBasis {
  // The struct defines no comparison of its own. A field added here must also be added wherever a
  // basis is checked, or a change in what it stands for would leave an old list in use.
  uint64_t statuses = 0;
  // The order of reading matters for both counters. Read before the records, a counter can only be
  // too old, which costs one needless rebuild; read after them, a newer number could vouch for
  // older records and the stale list would stay.
  uint64_t metas = 0;
  // A vector compares element by element in order, so the same two pairs listed the other way
  // round count as a change. That costs a rebuild but never gives a wrong list.
  std::vector<std::pair<std::string, std::string>> scripts;  // key, word shown
};

// Handed out as a shared_ptr to const, so several callers can read one answer at once and none can
// alter it. A caller still holding an answer keeps it alive after the cache has moved on to a
// newer one.
template <class D>
struct ListAnswer {
  // Stored in the same object as the data it describes, so replacing the one cached pointer
  // replaces both. A reader cannot meet a new basis beside an old list.
  ListBasis basis;
  json::Shared<D> data;
  // GetProfileMeta's failures, logged with every answer as a fresh list would.
  std::vector<Error> unknown;
};

// The last answer of one state list, given again while its basis holds.
template <class D>
class ListCache {
 public:
  // Makes the answer's data and unknown keys, adding to the basis what it
  // shows that the generations do not cover.
  using Build = std::function<ListAnswer<D>(ListBasis& basis)>;
  // The last answer when its basis holds, else build's (kept for the next
  // call). Nothing is kept when the supervisor has no generation.
  std::shared_ptr<const ListAnswer<D>> Answer(status::ProfileStatus& registry, service::BrowserService& browser,
                                              const Build& build);

 private:
  // Begins as a null pointer, so the first call has no basis to compare with and has to build.
  // Code that reads it must test for null before looking at the basis.
  common::ReadMostly<std::shared_ptr<const ListAnswer<D>>> last_;
};

// Each list has a basis of its own, so the script words that one Build adds do not decide whether
// the other list is kept. The generations count for both, and each list is rebuilt when it is next
// asked for.
struct StateLists {
  ListCache<launcherapi::ProfileStatuses> all;
  ListCache<launcherapi::QuickProfileStatuses> quick;
};
std::shared_ptr<StateLists> NewStateLists();

// Operations report failure in the response they return: a status alone, or an optional payload
// beside a status, with the payload left as nullopt on failure. Both data members are const, so an
// instance cannot be assigned over.
class LauncherServiceImpl final : public LauncherService {
 public:
  // Takes the Fields by value, so a caller can move a filled struct in without copying its
  // pointers and functions. It is explicit so that a Fields is not turned into a service by
  // accident.
  explicit LauncherServiceImpl(Fields f);

  // Returns an owning pointer, so the cleaner stays usable by its holder even after the service
  // itself has been released.
  std::shared_ptr<cleanup::Cleaner> Cleaner() const override;
  // The four texts are all string_view, so swapping the two tokens, or folderID and profileID,
  // still compiles. Check the order at each call.
  launcherapi::Response StartBrowserProfile(const Ctx& ctx, std::string_view authorization,
                                            std::string_view profileAuthorization, std::string_view folderID,
                                            std::string_view profileID,
                                            const launcherapi::StartBrowserProfileParams& params) override;
  // The third text here is strictMode, where StartBrowserProfile has folderID. Arguments carried
  // over from that method must be shifted by one place.
  launcherapi_v2::ProfileStartResponse StartBrowserProfileV2(
      const Ctx& ctx, std::string_view authorization, std::string_view profileAuthorization,
      std::string_view strictMode, std::string_view folderID, std::string_view profileID,
      const launcherapi_v2::StartBrowserProfileV2Params& params) override;
  // A string_view does not own its text. Whatever an operation keeps after it returns, or hands to
  // work that outlives the call, has to be copied into a std::string first.
  ResponseWithData StopBrowserProfile(const Ctx& ctx, std::string_view authorization,
                                      std::string_view profileID) override;
  ResponseWithData StopAll(const Ctx& ctx, std::string_view authorization, std::string_view strictMode,
                           const launcherapi::StopAllParams& params) override;
  // The profile comes by value, so a caller that does not move it pays for a copy, even though the
  // present body answers 501 without reading it.
  launcherapi::QuickProfileResponse StartQuickBrowserProfile(const Ctx& ctx, std::string_view authorization,
                                                             std::string_view userID, std::string_view workspaceID,
                                                             launcherapi::QuickProfile profile) override;
  launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV2(const Ctx& ctx, std::string_view authorization,
                                                                  std::string_view userID, std::string_view workspaceID,
                                                                  launcherapi::QuickProfile profile) override;
  // Of the four quick starts only this one takes strictMode and a params object. V4 goes back to
  // the parameter list of V2, with a launcherapi_v4 profile in place of the launcherapi one.
  launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV3(
      const Ctx& ctx, std::string_view authorization, std::string_view strictMode, std::string_view userID,
      std::string_view workspaceID, launcherapi_v3::QuickProfile profile,
      const launcherapi_v3::StartQuickBrowserProfileV3Params& params) override;
  launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV4(const Ctx& ctx, std::string_view authorization,
                                                                  std::string_view userID, std::string_view workspaceID,
                                                                  launcherapi_v4::QuickProfile profile) override;
  launcherapi::ProfileInfoResponse BrowserProfileInfo(const Ctx& ctx, std::string_view authorization,
                                                      std::string_view profileID) override;
  launcherapi::ProfileStatusResponse GetBrowserProfileState(const Ctx& ctx, std::string_view authorization,
                                                            std::string_view profileID) override;
  launcherapi::ProfileStatusesResponse GetBrowserProfileStates(const Ctx& ctx, std::string_view authorization) override;
  launcherapi::QuickProfileStatusesResponse GetQuickBrowserProfileStates(const Ctx& ctx,
                                                                         std::string_view authorization) override;
  // Takes neither a Ctx nor a token, so nothing about the caller can alter the answer. The test
  // pins its JSON form: env and version under data, and an empty error_code with http_code 200
  // under status.
  launcherapi::VersionResponse GetVersion() override;
  launcherapi::Response ChangeProfileWindowMode(const Ctx& ctx, const structs::WindowMode& mode,
                                                std::string_view profileID) override;
  // The method has the same name as its return type, so inside this class the type has to be
  // written with its launcherapi qualifier; the bare name finds the method.
  launcherapi::ProfileBookmarksExport ProfileBookmarksExport(const Ctx& ctx, std::string_view authorization,
                                                             std::string_view profileID) override;
  launcherapi::Response ProfileBookmarksImport(const Ctx& ctx, std::string_view userID, std::string_view workspaceID,
                                               std::string_view profileID, std::string_view operation,
                                               const std::vector<std::string>& paths) override;
  launcherapi::Response ProfileBookmarksCopy(const Ctx& ctx, std::string_view userID, std::string_view workspaceID,
                                             std::string_view profileID, std::string_view sourceProfileID,
                                             std::string_view operation) override;
  // The last two texts are both workspace ids of the same type. Passing them in the wrong order
  // compiles, so name them with care at the call.
  launcherapi::Response ConvertProfileStorage(const Ctx& ctx, std::string_view userID, std::string_view profileID,
                                              bool convertToLocal, std::string_view workspaceID,
                                              std::string_view callerWorkspaceID) override;
  launcherapi::Response SaveQuickToLocal(const Ctx& ctx, std::string_view workspaceID,
                                         const launcherapi::QuickToLocalArray& profiles) override;
  launcherapi::Response ImportCookies(const Ctx& ctx, std::string_view authorization,
                                      std::string_view profileAuthorization, std::string_view strictMode,
                                      std::string_view userID, std::string_view workspaceID, std::string_view cookies,
                                      std::optional<bool> importAdvancedCookies, std::string_view profileID) override;
  launcherapi::CookieExportResponse ExportCookies(const Ctx& ctx, std::string_view profileAuthorization,
                                                  std::string_view userID, std::string_view workspaceID,
                                                  std::string_view profileID) override;
  launcherapi::Response RemoveBrowserProfileLocalData(const Ctx& ctx, std::string_view authorization,
                                                      std::string_view profileID) override;
  launcherapi::Response SyncBrowserProfileData(const Ctx& ctx, std::string_view authorization,
                                               std::string_view profileID) override;
  launcherapi::Response RemoveBrowserProfiles(const Ctx& ctx, std::string_view authorization,
                                              const std::vector<std::string>& profileIDs,
                                              std::optional<bool> permanently) override;
  launcherapi::ProfileExportStatusResponse InitiateProfileExport(const Ctx& ctx, std::string_view authorization,
                                                                 std::string_view profileAuthorization,
                                                                 std::string_view profileID) override;
  // Looks up by the id of the export, not by the profileID that InitiateProfileExport takes. Both
  // are plain text, so the compiler cannot tell one from the other.
  launcherapi::ProfileExportStatusResponse GetProfileExportStatusByID(const Ctx& ctx, std::string_view authorization,
                                                                      std::string_view exportID) override;
  launcherapi::ProfileExportStatusesResponse GetProfileExportStatuses(const Ctx& ctx,
                                                                      std::string_view authorization) override;
  launcherapi::ProfileImportStatusResponse InitiateProfileImport(const Ctx& ctx, std::string_view userID,
                                                                 std::string_view workspaceID,
                                                                 std::string_view importPath, bool isLocal) override;
  // Differs from InitiateProfileImport by removeAfter alone. The two flags at the end are both
  // bool, so if they are swapped the call still compiles and each takes on the other's meaning.
  launcherapi::ProfileImportStatusResponse InitiateProfileImportWithFile(const Ctx& ctx, std::string_view userID,
                                                                         std::string_view workspaceID,
                                                                         std::string_view importPath, bool isLocal,
                                                                         bool removeAfter) override;
  launcherapi::ProfileImportStatusResponse GetProfileImportStatusByID(const Ctx& ctx, std::string_view authorization,
                                                                      std::string_view importID) override;
  launcherapi::ProfileImportStatusesResponse GetProfileImportStatuses(const Ctx& ctx,
                                                                      std::string_view authorization) override;
  launcherapi::UploadResponse ObjStoreUpload(const Ctx& ctx, std::string_view workspaceID,
                                             const launcherapi::FileData& file) override;
  // Takes a parsed json::Uuid, so text that is not a UUID has to be turned away before the call.
  // ObjLocalToCloud and ObjCloudToLocal take the id as plain text and get no such check from the
  // type.
  launcherapi::Response ObjStoreDownload(const Ctx& ctx, std::string_view authorization, const json::Uuid& objectID,
                                         std::optional<bool> builtin) override;
  launcherapi::UploadResponse ObjLocalToCloud(const Ctx& ctx, std::string_view workspaceID, std::string_view objectID,
                                              std::string_view objectPath) override;
  launcherapi::Response ObjCloudToLocal(const Ctx& ctx, std::string_view workspaceID,
                                        std::string_view objectID) override;
  // The texts run workspace, browser type, storage type, url, while ExtensionDownload takes url,
  // workspace, storage type, browser type, the last two as structs types. Handing one over to the
  // other means both reordering and converting.
  launcherapi::Response CreateExtensionFromURL(const Ctx& ctx, std::string_view workspaceID,
                                               std::string_view browserType, std::string_view storageType,
                                               std::string_view url) override;
  // objectMeta is optional so that an object with no meta can be told from one whose meta is an
  // empty text; encrypt likewise keeps "not said" apart from false.
  launcherapi::UploadResponse ObjCreateAndUpload(const Ctx& ctx, std::string_view workspaceID,
                                                 std::optional<bool> encrypt, std::string_view objectBody,
                                                 std::string_view objectExtension,
                                                 const std::optional<std::string>& objectMeta,
                                                 std::string_view objectName, std::string_view objectTypeID) override;
  // Fields::openObject has the same parameters and result, so a change to this signature must be
  // made there too, or this method can no longer serve as its fallback.
  launcherapi::OpenObjectResponse OpenObjectByID(const Ctx& ctx, std::string_view authorization,
                                                 std::optional<bool> builtin, const json::Uuid& objectID) override;
  launcherapi::Response LoadBrowserCore(const Ctx& ctx, std::string_view authorization, std::string_view strictMode,
                                        const launcherapi::LoadBrowserCoreParams& params) override;
  launcherapi::BrowserCoresListResponse LoadedBrowserCores(const Ctx& ctx, std::string_view authorization) override;
  launcherapi::Response DeleteBrowserCore(const Ctx& ctx, std::string_view authorization, std::string_view strictMode,
                                          const launcherapi::DeleteBrowserCoreParams& params) override;
  launcherapi::Response UploadLocalLogs(const Ctx& ctx, std::string_view day,
                                        const std::map<std::string, std::string>& files) override;
  launcherapi::MachineIDResponse GetMachineID() override;
  // The optionals keep a value that was not given apart from an empty text or a port of 0.
  // password comes before username and both have the same type, so a call that uses the more usual
  // order compiles with the two exchanged.
  launcherapi::LauncherValidateProxyResponse ValidateProxy(const Ctx& ctx, std::string_view strictMode,
                                                           std::string_view workspaceID, std::string_view host,
                                                           const std::optional<std::string>& ispIPID,
                                                           const std::optional<std::string>& password,
                                                           std::optional<int64_t> port, std::optional<bool> saveTraffic,
                                                           const std::optional<structs::ProxyType>& type,
                                                           const std::optional<std::string>& username) override;
  // scriptParams tells an absent list from an empty one, and runParams takes it in the same
  // optional form, so the difference can be carried through to the runner's request.
  launcherapi::ScriptRunnerResponse RunScripts(
      const Ctx& ctx, std::string_view authorization, std::string_view userID, std::string_view workspaceID,
      std::optional<bool> isBuiltin, const std::optional<json::Uuid>& objectID,
      const std::vector<launcherapi::ScriptProfile>& profiles, std::string_view scriptFile,
      const std::optional<std::vector<launcherapi::ScriptParameter>>& scriptParams,
      std::string_view logsServiceAPIKey) override;
  launcherapi::ScriptsResponse GetScripts() override;
  launcherapi::ScriptsStopResponse StopScript(const Ctx& ctx, const std::vector<std::string>& profileIDs) override;
  // A success status does not mean that all phones are running: the data may list failures beside
  // the started phones, or failures alone. Callers have to read the details.
  ResponseWithData StartMobileProfiles(const Ctx& ctx, std::string_view phoneToken, std::string_view workspaceID,
                                       const launcherapi::CloudPhones& phones) override;
  // With quit true the phone-launcher children are left alone and only the cloud is told to stop
  // the phones; with false the children are ended first.
  launcherapi::ShutdownMobileProfilesResponse StopMobileProfiles(const Ctx& ctx, std::string_view workspaceID,
                                                                 const std::vector<std::string>& phoneIDs,
                                                                 bool quit) override;

 private:
  // The caller's cancellation no longer ends work on this Ctx. The mobile operations therefore put
  // a deadline on it with WithTimeout before they wait for the cloud; without one a hung call
  // would hold the request.
  Ctx detached(const Ctx& caller) const { return f_.Detached(caller); }
  // The failure event of a profile start.
  void sendErrorLog(const Ctx& ctx, std::string_view actionPrefix, const Error& err, std::string_view userID,
                    std::string_view workspaceID, std::string_view profileID) const;
  // requested is optional so that a start that says nothing about headless can be told from one
  // that asks for false.
  Headless effectiveHeadless(std::optional<bool> requested, std::string_view subject) const;
  Step unsupportedBrowserStatus(std::string_view browserType) const;
  // Gives a Result, so a token whose claims cannot be had is an ordinary failure to check for.
  // runParams needs the claims themselves, so this has to succeed before a script request can be
  // made up.
  Result<gateway::TokenClaim> getClaimFromRequest(std::string_view authorization) const;
  // The runner's request of a script run.
  context::RunParams runParams(const gateway::TokenClaim& claims, std::string_view userID, std::string_view workspaceID,
                               const std::string& scriptName, const std::vector<launcherapi::ScriptProfile>& profiles,
                               const std::optional<std::vector<launcherapi::ScriptParameter>>& scriptParams) const;
  // One workspace event of a script run; a failed send is only logged.
  void sendScriptEvent(const Ctx& ctx, std::string_view action, std::string_view userID, std::string_view workspaceID,
                       std::string_view scriptName, std::string_view apiKey) const;

  // Const fixes which objects are referred to, not their state. Operations running at the same
  // time can read these fields without a lock, but the objects behind the pointers must do any
  // locking they need themselves.
  const Fields f_;
  // Set up after f_ and destroyed before it, by order of declaration. Only the pointer is const:
  // the caches behind it can still be refilled, which is why they are kept outside Fields.
  const std::shared_ptr<StateLists> stateLists_ = NewStateLists();
};

// The service over f as it stands (its own Auth and the Context's registries
// already in place).
std::shared_ptr<LauncherService> NewFromFields(Fields f);

}  // namespace tessaro::launcher::usecase
