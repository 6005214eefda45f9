// Start of a saved profile: metadata, browser checks, launch overrides, the
// core, extensions, the profile folder and its markers, for a cloud profile
// the lock, migration data and the data download, then the browser.
#include <optional>
#include <string>
#include <utility>

#include "common/format.h"
#include "launcher/internal/browser.h"
#include "launcher/internal/browser/core/browser_core.h"
#include "launcher/internal/browser/process/browser_process.h"
#include "launcher/internal/browser/service/browser_service_impl.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/sync/cloud_storage.h"
#include "launcher/internal/browser/storage/sync/errors.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/fs/unzip.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/log/log.h"
#include "openapi/gen/responses_BCS/core.h"
#include "openapi/gen/responses_BPDS/profile_data.h"

namespace tessaro::launcher::service {
namespace {

constexpr std::string_view kMigrationArchive = "OriginalProfileData.zip";
constexpr std::string_view kLockReason = "profile is started";

// Marker files that never come into a profile from an archive.
fs::UnzipOptions MigrationUnzipOptions() {
  fs::UnzipOptions options;
  options.skip = {"QCF", "QCV", "QCD", "QCCD", "QCU"};
  return options;
}

// Holds a start's claim on its profile until it goes.
class StartClaim {
 public:
  StartClaim(browserServiceImpl& svc, std::string profileID) : svc_(svc), profileID_(std::move(profileID)) {}
  StartClaim(const StartClaim&) = delete;
  StartClaim& operator=(const StartClaim&) = delete;
  ~StartClaim() { svc_.endStart(profileID_); }

 private:
  browserServiceImpl& svc_;
  std::string profileID_;
};

// One start of a saved profile, phase by phase; every failure has sent its
// event and set its status when a phase returns it. The waits and calls made
// for the caller end with its ctx; the lock's release, the events and the
// reports run on detached, so a caller that leaves cuts none of them short.
class StartRun {
 public:
  StartRun(browserServiceImpl& svc, const Ctx& ctx, const BrowserStartParams& params)
      : svc(svc), ctx(ctx), detached(Detached(ctx, svc.lifetime)), params(params), profileID(params.ProfileID) {}

  // Metadata, the browser checks, the overrides and the core.
  Error Prepare();
  // Extensions, the folder and its markers, the adapter.
  Error Folder();
  // Cloud profiles: the lock, migration data, markers and the data download.
  Error CloudData();
  // The browser, its window, and the reports.
  Result<BrowserStartResponse> Launch();

 private:
  Error Failed(std::string_view prefix, const Error& err) {
    svc.sendErrorLog(detached, prefix, err, params.UserID, params.WorkspaceID, profileID);
    return err;
  }
  // From the lock on, a failure gives the lock back. A local profile's
  // failed browser start asks too; the cloud's refusal of a lock it never
  // held is only logged.
  void Release(std::string_view code, std::string_view message) {
    svc.stopOnErrorAndRemoveLock(detached, params.WorkspaceID, folderID, profileID, code, message);
  }
  Error Migrate(bool& migrated);

  browserServiceImpl& svc;
  const Ctx& ctx;
  const Ctx detached;
  const BrowserStartParams& params;
  const std::string& profileID;

  ProfileMetadata meta;
  bool isLocal = false;
  std::string folderID;
  Browser browser;
  std::optional<int> minor;
  std::string payload;
  LaunchOverrides overrides;
  std::string corePath;
  std::string folder;
};

Error StartRun::Prepare() {
  svc.profileStatus->OnDownloadBrowserProfileMetadata(profileID);
  svc.push();

  auto got = svc.gatewayClient->DownloadProfileMetadata(ctx, params);
  if (!got) {
    log::Log().Errorf("error downloading profile metadata %s: %s", profileID, got.error().Text());
    svc.profileStatus->OnDownloadBrowserProfileMetaError(profileID, ErrorCode(got.error()));
    svc.push();
    return Failed("profile start failed on download metadata: ", got.error());
  }
  meta = std::move(*got);
  isLocal = meta.IsLocal;
  folderID = params.FolderID.empty() ? meta.FolderID : params.FolderID;
  browser = *meta.Data.Core->Browser;
  if (browser.MinorVersion) minor = static_cast<int>(*browser.MinorVersion);
  payload = std::move(meta.Body);

  if (browser.BrowserType.empty() || browser.MajorVersion <= 0) {
    return Failed("profile start failed on invalid browser meta: ", ErrInvalidBrowserMetadata);
  }
  if (!BrowserSupported(browser.BrowserType, svc.supportedBrowsers)) {
    Error err = NewUnsupportedBrowserError(browser.BrowserType, svc.supportedBrowsers);
    log::Log().Warn(err.Text());
    svc.profileStatus->OnStartBrowserError(profileID, "BROWSER_NOT_SUPPORTED", err.Text());
    return Failed("profile start failed on unsupported browser: ", err);
  }

  auto made = svc.createLauncherOverrides(ctx, params.WorkspaceID, profileID, *meta.Data.Core);
  if (!made) return Failed("profile start failed on create overrides:", made.error());
  overrides = std::move(*made);

  auto path = svc.browserCore->GetCoreInRoutine(ctx, params.WorkspaceID, browser.BrowserType,
                                                static_cast<int>(browser.MajorVersion), minor);
  if (!path) return Failed("profile start failed on download core:", path.error());
  if (path->empty()) {
    log::Log().Errorf("core step returned an empty browser path for profile %s", profileID);
    return Failed("profile start failed :", ErrEmptyCorePath);
  }
  corePath = std::move(*path);
  return {};
}

Error StartRun::Folder() {
  const std::string& userID = params.UserID;
  const std::string& workspaceID = params.WorkspaceID;
  log::Log().Infof("starting profile %s", profileID);

  // A failed extension sync never stops the start.
  auto synced = svc.syncExtensions(ctx, workspaceID, profileID, browser.BrowserType, payload);
  if (synced.Err) {
    log::Log().Errorf("error syncing extensions %s: %s", profileID, synced.Err.Text());
    svc.sendErrorLog(detached, "profile start failed on sync extensions:", synced.Err, userID, workspaceID, profileID);
  }
  if (synced.Payload) payload = std::move(*synced.Payload);
  if (!synced.Skipped.empty()) {
    svc.reportSkippedExtensions(detached, synced.Skipped, params);
    svc.push();
  }

  auto made = svc.profileLocalStorage->Create(userID, workspaceID, profileID);
  if (!made) {
    return Failed("profile start failed on storage creation:",
                  Errorf("%w: create profile %s directory: %w", ErrLocalStorageAccess, profileID, made.error()));
  }
  folder = made->path;
  if (Error err = svc.pds->SetFolder(userID, workspaceID, profileID, folderID)) {
    return Failed("profile start failed on set folder", err);
  }

  process::ProfileMeta record;
  record.UserID = userID;
  record.ProfileID = profileID;
  record.Name = meta.Data.Name;
  record.FolderID = folderID;
  record.WorkspaceID = workspaceID;
  record.BrowserPath = corePath;
  record.OSType = browser.OsType;
  record.BrowserType = browser.BrowserType;
  record.IsLocal = isLocal;
  record.IsQuick = false;
  record.StartedAt = SystemClock()->Now();
  record.LastLaunchedAt = params.LastLaunchedAt;
  record.LastLaunchedBy = params.LastLaunchedBy;
  record.MajorVersion = static_cast<int>(browser.MajorVersion);
  record.MinorVersion = minor;
  if (auto started = svc.browserProcess->StartAdapter(record, svc.browserCore->GetAdapterBinaryName()); !started) {
    log::Log().Errorf("failed to start browser adapter %s: %v", profileID, started.error());
    return Failed("profile start failed on start adapter:", started.error());
  }

  const bool cloudSync = svc.pds->IsCloudSync(userID, workspaceID, profileID);
  if (isLocal && cloudSync) {
    if (Error err = svc.pds->DisableCloudSync(userID, workspaceID, profileID)) {
      log::Log().Errorf("can't disable cloud sync for profile %s: %s", profileID, err.Text());
      return Failed("profile start failed on disable cloud sync:", err);
    }
  }
  return {};
}

Error StartRun::Migrate(bool& migrated) {
  const std::string& userID = params.UserID;
  const std::string& workspaceID = params.WorkspaceID;
  // A list that cannot be had counts as an empty one.
  auto items = svc.gateway->GetProfileDataMigrationReadUrls(ctx, workspaceID, folderID, profileID);
  if (!items) return {};
  for (const auto& item : *items) {
    if (!item || item->Key != kMigrationArchive) continue;
    auto bytes = svc.pcs->DownloadDataForMigration(item->Url);
    if (!bytes) {
      log::Log().Errorf("can't download migration data %s: %v", profileID, bytes.error());
      Release("DOWNLOAD_PROFILE_DATA_ERROR", "can't download migration data for " + profileID);
      (void)Failed("profile start failed on download migration data:", bytes.error());
      return ErrDownloadProfileData;
    }
    if (Error err = fs::Unzip(folder, *bytes, MigrationUnzipOptions())) {
      log::Log().Errorf("can't unpack migration data %s: %v", profileID, err);
      Release("LOCAL_STORAGE_ACCESS_FAILED", "can't unpack migration data for profile " + profileID);
      return Failed("profile start failed on unpack migration data:",
                    Errorf("%w: unpack migration data of profile %s: %w", ErrLocalStorageAccess, profileID, err));
    }
    if (Error err = svc.pds->IncreaseLocalVersion(ctx, userID, workspaceID, profileID)) {
      log::Log().Errorf("can't increase version for migrated data migration data %s: %v", profileID, err);
      Release(ErrorCode(err), "can't increase version for migrated data " + profileID);
      return Failed("profile start failed on increase version for migrated data:", err);
    }
    migrated = true;
  }
  return {};
}

Error StartRun::CloudData() {
  if (isLocal) return {};
  const std::string& userID = params.UserID;
  const std::string& workspaceID = params.WorkspaceID;

  const int64_t version = svc.pds->GetLocalVersion(userID, workspaceID, profileID).value_or(0);
  if (Error err = svc.lockProfile(ctx, workspaceID, folderID, profileID, std::string(kLockReason), version)) {
    log::Log().Errorf("can't start locked profile %s: %s", profileID, err.Text());
    svc.profileStatus->OnStartBrowserError(profileID, ErrorCode(err), err.Text());
    svc.push();
    return Failed("profile start failed on lock profile:", err);
  }

  bool migrated = false;
  if (Error err = Migrate(migrated)) return err;

  if (Error err = svc.pds->EnableCloudSync(userID, workspaceID, profileID)) {
    log::Log().Warnf("can't enable cloud sync for profile %s: %v", profileID, err);
    Release(ErrorCode(err), "can't enable cloud sync for profile " + profileID);
    return Failed("profile start failed on enable cloud sync:", err);
  }

  auto coreInfo = svc.browserCore->GetCoreInfo(ctx, workspaceID, browser.BrowserType,
                                               static_cast<int>(browser.MajorVersion), minor);
  if (!coreInfo) {
    log::Log().Warnf("no core found for profile %s", profileID);
    Release("BROWSER_VERSION_NOT_FOUND", Sprintf("can't find core for %s ", profileID));
    (void)Failed("profile start failed on get core info:", NewError("core not found"));
    return ErrBrowserVersionNotFound;
  }
  if (Error err = svc.pds->UpdateBrowserVersion(userID, workspaceID, profileID, browser.BrowserType,
                                                coreInfo->BrowserVersion)) {
    log::Log().Warnf("can't set core data for profile %s: %v", profileID, err);
    Release(ErrorCode(err), Sprintf("can't update browser version for profile %s ", profileID));
    return Failed("profile start failed on update browser version:", err);
  }

  if (!migrated) {
    Error err = svc.pcs->SyncToLocal(ctx, userID, workspaceID, folderID, profileID);
    if (err && !Is(err, sync::ErrVersionDifferenceIsWrong)) {
      log::Log().Errorf("can't sync profile to local %s: %v", profileID, err);
      Release(ErrorCode(err), "can't sync profile to local " + profileID);
      return Failed("profile start failed on sync to local:", Errorf("sync profile %s to local: %w", profileID, err));
    }
  }
  // The caller left while the data came down: no browser starts for it.
  if (Error err = ctx.Err()) {
    log::Log().Errorf("can't sync profile to local %s: %v", profileID, err);
    Release(ErrorCode(err), "can't sync profile to local " + profileID);
    return Failed("profile start failed on sync to local:", Errorf("sync profile %s to local: %w", profileID, err));
  }
  return {};
}

Result<BrowserStartResponse> StartRun::Launch() {
  const std::string& workspaceID = params.WorkspaceID;
  log::Log().Debugf("starting profile %s, type %s, path %s", profileID, browser.BrowserType, corePath);

  process::StartParam start;
  start.AdapterStartRequest.ProfileID = profileID;
  start.AdapterStartRequest.ProfileDirPath = folder;
  start.AdapterStartRequest.Selenium = params.Selenium;
  start.AdapterStartRequest.Puppeteer = params.Puppeteer;
  start.AdapterStartRequest.Headless = params.Headless;
  start.AdapterStartRequest.FpRaw = json::Bytes(payload);
  start.AdapterStartRequest.Overrides = overrides.Overrides;
  start.LastLaunchedBy = params.LastLaunchedBy;
  start.LastLaunchedAt = params.LastLaunchedAt;
  start.LastLaunchedOn = params.LastLaunchedOn;
  auto reply = svc.browserProcess->Start(start);
  if (!reply) {
    log::Log().Errorf("failed to start browser %s: %v", profileID, reply.error());
    // The browser another start runs keeps its lock and its status.
    if (!Is(reply.error(), ErrProfileAlreadyRunning)) {
      Release(ErrorCode(reply.error()), "failed to start browser " + profileID);
    }
    return Fail(Failed("profile start failed on start browser: ", reply.error()));
  }

  if (!params.Headless && params.WindowMode) {
    const std::string& mode = *params.WindowMode;
    if (auto applied = svc.browserProcess->ActivateWindowMode(profileID, mode); !applied) {
      // A warning: the browser runs and keeps its lock and its status.
      log::Log().Errorf("failed to trigger window mode \"%s\" activation for profile %s: %v", mode, profileID,
                        applied.error());
      svc.profileStatus->OnProfileWarning(profileID, ErrorCode(applied.error()));
      svc.push();
      (void)Failed("profile start failed on activating window mode: ", applied.error());
    }
  }

  if (Error err =
          svc.gateway->StartProfile(detached, workspaceID, profileID, browser.OsType, browser.BrowserType, isLocal)) {
    log::Log().Warnf("can't send on profile %s started event", profileID);
  }

  BrowserStartResponse out{.CoreVersion = browser.MajorVersion,
                           .BrowserType = browser.BrowserType,
                           .AdapterResponse = reply->Value,
                           .ProxyIPRefreshed = overrides.Refreshed};

  const Time launchedAt = params.LastLaunchedAt ? *params.LastLaunchedAt : SystemClock()->Now();
  if (Error err = svc.gatewayClient->UpdateLastLaunchInfo(detached, workspaceID, profileID, launchedAt)) {
    log::Log().Warnf("can't send profile %s update last launch event", profileID);
  }
  return out;
}

}  // namespace

bool browserServiceImpl::beginStart(const std::string& profileID) {
  std::lock_guard lock(startsMu);
  return starting.insert(profileID).second;
}

void browserServiceImpl::endStart(const std::string& profileID) {
  std::lock_guard lock(startsMu);
  starting.erase(profileID);
}

Result<BrowserStartResponse> browserServiceImpl::Start(const Ctx& ctx, const BrowserStartParams& params) {
  const std::string& profileID = params.ProfileID;
  // Ids that name folders are refused before anything is recorded.
  if (Error err = local::CheckPathIDs({params.UserID, params.WorkspaceID, profileID})) {
    log::Log().Errorf("profile start refused: %v", err);
    return Fail(err);
  }
  if (Error err = disasterRecoveryCheck(ctx)) {
    log::Log().Errorf("Failed to perform disaster recovery check. Error:%s", err.Text());
  }
  // A second start of the profile while this one runs changes nothing.
  if (!beginStart(profileID)) {
    log::Log().Errorf("profile %s already running", profileID);
    return Fail(ErrProfileAlreadyRunning);
  }
  StartClaim claim(*this, profileID);
  // A stop of the profile that is under way ends first, its cloud work
  // included, so that it neither uploads under this start nor ends it.
  auto running = browserProcess->WaitForStop(ctx, profileID);
  if (!running) {
    // The caller left or its deadline passed while the stop went on.
    log::Log().Errorf("profile %s start gave up waiting for its stop: %v", profileID, running.error());
    Error err = Errorf("%w: %w", ErrStartingProfile, running.error());
    sendErrorLog(Detached(ctx, lifetime), "profile start failed on waiting for its stop:", err, params.UserID,
                 params.WorkspaceID, profileID);
    return Fail(err);
  }
  if (*running) {
    log::Log().Errorf("profile %s already running", profileID);
    return Fail(ErrProfileAlreadyRunning);
  }

  StartRun run(*this, ctx, params);
  if (Error err = run.Prepare()) return Fail(err);
  if (Error err = run.Folder()) return Fail(err);
  if (Error err = run.CloudData()) return Fail(err);
  return run.Launch();
}

}  // namespace tessaro::launcher::service
