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
#include "openapi/gen/responses_BPDS/profile_data.h"
#include "openapi/gen/responses_BCS/core.h"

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
  const std::string& userID = params.UserID;
  const std::string& workspaceID = params.WorkspaceID;
  const std::string& profileID = params.ProfileID;

  if (Error err = disasterRecoveryCheck(ctx)) {
    log::Log().Errorf("Failed to perform disaster recovery check. Error:%s", err.Text());
  }
  if (browserProcess->IsProfileRunning(profileID)) {
    log::Log().Errorf("profile %s already running", profileID);
    return Fail(ErrProfileAlreadyRunning);
  }
  // A second start of the profile while this one runs changes nothing.
  if (!beginStart(profileID)) {
    log::Log().Errorf("profile %s already running", profileID);
    return Fail(ErrProfileAlreadyRunning);
  }
  StartClaim claim(*this, profileID);

  auto failed = [&](std::string_view prefix, const Error& err) {
    sendErrorLog(ctx, prefix, err, userID, workspaceID, profileID);
    return Fail(err);
  };

  profileStatus->OnDownloadBrowserProfileMetadata(profileID);
  push();

  auto meta = gatewayClient->DownloadProfileMetadata(ctx, params);
  if (!meta) {
    log::Log().Errorf("error downloading profile metadata %s: %s", profileID, meta.error().Text());
    profileStatus->OnDownloadBrowserProfileMetaError(profileID, ErrorCode(meta.error()));
    push();
    return failed("profile start failed on download metadata: ", meta.error());
  }
  const bool isLocal = meta->IsLocal;
  const std::string folderID = params.FolderID.empty() ? meta->FolderID : params.FolderID;
  const Core& coreData = *meta->Data.Core;
  const Browser& browser = *coreData.Browser;
  std::string payload = std::move(meta->Body);

  if (browser.BrowserType.empty() || browser.MajorVersion <= 0) {
    return failed("profile start failed on invalid browser meta: ", ErrInvalidBrowserMetadata);
  }
  if (!BrowserSupported(browser.BrowserType, supportedBrowsers)) {
    Error err = NewUnsupportedBrowserError(browser.BrowserType, supportedBrowsers);
    log::Log().Warn(err.Text());
    profileStatus->OnStartBrowserError(profileID, "BROWSER_NOT_SUPPORTED", err.Text());
    return failed("profile start failed on unsupported browser: ", err);
  }

  auto overrides = createLauncherOverrides(ctx, workspaceID, profileID, coreData);
  if (!overrides) return failed("profile start failed on create overrides:", overrides.error());

  const int major = static_cast<int>(browser.MajorVersion);
  std::optional<int> minor;
  if (browser.MinorVersion) minor = static_cast<int>(*browser.MinorVersion);
  auto corePath = browserCore->GetCoreInRoutine(ctx, workspaceID, browser.BrowserType, major, minor);
  if (!corePath) return failed("profile start failed on download core:", corePath.error());
  if (corePath->empty()) {
    log::Log().Errorf("core step returned an empty browser path for profile %s", profileID);
    return failed("profile start failed :", ErrEmptyCorePath);
  }

  log::Log().Infof("starting profile %s", profileID);

  // A failed extension sync never stops the start.
  auto synced = syncExtensions(ctx, workspaceID, profileID, browser.BrowserType, payload);
  if (synced.Err) {
    log::Log().Errorf("error syncing extensions %s: %s", profileID, synced.Err.Text());
    sendErrorLog(ctx, "profile start failed on sync extensions:", synced.Err, userID, workspaceID, profileID);
  }
  if (synced.Payload) payload = std::move(*synced.Payload);
  if (!synced.Skipped.empty()) {
    reportSkippedExtensions(ctx, synced.Skipped, params);
    push();
  }

  auto folder = profileLocalStorage->Create(userID, workspaceID, profileID);
  if (!folder) {
    return failed("profile start failed on storage creation:",
                  Errorf("%w: create profile %s directory: %w", ErrLocalStorageAccess, profileID, folder.error()));
  }
  if (Error err = pds->SetFolder(userID, workspaceID, profileID, folderID)) {
    return failed("profile start failed on set folder", err);
  }

  process::ProfileMeta record;
  record.UserID = userID;
  record.ProfileID = profileID;
  record.Name = meta->Data.Name;
  record.FolderID = folderID;
  record.WorkspaceID = workspaceID;
  record.BrowserPath = *corePath;
  record.OSType = browser.OsType;
  record.BrowserType = browser.BrowserType;
  record.IsLocal = isLocal;
  record.IsQuick = false;
  record.StartedAt = SystemClock()->Now();
  record.LastLaunchedAt = params.LastLaunchedAt;
  record.LastLaunchedBy = params.LastLaunchedBy;
  record.MajorVersion = major;
  record.MinorVersion = minor;
  if (auto started = browserProcess->StartAdapter(record, browserCore->GetAdapterBinaryName()); !started) {
    log::Log().Errorf("failed to start browser adapter %s: %v", profileID, started.error());
    return failed("profile start failed on start adapter:", started.error());
  }

  const bool cloudSync = pds->IsCloudSync(userID, workspaceID, profileID);
  if (isLocal && cloudSync) {
    if (Error err = pds->DisableCloudSync(userID, workspaceID, profileID)) {
      log::Log().Errorf("can't disable cloud sync for profile %s: %s", profileID, err.Text());
      return failed("profile start failed on disable cloud sync:", err);
    }
  }

  // From the lock on, a failure gives the lock back (a local profile holds
  // none: its status is set all the same).
  auto release = [&](std::string_view code, std::string_view message) {
    if (isLocal) {
      profileStatus->OnStartBrowserError(profileID, std::string(code), std::string(message));
      push();
      return;
    }
    stopOnErrorAndRemoveLock(ctx, workspaceID, folderID, profileID, code, message);
  };

  if (!isLocal) {
    const int64_t version = pds->GetLocalVersion(userID, workspaceID, profileID).value_or(0);
    if (Error err = gateway->LockProfile(ctx, workspaceID, folderID, profileID, std::string(kLockReason), version)) {
      log::Log().Errorf("can't start locked profile %s: %s", profileID, err.Text());
      profileStatus->OnStartBrowserError(profileID, ErrorCode(err), err.Text());
      push();
      return failed("profile start failed on lock profile:", err);
    }

    bool migrated = false;
    auto items = gateway->GetProfileDataMigrationReadUrls(ctx, workspaceID, folderID, profileID);
    if (items) {
      for (const auto& item : *items) {
        if (!item || item->Key != kMigrationArchive) continue;
        auto bytes = pcs->DownloadDataForMigration(item->Url);
        if (!bytes) {
          log::Log().Errorf("can't download migration data %s: %v", profileID, bytes.error());
          release("DOWNLOAD_PROFILE_DATA_ERROR", "can't download migration data for " + profileID);
          sendErrorLog(ctx, "profile start failed on download migration data:", bytes.error(), userID, workspaceID,
                       profileID);
          return Fail(ErrDownloadProfileData);
        }
        if (Error err = fs::Unzip(folder->path, *bytes, MigrationUnzipOptions())) {
          log::Log().Errorf("can't unpack migration data %s: %v", profileID, err);
          release("LOCAL_STORAGE_ACCESS_FAILED", "can't unpack migration data for profile " + profileID);
          return failed("profile start failed on unpack migration data:",
                        Errorf("%w: unpack migration data of profile %s: %w", ErrLocalStorageAccess, profileID, err));
        }
        if (Error err = pds->IncreaseLocalVersion(ctx, userID, workspaceID, profileID)) {
          log::Log().Errorf("can't increase version for migrated data migration data %s: %v", profileID, err);
          release(ErrorCode(err), "can't increase version for migrated data " + profileID);
          return failed("profile start failed on increase version for migrated data:", err);
        }
        migrated = true;
      }
    }

    if (Error err = pds->EnableCloudSync(userID, workspaceID, profileID)) {
      log::Log().Warnf("can't enable cloud sync for profile %s: %v", profileID, err);
      release(ErrorCode(err), "can't enable cloud sync for profile " + profileID);
      return failed("profile start failed on enable cloud sync:", err);
    }

    auto coreInfo = browserCore->GetCoreInfo(ctx, workspaceID, browser.BrowserType, major, minor);
    if (!coreInfo) {
      log::Log().Warnf("no core found for profile %s", profileID);
      release("BROWSER_VERSION_NOT_FOUND", Sprintf("can't find core for %s ", profileID));
      sendErrorLog(ctx, "profile start failed on get core info:", NewError("core not found"), userID, workspaceID,
                   profileID);
      return Fail(ErrBrowserVersionNotFound);
    }
    if (Error err =
            pds->UpdateBrowserVersion(userID, workspaceID, profileID, browser.BrowserType, coreInfo->BrowserVersion)) {
      log::Log().Warnf("can't set core data for profile %s: %v", profileID, err);
      release(ErrorCode(err), Sprintf("can't update browser version for profile %s ", profileID));
      return failed("profile start failed on update browser version:", err);
    }

    if (!migrated) {
      Error err = pcs->SyncToLocal(ctx, userID, workspaceID, folderID, profileID);
      if (err && !Is(err, sync::ErrVersionDifferenceIsWrong)) {
        log::Log().Errorf("can't sync profile to local %s: %v", profileID, err);
        release(ErrorCode(err), "can't sync profile to local " + profileID);
        return failed("profile start failed on sync to local:", Errorf("sync profile %s to local: %w", profileID, err));
      }
    }
  }

  log::Log().Debugf("starting profile %s, type %s, path %s", profileID, browser.BrowserType, *corePath);

  process::StartParam start;
  start.AdapterStartRequest.ProfileID = profileID;
  start.AdapterStartRequest.ProfileDirPath = folder->path;
  start.AdapterStartRequest.Selenium = params.Selenium;
  start.AdapterStartRequest.Puppeteer = params.Puppeteer;
  start.AdapterStartRequest.Headless = params.Headless;
  start.AdapterStartRequest.FpRaw = json::Bytes(payload);
  start.AdapterStartRequest.Overrides = overrides->Overrides;
  start.LastLaunchedBy = params.LastLaunchedBy;
  start.LastLaunchedAt = params.LastLaunchedAt;
  start.LastLaunchedOn = params.LastLaunchedOn;
  auto reply = browserProcess->Start(start);
  if (!reply) {
    log::Log().Errorf("failed to start browser %s: %v", profileID, reply.error());
    // The browser another start runs keeps its lock and its status.
    if (!Is(reply.error(), ErrProfileAlreadyRunning)) {
      release(ErrorCode(reply.error()), "failed to start browser " + profileID);
    }
    return failed("profile start failed on start browser: ", reply.error());
  }

  if (!params.Headless && params.WindowMode) {
    const std::string& mode = *params.WindowMode;
    if (auto applied = browserProcess->ActivateWindowMode(profileID, mode); !applied) {
      // A warning: the browser runs and keeps its lock and its status.
      log::Log().Errorf("failed to trigger window mode \"%s\" activation for profile %s: %v", mode, profileID,
                        applied.error());
      profileStatus->OnProfileWarning(profileID, ErrorCode(applied.error()));
      push();
      sendErrorLog(ctx, "profile start failed on activating window mode: ", applied.error(), userID, workspaceID,
                   profileID);
    }
  }

  if (Error err = gateway->StartProfile(ctx, workspaceID, profileID, browser.OsType, browser.BrowserType, isLocal)) {
    log::Log().Warnf("can't send on profile %s started event", profileID);
  }

  BrowserStartResponse out{.CoreVersion = browser.MajorVersion,
                           .BrowserType = browser.BrowserType,
                           .AdapterResponse = reply->Value,
                           .ProxyIPRefreshed = overrides->Refreshed};

  const Time launchedAt = params.LastLaunchedAt ? *params.LastLaunchedAt : SystemClock()->Now();
  if (Error err = gatewayClient->UpdateLastLaunchInfo(ctx, workspaceID, profileID, launchedAt)) {
    log::Log().Warnf("can't send profile %s update last launch event", profileID);
  }
  return out;
}

}  // namespace tessaro::launcher::service
