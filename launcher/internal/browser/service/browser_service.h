// BrowserService: the launcher's profile service, the one object through
// which the use cases, the script runner and the profile export start, stop
// and work on browser profiles. It owns no browser: it drives the launch
// client, the proxy factory, the core registry, the local and cloud
// storage, the gateway and the process supervisor, and pushes the status
// registry's changes to WebSocket clients.
//
//   auto svc = New(bp, cores, local, launch, pds, pcs, jobs, gw, proxies, status,
//                  cookies, objects, logsURL, logsKey, supported, gateHosts, hub, lifetime);
//   auto started = svc->Start(ctx, {.UserID = u, .WorkspaceID = w, .ProfileID = p});
//   svc->OnAuthenticationSuccess(ctx);   // returns at once
//
// One object serves every thread for the life of the launcher; every field
// but the clean-up flag is set by New and never changes. Destroying it joins
// the clean-up tasks that OnAuthenticationSuccess started.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser_adapter/pkg/adapter/records.h"
#include "common/ctx.h"
#include "common/error.h"
#include "launcher/internal/browser/process/browser_process.h"
#include "launcher/internal/browser/service/start_params.h"
#include "openapi/gen/launcherapi/records.h"
#include "openapi/gen/structs/enums.h"
#include "openapi/gen/structs/workspace.h"

namespace tessaro::launcher::cloud {
class ObjectStorage;
}  // namespace tessaro::launcher::cloud
namespace tessaro::launcher::cookies {
class VellumCookies;
}  // namespace tessaro::launcher::cookies
namespace tessaro::launcher::core {
class BrowserCore;
}  // namespace tessaro::launcher::core
namespace tessaro::launcher::gateway {
class Gateway;
}  // namespace tessaro::launcher::gateway
namespace tessaro::launcher::local {
class ProfileDataState;
class ProfileLocalStorage;
}  // namespace tessaro::launcher::local
namespace tessaro::launcher::proxy {
class Proxy;
}  // namespace tessaro::launcher::proxy
namespace tessaro::launcher::status {
class ProfileStatus;
}  // namespace tessaro::launcher::status
namespace tessaro::launcher::sync {
class ProfileCloudStorage;
class StorageJobs;
}  // namespace tessaro::launcher::sync
namespace tessaro::launcher::wsConnection {
class Hub;
}  // namespace tessaro::launcher::wsConnection

namespace tessaro::launcher::service {

class ProfileManagement;

// The core step gave an empty folder without an error. No row of the error
// table: it maps to "UNMAPPED_CONDITION".
extern const Error ErrEmptyCorePath;  // "browser core step returned an empty path without an error"

inline constexpr std::string_view ConvertActionToLocal = "toLocal";
inline constexpr std::string_view ConvertActionToCloud = "toCloud";

// The direction of a storage conversion, as the caller wrote it.
struct ConvertAction {
  std::string Value;

  // Exactly "toLocal".
  bool Local() const;
  // Exactly "toCloud".
  bool Cloud() const;
  // Whether a profile that is local now (isLocal) must be converted: false
  // only for "toLocal" on a local profile and "toCloud" on a cloud one; any
  // other text always needs a conversion.
  bool IsConversionRequired(bool isLocal) const;
};

// The reply of Start.
struct BrowserStartResponse {
  int64_t CoreVersion = 0;  // major version of the core used
  std::string BrowserType{};
  std::string AdapterResponse{};  // the automation port as decimal text
  bool ProxyIPRefreshed = false;  // the proxy address was refreshed during this start
};

// The reply of QuickStart; the same fields in the same order.
struct QuickStartResponse {
  int64_t CoreVersion = 0;
  std::string BrowserType{};
  std::string AdapterResponse{};
  bool ProxyIPRefreshed = false;
};

// Browser type to the major versions the core service offers for it, in
// the order of its reply.
using CoreCatalogue = std::map<std::string, std::vector<int64_t>>;

// ---- Narrow views ------------------------------------------------------------
// What the service's users need of it; BrowserService serves each of them.

// The script runner's view.
class ScriptBrowserService {
 public:
  virtual ~ScriptBrowserService() = default;
  virtual Result<BrowserStartResponse> Start(const Ctx& ctx, const BrowserStartParams& params) = 0;
};

// The extension sync's view.
class ExtensionBrowserService {
 public:
  virtual ~ExtensionBrowserService() = default;
  virtual Result<void> DownloadLatestCore(const Ctx& ctx, const std::string& workspaceID,
                                          const std::string& browserType) = 0;
  virtual std::vector<std::string> LoadedCores(const std::string& browserType) = 0;
};

// The profile export's view: brings a profile's cloud data into its local
// folder and answers the folder's path.
class ProfileDataSyncer {
 public:
  virtual ~ProfileDataSyncer() = default;
  virtual Result<std::string> SyncProfileDataToLocal(const Ctx& ctx, const std::string& userID,
                                                     const std::string& workspaceID, const std::string& profileID) = 0;
};

// ---- The service ---------------------------------------------------------------

// The 27 operations in slot order. Every one may be called from any thread.
class BrowserService : public ScriptBrowserService, public ExtensionBrowserService, public ProfileDataSyncer {
 public:
  ~BrowserService() override = default;

  // Hands the window word to the supervisor when the profile runs; else
  // ErrProfileNotRunning without a window call.
  virtual Result<void> ActivateWindowMode(const Ctx& ctx, const std::string& profileID,
                                          const gen::structs::WindowMode& mode) = 0;
  // Never fails: a core list that cannot be fetched is logged and gives an
  // empty catalogue. A type listed twice keeps its last entry.
  virtual CoreCatalogue AvailableCores(const Ctx& ctx, const std::string& workspaceID) = 0;
  // "toLocal" or "toCloud" of a stopped profile; the same storage is
  // ErrStorageTypeUnchanged, any other word ErrBadRequest.
  virtual Result<void> ConvertProfile(const Ctx& ctx, const std::string& userID, const std::string& workspaceID,
                                      const std::string& profileID, const ConvertAction& action) = 0;
  // The source's bookmarks, read through the supervisor's record of an
  // earlier start in this run, imported into the stopped target.
  virtual Result<void> CopyBookmarks(const Ctx& ctx, const std::string& userID, const std::string& workspaceID,
                                     const std::string& targetProfileID, const std::string& sourceProfileID,
                                     const adapter::BookmarkImportOperation& operation) = 0;
  // Delete of the core registry.
  virtual Result<void> DeleteCore(const std::string& browserType, int majorVersion) = 0;
  // GetCoreInRoutine of the core registry: an installed core's folder, or the
  // error that reports the background download it started.
  virtual Result<std::string> DownloadCore(const Ctx& ctx, const std::string& workspaceID,
                                           const std::string& browserType, int majorVersion,
                                           std::optional<int> minorVersion) = 0;
  // GetCoreInRoutine of the highest major version on offer for the type; a
  // type not on offer fails before any registry call.
  Result<void> DownloadLatestCore(const Ctx& ctx, const std::string& workspaceID,
                                  const std::string& browserType) override = 0;
  // The path of the written file, in the data folder's "bookmarks" folder.
  virtual Result<std::string> ExportBookmarks(const Ctx& ctx, const std::string& profileID, const std::string& userID,
                                              const std::string& workspaceID) = 0;
  virtual Result<gen::launcherapi::CookieExport> ExportCookies(const Ctx& ctx, const std::string& userID,
                                                               const std::string& profileID,
                                                               const std::string& workspaceID) = 0;
  // Running profiles by kind; a profile the supervisor lost is not counted.
  virtual gen::launcherapi::ProfileCounter GetCounterInfo() = 0;
  // The single latest major version the cloud names for the type.
  virtual Result<int64_t> GetLatestCore(const Ctx& ctx, const std::string& workspaceID,
                                        const std::string& browserType) = 0;
  virtual std::string GetLogsServiceAPIKey() = 0;
  virtual std::string GetLogsServiceURL() = 0;
  // The supervisor's record.
  virtual Result<process::ProfileMeta> GetProfileMeta(const std::string& profileID) = 0;
  // Raised after every change of the supervisor's records (and so of
  // GetProfileMeta's and GetCounterInfo's answers, together with the status
  // registry's generation); nullopt when unknown: nothing read may be reused.
  virtual std::optional<uint64_t> ProfileMetaGeneration() = 0;
  virtual Result<gen::structs::WorkspaceRestrictions> GetWorkspaceRestrictions(const Ctx& ctx,
                                                                               const std::string& workspaceID) = 0;
  // Reads only regular files whose real path lies inside the "bookmarks"
  // folder; any other path fails with ErrImportBookmarks, importing nothing.
  virtual Result<void> ImportBookmarks(const Ctx& ctx, const std::string& profileID, const std::string& userID,
                                       const std::string& workspaceID, const std::vector<std::string>& filePaths,
                                       const adapter::BookmarkImportOperation& operation) = 0;
  virtual Result<void> ImportCookies(const Ctx& ctx, const std::string& workspaceID, const std::string& userID,
                                     const gen::launcherapi::CookieImport& cookies) = 0;
  // The gateway's gates, by name.
  virtual Result<std::map<std::string, bool>> IsFeatureEnabled(const Ctx& ctx, const std::string& workspaceID,
                                                               const std::vector<std::string>& names) = 0;
  // The installed versions of the type, in no order.
  std::vector<std::string> LoadedCores(const std::string& browserType) override = 0;
  // Never waits: the once-per-process clean-up of stale cloud locks runs on
  // the service's own task with the caller's values, not its cancellation.
  virtual void OnAuthenticationSuccess(const Ctx& ctx) = 0;
  virtual Result<QuickStartResponse> QuickStart(const Ctx& ctx, const std::string& userID,
                                                const std::string& workspaceID, const std::string& profileID,
                                                const gen::launcherapi::QuickProfile& quick) = 0;
  // Every profile must have a supervisor record, else nothing is sent.
  virtual Result<void> SaveQuickToLocal(const Ctx& ctx, const std::string& workspaceID,
                                        const gen::launcherapi::QuickToLocalArray& profiles) = 0;
  // The core registry serves the test adapter from then on.
  virtual void SetUseTestAdapter() = 0;
  Result<BrowserStartResponse> Start(const Ctx& ctx, const BrowserStartParams& params) override = 0;
  virtual Result<void> Stop(const Ctx& ctx, const std::string& profileID) = 0;
  virtual Result<void> StopAll(const Ctx& ctx, const gen::launcherapi::StopAllParams& params) = 0;
  Result<std::string> SyncProfileDataToLocal(const Ctx& ctx, const std::string& userID, const std::string& workspaceID,
                                             const std::string& profileID) override = 0;
};

// The service, with its own ExtensionWarnings; changes are pushed through
// the hub. A part may be null when no operation that is called uses it.
// lifetime is the launcher's: the steps that must finish once begun (lock
// releases, events, reports) outlive their caller and end with it.
std::shared_ptr<BrowserService> New(
    std::shared_ptr<process::BrowserProcess> browserProcess, std::shared_ptr<core::BrowserCore> browserCore,
    std::shared_ptr<local::ProfileLocalStorage> profileLocalStorage, std::shared_ptr<ProfileManagement> gatewayClient,
    std::shared_ptr<local::ProfileDataState> pds, std::shared_ptr<sync::ProfileCloudStorage> pcs,
    std::shared_ptr<sync::StorageJobs> sync, std::shared_ptr<gateway::Gateway> gateway,
    std::shared_ptr<proxy::Proxy> proxy, std::shared_ptr<status::ProfileStatus> profileStatus,
    std::shared_ptr<cookies::VellumCookies> cookies, std::shared_ptr<cloud::ObjectStorage> objectStorage,
    std::string logsServiceURL, std::string logsServiceAPIKey, std::vector<std::string> supportedBrowsers,
    std::vector<std::string> proxyGateHosts, std::shared_ptr<wsConnection::Hub> hub,
    const Ctx& lifetime = Background());

}  // namespace tessaro::launcher::service
