// The service's implementation, shared by the files of its operations
// (start, quick start, stop, the data operations, extension sync). Only
// those files and their tests include it; everyone else holds a
// BrowserService.
//
// Each operation's file defines its methods; the inner operations below are
// what they share: push, sendErrorLog, lockProfile, removeProfileLock,
// stopOnErrorAndRemoveLock, the stale-lock clean-up and the launch
// overrides.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "browser_adapter/pkg/adapter/records.h"
#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/json/value.h"
#include "common/sync/task_group.h"
#include "launcher/internal/browser/extensions/extensions.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/browser/service/profile_management.h"
#include "launcher/internal/browser/service/proxy_refresh.h"
#include "launcher/internal/browser/status/changes.h"
#include "launcher/internal/name_generator.h"
#include "openapi/gen/responses_PM/profile.h"
#include "openapi/gen/structs/fingerprint.h"

namespace tessaro::launcher::service {

// What createLauncherOverrides answers: the overrides (none when the core
// asks for no check) and whether the proxy address was refreshed.
struct LaunchOverrides {
  std::optional<adapter::LauncherOverrides> Overrides;
  bool Refreshed = false;
};

// The start payload after the platform-version rule, and whether it changed.
struct PlatformVersionPayload {
  std::string Payload;
  bool Changed = false;
};

// Decodes the payload as a ReadyProfileResponse; when the rule below
// changes the record, answers its new encoding (keys the record does not
// know are dropped), else the payload byte for byte.
Result<PlatformVersionPayload> applyPlatformVersionCmdParam(std::string_view payload);

// Appends {"platform_version", the trimmed navigator version} to the
// command-line parameters unless the version is missing or blank or a
// parameter "platform_version" or "--platform_version" is there already.
bool ensurePlatformVersionCmdParam(gen::responses_PM::ReadyProfileResponse& record);

// Some parameter's flag equals flag exactly.
bool hasCmdParamFlag(const gen::structs::CmdParams& params, std::string_view flag);

class browserServiceImpl final : public BrowserService {
 public:
  browserServiceImpl(
      std::shared_ptr<process::BrowserProcess> browserProcess, std::shared_ptr<core::BrowserCore> browserCore,
      std::shared_ptr<local::ProfileLocalStorage> profileLocalStorage, std::shared_ptr<ProfileManagement> gatewayClient,
      std::shared_ptr<local::ProfileDataState> pds, std::shared_ptr<sync::ProfileCloudStorage> pcs,
      std::shared_ptr<sync::StorageJobs> sync, std::shared_ptr<gateway::Gateway> gateway,
      std::shared_ptr<proxy::Proxy> proxy, std::shared_ptr<status::ProfileStatus> profileStatus,
      std::shared_ptr<cookies::VellumCookies> cookies, std::shared_ptr<cloud::ObjectStorage> objectStorage,
      std::string logsServiceURL, std::string logsServiceAPIKey, std::vector<std::string> supportedBrowsers,
      std::vector<std::string> proxyGateHosts, std::shared_ptr<status::Pusher> pusher, Ctx lifetime = Background());
  // Joins the clean-up tasks.
  ~browserServiceImpl() override;

  // ---- BrowserService, in slot order ----
  Result<void> ActivateWindowMode(const Ctx& ctx, const std::string& profileID,
                                  const gen::structs::WindowMode& mode) override;
  CoreCatalogue AvailableCores(const Ctx& ctx, const std::string& workspaceID) override;
  Result<void> ConvertProfile(const Ctx& ctx, const std::string& userID, const std::string& workspaceID,
                              const std::string& profileID, const ConvertAction& action) override;
  Result<void> CopyBookmarks(const Ctx& ctx, const std::string& userID, const std::string& workspaceID,
                             const std::string& targetProfileID, const std::string& sourceProfileID,
                             const adapter::BookmarkImportOperation& operation) override;
  Result<void> DeleteCore(const std::string& browserType, int majorVersion) override;
  Result<std::string> DownloadCore(const Ctx& ctx, const std::string& workspaceID, const std::string& browserType,
                                   int majorVersion, std::optional<int> minorVersion) override;
  Result<void> DownloadLatestCore(const Ctx& ctx, const std::string& workspaceID,
                                  const std::string& browserType) override;
  Result<std::string> ExportBookmarks(const Ctx& ctx, const std::string& profileID, const std::string& userID,
                                      const std::string& workspaceID) override;
  Result<gen::launcherapi::CookieExport> ExportCookies(const Ctx& ctx, const std::string& userID,
                                                       const std::string& profileID,
                                                       const std::string& workspaceID) override;
  gen::launcherapi::ProfileCounter GetCounterInfo() override;
  Result<int64_t> GetLatestCore(const Ctx& ctx, const std::string& workspaceID,
                                const std::string& browserType) override;
  std::string GetLogsServiceAPIKey() override;
  std::string GetLogsServiceURL() override;
  Result<process::ProfileMeta> GetProfileMeta(const std::string& profileID) override;
  std::optional<uint64_t> ProfileMetaGeneration() override;
  Result<gen::structs::WorkspaceRestrictions> GetWorkspaceRestrictions(const Ctx& ctx,
                                                                       const std::string& workspaceID) override;
  Result<void> ImportBookmarks(const Ctx& ctx, const std::string& profileID, const std::string& userID,
                               const std::string& workspaceID, const std::vector<std::string>& filePaths,
                               const adapter::BookmarkImportOperation& operation) override;
  Result<void> ImportCookies(const Ctx& ctx, const std::string& workspaceID, const std::string& userID,
                             const gen::launcherapi::CookieImport& cookies) override;
  Result<std::map<std::string, bool>> IsFeatureEnabled(const Ctx& ctx, const std::string& workspaceID,
                                                       const std::vector<std::string>& names) override;
  std::vector<std::string> LoadedCores(const std::string& browserType) override;
  void OnAuthenticationSuccess(const Ctx& ctx) override;
  Result<QuickStartResponse> QuickStart(const Ctx& ctx, const std::string& userID, const std::string& workspaceID,
                                        const std::string& profileID,
                                        const gen::launcherapi::QuickProfile& quick) override;
  Result<void> SaveQuickToLocal(const Ctx& ctx, const std::string& workspaceID,
                                const gen::launcherapi::QuickToLocalArray& profiles) override;
  void SetUseTestAdapter() override;
  Result<BrowserStartResponse> Start(const Ctx& ctx, const BrowserStartParams& params) override;
  Result<void> Stop(const Ctx& ctx, const std::string& profileID) override;
  Result<void> StopAll(const Ctx& ctx, const gen::launcherapi::StopAllParams& params) override;
  Result<std::string> SyncProfileDataToLocal(const Ctx& ctx, const std::string& userID, const std::string& workspaceID,
                                             const std::string& profileID) override;

  // ---- Shared inner operations ----

  // Hands createWsPayload to the hub, which runs it under its client-list
  // lock and queues what it answers to every client.
  void push();
  // The service's producer: the profile rule with IsQuickProfile of the
  // supervisor and every warning the service holds.
  std::optional<status::Changes> createWsPayload();
  // One "profiles" event to the logs service with the action
  // prefix + ":" + the error's text; nothing without a key. A failure is
  // only logged. Runs on the caller's thread.
  void sendErrorLog(const Ctx& ctx, std::string_view prefix, const Error& err, std::string_view userID,
                    std::string_view workspaceID, std::string_view profileID);
  // Takes the cloud lock for the caller. A call cut short by the caller's
  // leaving may still have been granted: that lock is given back at once.
  Error lockProfile(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID, std::string_view profileID,
                    std::string reason, int64_t version);
  // Releases the cloud lock; a failure is only logged.
  void removeProfileLock(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                         std::string_view profileID);
  // removeProfileLock, then "start_browser_error" with the code and the
  // message, then push. It stops no browser.
  void stopOnErrorAndRemoveLock(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                                std::string_view profileID, std::string_view errorCode, std::string_view message);
  // The stale-lock clean-up: CleanupProfiles of the gateway, once per
  // process whatever its outcome; a second caller waits for the first and
  // then gets no error.
  Error disasterRecoveryCheck(const Ctx& ctx);
  // The proxy, public address, time zone and position the adapter imposes
  // on the browser, after checking the proxy (refreshed at most once).
  Result<LaunchOverrides> createLauncherOverrides(const Ctx& ctx, const std::string& workspaceID,
                                                  const std::string& profileID, const Core& core);

  // ---- Steps of the operations' own files ----
  // Start, quick start and stop.

  // Claims the profile for one start; false while another start holds it.
  bool beginStart(const std::string& profileID);
  void endStart(const std::string& profileID);
  // Extension warnings cleared, then the supervisor's stop.
  Result<void> stop(const Ctx& ctx, const std::string& profileID);
  // The failure of a quick start after its metadata step: the folder goes,
  // and a generated name is freed once the folder is gone.
  void discardQuickProfile(const std::string& userID, const std::string& workspaceID, const std::string& profileID,
                           const std::string& name, bool nameGenerated);
  // Frees generated quick-profile names (one process-wide set by default).
  std::shared_ptr<NameGenerator> quickNames = NewNameGenerator();
  std::mutex startsMu;
  std::set<std::string> starting;  // under startsMu

  // Extension sync.

  // What syncExtensions answers: the payload to start with (none when the
  // fetched one could not be decoded), the skipped extensions (already in
  // the warning registry) and the sync's error, which never stops a start.
  struct ExtensionSyncOutcome {
    std::optional<std::string> Payload;
    std::vector<extensions::SkippedExtension> Skipped;
    Error Err;
  };
  // Decodes the payload, applies the platform-version rule, fetches the
  // profile's extension objects and rewrites "load-extension" from them.
  ExtensionSyncOutcome syncExtensions(const Ctx& ctx, const std::string& workspaceID, const std::string& profileID,
                                      const std::string& browserType, const std::string& payload);
  // Logs every skip and sends those that are not transient to the event log.
  void reportSkippedExtensions(const Ctx& ctx, const std::vector<extensions::SkippedExtension>& skipped,
                               const BrowserStartParams& params);

  // Stopped-profile preparation and cookies.

  // Where the data operations differ in preparing a stopped profile. The
  // log lines take the profile id and the error.
  struct PrepareOptions {
    std::string_view metadataErrorLog{};
    // Record "download_meta_error" and push when the metadata fetch fails.
    bool reportMetadataError = true;
    std::string_view adapterErrorLog{};
    // The supervisor record's local flag when it is not the metadata's
    // (a storage conversion's target).
    std::optional<bool> isLocal{};
    // Runs between the metadata fetch and its check; its error is returned
    // as it is.
    std::function<Error(const ProfileMetadata&)> afterMetadata{};
  };
  // What the preparation hands on: the metadata and the record the adapter
  // was started with.
  struct StoppedProfile {
    ProfileMetadata metadata;
    process::ProfileMeta meta;
  };
  // Running check (a start in progress counts), metadata, its check, the
  // installed core, the supervisor record and the adapter. Errors come back
  // as the steps give them.
  Result<StoppedProfile> prepareStoppedProfile(const Ctx& ctx, const std::string& userID,
                                               const std::string& workspaceID, const std::string& profileID,
                                               const PrepareOptions& options);

  // The outcome of a data operation, reported once when it goes out of
  // scope: the failure logged and recorded with its code and message, or
  // the profile recorded as stopped; then the push and the usage event.
  class OutcomeReport {
   public:
    struct Options {
      // "%s: %v " (message, error) when true, "%s: %v" when false.
      bool trailingBlank = true;
      // The usage event, given the final error; none sends nothing.
      std::function<Error(const Error& final)> event{};
      // The warning of a failed event (profile id, error).
      std::string_view eventErrorLog{};
    };
    OutcomeReport(browserServiceImpl& svc, std::string profileID, Options options);
    OutcomeReport(const OutcomeReport&) = delete;
    OutcomeReport& operator=(const OutcomeReport&) = delete;
    ~OutcomeReport();

    // Sets the final error and the message, and answers the error.
    Error Fail(Error err, std::string message);
    const Error& Final() const { return err_; }

   private:
    browserServiceImpl& svc_;
    std::string profileID_;
    Options options_;
    Error err_;
    std::string message_;
  };

  // Brings a cloud profile's data down (toLocal) or up under its cloud
  // lock, which never outlives the call.
  Error syncCloudProfileData(const Ctx& ctx, bool toLocal, std::string_view reason, const process::ProfileMeta& meta);

  // Bookmarks, storage conversion and data sync.

  // The profile's bookmarks written to a new file of the bookmarks folder,
  // named by the profile id and the local time; answers its path.
  Result<std::string> exportBookmarks(const std::string& profileID, const std::string& userID,
                                      const std::string& workspaceID);
  // Reads every file, then hands the adapter one unnamed list per file in
  // their order; a cloud profile's data is brought down first.
  Error importBookmarks(const Ctx& ctx, const std::vector<std::string>& filePaths,
                        const adapter::BookmarkImportOperation& operation, const process::ProfileMeta& meta);
  // A regular file inside the bookmarks folder, read leniently: keys in any
  // letter case, null as an empty list.
  static Result<json::List<adapter::Bookmark>> readBookmarksFile(const std::string& path);
  // The data folder's "bookmarks" folder.
  static std::string bookmarksDir();
  // "<profile id>_<YYYY-MM-DD_hh-mm-ss>.json" of the clock's time in the zone.
  std::string bookmarksFileName(const std::string& profileID) const;
  // The cloud-sync marker and the data moved the way the action goes.
  Error syncProfileLocalState(const Ctx& ctx, const ConvertAction& action, const process::ProfileMeta& meta);
  // What names export files; tests set both before the first call.
  std::shared_ptr<Clock> clock = SystemClock();
  std::function<Time(const Time&)> inLocalZone = [](const Time& t) { return t.Local(); };

  // ---- Fields, in the service's order ----
  const std::shared_ptr<process::BrowserProcess> browserProcess;
  const std::shared_ptr<core::BrowserCore> browserCore;
  const std::shared_ptr<local::ProfileLocalStorage> profileLocalStorage;
  const std::shared_ptr<status::ProfileStatus> profileStatus;
  const std::shared_ptr<ProfileManagement> gatewayClient;
  const std::shared_ptr<local::ProfileDataState> pds;
  const std::shared_ptr<sync::ProfileCloudStorage> pcs;
  const std::shared_ptr<sync::StorageJobs> sync;
  const std::shared_ptr<gateway::Gateway> gateway;
  const std::shared_ptr<proxy::Proxy> proxy;
  const std::shared_ptr<cookies::VellumCookies> cookies;
  const std::shared_ptr<cloud::ObjectStorage> objectStorage;
  const std::shared_ptr<status::ExtensionWarnings> extensionWarnings;
  const std::string logsServiceURL;
  const std::string logsServiceAPIKey;
  const std::vector<std::string> supportedBrowsers;
  const std::vector<std::string> proxyGateHosts;
  // Where change sets go (the hub).
  const std::shared_ptr<status::Pusher> pusher;
  // The automatic proxy refresh over gateway, proxy and gatewayClient.
  const ProxyRefresh proxyRefresh;
  // The launcher's lifetime: what must finish once begun runs on
  // Detached(caller, lifetime).
  const Ctx lifetime;

 private:
  std::mutex mu;  // held for the whole stale-lock clean-up
  // Written under mu, read without it by OnAuthenticationSuccess; never
  // goes back.
  std::atomic<bool> isLockedProfileChecked = false;
  // The clean-up tasks of OnAuthenticationSuccess; last, so it is joined
  // before any field goes.
  common::TaskGroup tasks{"lock-cleanup"};
};

// A service over a ready pusher (the tests' and New's constructor).
std::shared_ptr<browserServiceImpl> newImpl(
    std::shared_ptr<process::BrowserProcess> browserProcess, std::shared_ptr<core::BrowserCore> browserCore,
    std::shared_ptr<local::ProfileLocalStorage> profileLocalStorage, std::shared_ptr<ProfileManagement> gatewayClient,
    std::shared_ptr<local::ProfileDataState> pds, std::shared_ptr<sync::ProfileCloudStorage> pcs,
    std::shared_ptr<sync::StorageJobs> sync, std::shared_ptr<gateway::Gateway> gateway,
    std::shared_ptr<proxy::Proxy> proxy, std::shared_ptr<status::ProfileStatus> profileStatus,
    std::shared_ptr<cookies::VellumCookies> cookies, std::shared_ptr<cloud::ObjectStorage> objectStorage,
    std::string logsServiceURL, std::string logsServiceAPIKey, std::vector<std::string> supportedBrowsers,
    std::vector<std::string> proxyGateHosts, std::shared_ptr<status::Pusher> pusher,
    const Ctx& lifetime = Background());

}  // namespace tessaro::launcher::service
