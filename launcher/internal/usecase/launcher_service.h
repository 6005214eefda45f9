// The application service behind every local operation: the REST handlers
// and the desktop adapter call exactly one operation per request and hand
// its reply record back unchanged.
//
//   auto svc = usecase::New(ctx, browserService, localStorage, dataState, cleaner, logStorage, jobs, jwt,
//                           profileStatus, proxy, cookies, scripts, phones, objects, pm,
//                           cfg.ForceHeadless, cfg.SupportedBrowsers);
//   launcherapi::Response r = svc->StartBrowserProfile(reqCtx, authorization, profileAuth, folderID, profileID, p);
//   // the REST layer writes r as the body with the status r.Status.HttpCode
//
// Every operation answers one reply record by value, success or failure,
// never an error value: failures carry their error code, HTTP status and
// message in the record's status and leave "data" out (the stops add the ids
// of the profiles that failed). Text arguments are the raw header values as
// received ("" when absent): authorization (Authorization), profile
// authentication (X-Profile-Authentication) and strict mode (X-Strict-Mode,
// strict only for exactly "true"). Operations that take user and workspace ids
// rely on their entry point having authenticated the caller.
//
// Operations are called concurrently from any thread, on both instances at
// once; the service has no lock and no mutable state. Each runs on the
// caller's thread and blocks it through the cloud calls and browser work it
// makes; the request context is handed unchanged to every call.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ctx.h"
#include "common/json/value.h"
#include "launcher/internal/response.h"
#include "openapi/gen/launcherapi/records.h"
#include "openapi/gen/launcherapi_v2/records.h"
#include "openapi/gen/launcherapi_v3/records.h"
#include "openapi/gen/launcherapi_v4/records.h"
#include "openapi/gen/structs/enums.h"
#include "openapi/gen/structs/proxy.h"

namespace tessaro::launcher::context {
class Context;
class ScriptRunner;
class MobileRunner;
}  // namespace tessaro::launcher::context
namespace tessaro::launcher::service {
class BrowserService;
}  // namespace tessaro::launcher::service
namespace tessaro::launcher::local {
class ProfileLocalStorage;
class ProfileDataState;
}  // namespace tessaro::launcher::local
namespace tessaro::launcher::cleanup {
class Cleaner;
}  // namespace tessaro::launcher::cleanup
namespace tessaro::launcher::cloud {
class LogCloudStorage;
class ObjectStorage;
}  // namespace tessaro::launcher::cloud
namespace tessaro::launcher::sync {
class StorageJobs;
}  // namespace tessaro::launcher::sync
namespace tessaro::launcher::gateway {
class JwtToken;
class PM;
}  // namespace tessaro::launcher::gateway
namespace tessaro::launcher::status {
class ProfileStatus;
}  // namespace tessaro::launcher::status
namespace tessaro::launcher::proxy {
class Proxy;
}  // namespace tessaro::launcher::proxy
namespace tessaro::launcher::cookies {
class VellumCookies;
}  // namespace tessaro::launcher::cookies

namespace tessaro::launcher::usecase {

namespace launcherapi = gen::launcherapi;
namespace launcherapi_v2 = gen::launcherapi_v2;
namespace launcherapi_v3 = gen::launcherapi_v3;
namespace launcherapi_v4 = gen::launcherapi_v4;
namespace structs = gen::structs;

class LauncherService {
 public:
  virtual ~LauncherService() = default;

  // The cleaner the service was built with; the entry layers build their
  // own authenticators over it.
  virtual std::shared_ptr<cleanup::Cleaner> Cleaner() const = 0;

  // ---- Saved-profile start and stop ----

  // Success: 200 with the browser's automation port as the message.
  virtual launcherapi::Response StartBrowserProfile(const Ctx& ctx, std::string_view authorization,
                                                    std::string_view profileAuthorization, std::string_view folderID,
                                                    std::string_view profileID,
                                                    const launcherapi::StartBrowserProfileParams& params) = 0;
  virtual launcherapi_v2::ProfileStartResponse StartBrowserProfileV2(
      const Ctx& ctx, std::string_view authorization, std::string_view profileAuthorization,
      std::string_view strictMode, std::string_view folderID, std::string_view profileID,
      const launcherapi_v2::StartBrowserProfileV2Params& params) = 0;
  virtual ResponseWithData StopBrowserProfile(const Ctx& ctx, std::string_view authorization,
                                              std::string_view profileID) = 0;
  virtual ResponseWithData StopAll(const Ctx& ctx, std::string_view authorization, std::string_view strictMode,
                                   const launcherapi::StopAllParams& params) = 0;

  // ---- Quick-profile starts (the entry point authenticated the caller) ----

  virtual launcherapi::QuickProfileResponse StartQuickBrowserProfile(const Ctx& ctx, std::string_view authorization,
                                                                     std::string_view userID,
                                                                     std::string_view workspaceID,
                                                                     launcherapi::QuickProfile profile) = 0;
  virtual launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV2(const Ctx& ctx,
                                                                          std::string_view authorization,
                                                                          std::string_view userID,
                                                                          std::string_view workspaceID,
                                                                          launcherapi::QuickProfile profile) = 0;
  // params is not read: the strict mode comes from strictMode.
  virtual launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV3(
      const Ctx& ctx, std::string_view authorization, std::string_view strictMode, std::string_view userID,
      std::string_view workspaceID, launcherapi_v3::QuickProfile profile,
      const launcherapi_v3::StartQuickBrowserProfileV3Params& params) = 0;
  virtual launcherapi_v2::ProfileStartResponse StartQuickBrowserProfileV4(const Ctx& ctx,
                                                                          std::string_view authorization,
                                                                          std::string_view userID,
                                                                          std::string_view workspaceID,
                                                                          launcherapi_v4::QuickProfile profile) = 0;

  // ---- State, information and window ----

  virtual launcherapi::ProfileInfoResponse BrowserProfileInfo(const Ctx& ctx, std::string_view authorization,
                                                              std::string_view profileID) = 0;
  virtual launcherapi::ProfileStatusResponse GetBrowserProfileState(const Ctx& ctx, std::string_view authorization,
                                                                    std::string_view profileID) = 0;
  virtual launcherapi::ProfileStatusesResponse GetBrowserProfileStates(const Ctx& ctx,
                                                                       std::string_view authorization) = 0;
  virtual launcherapi::QuickProfileStatusesResponse GetQuickBrowserProfileStates(const Ctx& ctx,
                                                                                 std::string_view authorization) = 0;
  // Needs no token.
  virtual launcherapi::VersionResponse GetVersion() = 0;
  // The entry point authenticated the caller.
  virtual launcherapi::Response ChangeProfileWindowMode(const Ctx& ctx, const structs::WindowMode& mode,
                                                        std::string_view profileID) = 0;

  // ---- Profile data ----

  virtual launcherapi::ProfileBookmarksExport ProfileBookmarksExport(const Ctx& ctx, std::string_view authorization,
                                                                     std::string_view profileID) = 0;
  virtual launcherapi::Response ProfileBookmarksImport(const Ctx& ctx, std::string_view userID,
                                                       std::string_view workspaceID, std::string_view profileID,
                                                       std::string_view operation,
                                                       const std::vector<std::string>& paths) = 0;
  virtual launcherapi::Response ProfileBookmarksCopy(const Ctx& ctx, std::string_view userID,
                                                     std::string_view workspaceID, std::string_view profileID,
                                                     std::string_view sourceProfileID, std::string_view operation) = 0;
  // callerWorkspaceID is the authenticated caller's own workspace; a request
  // naming another one is refused.
  virtual launcherapi::Response ConvertProfileStorage(const Ctx& ctx, std::string_view userID,
                                                      std::string_view profileID, bool convertToLocal,
                                                      std::string_view workspaceID,
                                                      std::string_view callerWorkspaceID) = 0;
  virtual launcherapi::Response SaveQuickToLocal(const Ctx& ctx, std::string_view workspaceID,
                                                 const launcherapi::QuickToLocalArray& profiles) = 0;
  virtual launcherapi::Response ImportCookies(const Ctx& ctx, std::string_view authorization,
                                              std::string_view profileAuthorization, std::string_view strictMode,
                                              std::string_view userID, std::string_view workspaceID,
                                              std::string_view cookies, std::optional<bool> importAdvancedCookies,
                                              std::string_view profileID) = 0;
  virtual launcherapi::CookieExportResponse ExportCookies(const Ctx& ctx, std::string_view profileAuthorization,
                                                          std::string_view userID, std::string_view workspaceID,
                                                          std::string_view profileID) = 0;
  virtual launcherapi::Response RemoveBrowserProfileLocalData(const Ctx& ctx, std::string_view authorization,
                                                              std::string_view profileID) = 0;
  virtual launcherapi::Response SyncBrowserProfileData(const Ctx& ctx, std::string_view authorization,
                                                       std::string_view profileID) = 0;
  // An absent permanently flag means false.
  virtual launcherapi::Response RemoveBrowserProfiles(const Ctx& ctx, std::string_view authorization,
                                                      const std::vector<std::string>& profileIDs,
                                                      std::optional<bool> permanently) = 0;

  // ---- Export and import ----

  virtual launcherapi::ProfileExportStatusResponse InitiateProfileExport(const Ctx& ctx, std::string_view authorization,
                                                                         std::string_view profileAuthorization,
                                                                         std::string_view profileID) = 0;
  virtual launcherapi::ProfileExportStatusResponse GetProfileExportStatusByID(const Ctx& ctx,
                                                                              std::string_view authorization,
                                                                              std::string_view exportID) = 0;
  virtual launcherapi::ProfileExportStatusesResponse GetProfileExportStatuses(const Ctx& ctx,
                                                                              std::string_view authorization) = 0;
  virtual launcherapi::ProfileImportStatusResponse InitiateProfileImport(const Ctx& ctx, std::string_view userID,
                                                                         std::string_view workspaceID,
                                                                         std::string_view importPath, bool isLocal) = 0;
  // removeAfter: the import task deletes the archive when it ends.
  virtual launcherapi::ProfileImportStatusResponse InitiateProfileImportWithFile(const Ctx& ctx,
                                                                                 std::string_view userID,
                                                                                 std::string_view workspaceID,
                                                                                 std::string_view importPath,
                                                                                 bool isLocal, bool removeAfter) = 0;
  virtual launcherapi::ProfileImportStatusResponse GetProfileImportStatusByID(const Ctx& ctx,
                                                                              std::string_view authorization,
                                                                              std::string_view importID) = 0;
  virtual launcherapi::ProfileImportStatusesResponse GetProfileImportStatuses(const Ctx& ctx,
                                                                              std::string_view authorization) = 0;

  // ---- Workspace objects ----

  virtual launcherapi::UploadResponse ObjStoreUpload(const Ctx& ctx, std::string_view workspaceID,
                                                     const launcherapi::FileData& file) = 0;
  virtual launcherapi::Response ObjStoreDownload(const Ctx& ctx, std::string_view authorization,
                                                 const json::Uuid& objectID, std::optional<bool> builtin) = 0;
  virtual launcherapi::UploadResponse ObjLocalToCloud(const Ctx& ctx, std::string_view workspaceID,
                                                      std::string_view objectID, std::string_view objectPath) = 0;
  virtual launcherapi::Response ObjCloudToLocal(const Ctx& ctx, std::string_view workspaceID,
                                                std::string_view objectID) = 0;
  virtual launcherapi::Response CreateExtensionFromURL(const Ctx& ctx, std::string_view workspaceID,
                                                       std::string_view browserType, std::string_view storageType,
                                                       std::string_view url) = 0;
  virtual launcherapi::UploadResponse ObjCreateAndUpload(const Ctx& ctx, std::string_view workspaceID,
                                                         std::optional<bool> encrypt, std::string_view objectBody,
                                                         std::string_view objectExtension,
                                                         const std::optional<std::string>& objectMeta,
                                                         std::string_view objectName,
                                                         std::string_view objectTypeID) = 0;
  virtual launcherapi::OpenObjectResponse OpenObjectByID(const Ctx& ctx, std::string_view authorization,
                                                         std::optional<bool> builtin, const json::Uuid& objectID) = 0;

  // ---- Cores, proxy check, logs, machine id ----

  virtual launcherapi::Response LoadBrowserCore(const Ctx& ctx, std::string_view authorization,
                                                std::string_view strictMode,
                                                const launcherapi::LoadBrowserCoreParams& params) = 0;
  virtual launcherapi::BrowserCoresListResponse LoadedBrowserCores(const Ctx& ctx, std::string_view authorization) = 0;
  virtual launcherapi::Response DeleteBrowserCore(const Ctx& ctx, std::string_view authorization,
                                                  std::string_view strictMode,
                                                  const launcherapi::DeleteBrowserCoreParams& params) = 0;
  // Needs no token; files maps a log file name to its bytes.
  virtual launcherapi::Response UploadLocalLogs(const Ctx& ctx, std::string_view day,
                                                const std::map<std::string, std::string>& files) = 0;
  // Needs no token.
  virtual launcherapi::MachineIDResponse GetMachineID() = 0;
  // The entry point authenticated the caller; the proxy body's members,
  // absent ones absent.
  virtual launcherapi::LauncherValidateProxyResponse ValidateProxy(
      const Ctx& ctx, std::string_view strictMode, std::string_view workspaceID, std::string_view host,
      const std::optional<std::string>& ispIPID, const std::optional<std::string>& password,
      std::optional<int64_t> port, std::optional<bool> saveTraffic, const std::optional<structs::ProxyType>& type,
      const std::optional<std::string>& username) = 0;

  // ---- Automation scripts ----

  // The entry point authenticated the caller; logsServiceAPIKey is the key
  // the launcher received at start-up.
  virtual launcherapi::ScriptRunnerResponse RunScripts(
      const Ctx& ctx, std::string_view authorization, std::string_view userID, std::string_view workspaceID,
      std::optional<bool> isBuiltin, const std::optional<json::Uuid>& objectID,
      const std::vector<launcherapi::ScriptProfile>& profiles, std::string_view scriptFile,
      const std::optional<std::vector<launcherapi::ScriptParameter>>& scriptParams,
      std::string_view logsServiceAPIKey) = 0;
  virtual launcherapi::ScriptsResponse GetScripts() = 0;
  virtual launcherapi::ScriptsStopResponse StopScript(const Ctx& ctx, const std::vector<std::string>& profileIDs) = 0;

  // ---- Cloud phones (the entry point authenticated the caller) ----

  // phoneToken is the token handed to the phone launcher.
  virtual ResponseWithData StartMobileProfiles(const Ctx& ctx, std::string_view phoneToken,
                                               std::string_view workspaceID,
                                               const launcherapi::CloudPhones& phones) = 0;
  virtual launcherapi::ShutdownMobileProfilesResponse StopMobileProfiles(const Ctx& ctx, std::string_view workspaceID,
                                                                         const std::vector<std::string>& phoneIDs,
                                                                         bool quit) = 0;
};

// Builds a service with its own caller authenticator over jwtToken,
// browserService and cleanup; the export and import registries and services
// come from ctx. The REST server's instance passes the deployment settings
// ForceHeadless and SupportedBrowsers, the desktop adapter's false and {}.
// The removal of local data holds the supervisor's data lock of ctx's
// BrowserProcess (WithProfileDataLock).
// Cannot fail; every argument is shared, none is owned.
std::shared_ptr<LauncherService> New(
    std::shared_ptr<context::Context> ctx, std::shared_ptr<service::BrowserService> browserService,
    std::shared_ptr<local::ProfileLocalStorage> localStorage, std::shared_ptr<local::ProfileDataState> profileDataState,
    std::shared_ptr<cleanup::Cleaner> cleanup, std::shared_ptr<cloud::LogCloudStorage> logCloudStorage,
    std::shared_ptr<sync::StorageJobs> syncStorageJob, std::shared_ptr<gateway::JwtToken> jwtToken,
    std::shared_ptr<status::ProfileStatus> profileStatus, std::shared_ptr<proxy::Proxy> proxy,
    std::shared_ptr<cookies::VellumCookies> cookies, std::shared_ptr<context::ScriptRunner> scriptRunner,
    std::shared_ptr<context::MobileRunner> mobileRunner, std::shared_ptr<cloud::ObjectStorage> objectStorage,
    std::shared_ptr<gateway::PM> pmClient, bool forceHeadless, std::vector<std::string> allowedBrowsers);

}  // namespace tessaro::launcher::usecase
