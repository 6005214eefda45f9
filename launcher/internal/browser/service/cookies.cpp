// Cookie import and export of a stopped profile. The cookie text goes to
// and comes from the adapter untouched and is never logged.
#include <utility>

#include "common/clock.h"
#include "common/format.h"
#include "launcher/internal/browser/core/browser_core.h"
#include "launcher/internal/browser/service/browser_service_impl.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/sync/cloud_storage.h"
#include "launcher/internal/browser/storage/sync/errors.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/gateway/records.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::service {

// Writes the given cookies into a stopped profile. A cloud profile is first locked and synced
// down, so the cookies land on top of the current data. A failure before the lock is taken simply
// returns, and a later one goes through the release and the status record.
Result<void> browserServiceImpl::ImportCookies(const Ctx& ctx, const std::string& workspaceID,
                                               const std::string& userID,
                                               const gen::launcherapi::CookieImport& cookies) {
  const std::string& profileID = cookies.ProfileId;
  auto prepared = prepareStoppedProfile(ctx, userID, workspaceID, profileID,
                                        {.metadataErrorLog = "error downloading profile metadata %s: %v",
                                         .adapterErrorLog = "failed to start browser adapter %s: %v"});
  if (!prepared) return Fail(prepared.error());
  // A reference into prepared, which therefore has to stay alive until the function ends.
  const process::ProfileMeta& meta = prepared->meta;
  const std::string& folderID = meta.FolderID;

  // Runs before the lock is taken, so a failure here has nothing to give back.
  auto folder = profileLocalStorage->Create(userID, workspaceID, profileID);
  if (!folder) return Fail(folder.error());

  // Every failure from here releases the lock (sent for a local profile
  // too) and records the failure. The release, like the event, outlives a
  // caller that leaves.
  const Ctx detached = Detached(ctx, lifetime);
  // Lets a failing step record, release and return in one statement. The status gets the code
  // derived from err and the short message, while the caller gets err itself with its whole chain.
  auto report = [&](const Error& err, std::string_view message) {
    stopOnErrorAndRemoveLock(detached, workspaceID, folderID, profileID, ErrorCode(err), message);
    return Fail(err);
  };

  if (!meta.IsLocal) {
    // A folder without a version marker yields no version, and the lock request then carries 0.
    auto version = pds->GetLocalVersion(userID, workspaceID, profileID);
    // The one failure in this block that skips report(): a refused lock may belong to someone
    // else, so it must not be released or recorded as a failed start from here.
    if (Error err =
            lockProfile(ctx, workspaceID, folderID, profileID, "cookies import is in progress", version.value_or(0))) {
      log::Log().Errorf("can't start locked profile %s: %v", profileID, err);
      return Fail(err);
    }
    if (Error cause = pds->EnableCloudSync(userID, workspaceID, profileID)) {
      log::Log().Warnf("can't enable cloud sync for profile %s: %v ", profileID, cause);
      // Both the sentinel and the cause are wrapped with %w, so Is() matches either one further
      // up.
      Error err = Errorf("%w: profile %s: %w", ErrEnableProfileCloudSync, profileID, cause);
      return report(err, Sprintf("can't enable cloud sync for profile %s ", profileID));
    }
    auto info = browserCore->GetCoreInfo(ctx, workspaceID, meta.BrowserType, meta.MajorVersion, meta.MinorVersion);
    if (!info) {
      log::Log().Warnf("no core found for profile %s", profileID);
      // Called directly instead of through report() because the recorded code is given as a
      // literal here, not derived from the error.
      stopOnErrorAndRemoveLock(detached, workspaceID, folderID, profileID, "BROWSER_VERSION_NOT_FOUND",
                               Sprintf("can't find core for %s", profileID));
      return Fail(ErrBrowserVersionNotFound);
    }
    // Stores the full version of the core that was found, such as 134.0.6998.35 for a profile
    // whose metadata asks for major 134.
    if (Error cause =
            pds->UpdateBrowserVersion(userID, workspaceID, profileID, meta.BrowserType, info->BrowserVersion)) {
      log::Log().Warnf("can't set core data for profile %s: %v", profileID, cause);
      Error err = Errorf("%w: profile %s: %w", ErrUpdateBrowserVersion, profileID, cause);
      return report(err, Sprintf("can't set core data for profile %s", profileID));
    }
    Error synced = pcs->SyncToLocal(ctx, userID, workspaceID, folderID, profileID);
    // ErrVersionDifferenceIsWrong means the cloud has nothing newer to bring down. The local data
    // is then good enough to import into, so only other errors stop the import.
    if (synced && !Is(synced, sync::ErrVersionDifferenceIsWrong)) {
      log::Log().Warnf("can't sync profile %s: %v", profileID, synced);
      Error err = Errorf("%w: sync profile %s to local: %w", ErrSyncProfile, profileID, synced);
      return report(err, Sprintf("can't sync profile %s", profileID));
    }
  }

  if (auto imported = browserProcess->ImportCookies(folder->path, cookies); !imported) {
    log::Log().Errorf("failed to import cookies %v", imported.error());
    // The adapter's error is returned unwrapped, so its own code reaches both the caller and the
    // status record.
    return report(imported.error(), "failed to import cookies");
  }

  // The cookies are in the profile: a lost usage event changes nothing.
  if (Error sent =
          gateway->CookieImport(detached, workspaceID, profileID, meta.OSType, meta.BrowserType, meta.IsLocal)) {
    log::Log().Warnf("can't send on profile %s cookie import event. error: %v", profileID, sent);
  }

  // The stopped status is set first because push() sends out the state as it stands. The lock goes
  // last, after the adapter has finished with the folder.
  profileStatus->OnStopBrowser(profileID, {});
  push();
  removeProfileLock(detached, workspaceID, folderID, profileID);
  return {};
}

// Reads the cookies of a stopped profile, after a sync down when it is a cloud profile. Status and
// usage event are left to the OutcomeReport, which acts when the function is left. The three ids
// are plain strings in another order than in ImportCookies, so a swapped pair would still compile.
Result<gen::launcherapi::CookieExport> browserServiceImpl::ExportCookies(const Ctx& ctx, const std::string& userID,
                                                                         const std::string& profileID,
                                                                         const std::string& workspaceID) {
  auto prepared = prepareStoppedProfile(ctx, userID, workspaceID, profileID,
                                        {.metadataErrorLog = "error downloading profile metadata %s: %v",
                                         .adapterErrorLog = "failed to start browser adapter %s %v"});
  if (!prepared) return Fail(prepared.error());
  const process::ProfileMeta& meta = prepared->meta;

  // Created after the preparation, so a refused or failed preparation sends no export event, and
  // before the first step that can fail, so later returns are covered.
  OutcomeReport report(*this, profileID,
                       {.event =
                            [&, detached = Detached(ctx, lifetime)](const Error& final) {
                              // Runs while the function is being left. The ids and meta are
                              // captured by reference and outlive the report, since prepared is
                              // declared earlier and destroyed later. The detached context is made
                              // up front and held by value.
                              return gateway->CookieExport(detached, {.WorkspaceID = workspaceID,
                                                                      .ProfileID = profileID,
                                                                      .OsType = meta.OSType,
                                                                      .BrowserType = meta.BrowserType,
                                                                      .IsLocal = meta.IsLocal,
                                                                      .Error = final});
                            },
                        .eventErrorLog = "can't send on profile %s cookie export event: %v"});

  auto folder = profileLocalStorage->Create(userID, workspaceID, profileID);
  if (!folder) {
    // Fail() notes the error and message for the final report and hands the same error back for
    // the return.
    return Fail(report.Fail(folder.error(), "can't to create local storage for profile profile " + profileID));
  }
  if (!meta.IsLocal) {
    // Takes and releases the cloud lock within this call, so the adapter reads the folder below
    // with the lock already given back.
    if (Error err = syncCloudProfileData(ctx, true, "cookies export is in progress", meta)) {
      return Fail(report.Fail(err, err.Text()));
    }
  }
  auto text = browserProcess->ExportCookies(profileID, folder->path);
  if (!text) return Fail(report.Fail(text.error(), "failed to export cookies " + profileID));

  // The result is complete, timestamp included, before the report is destroyed and sends the event
  // with an empty error.
  return gen::launcherapi::CookieExport{
      .Cookies = std::move(*text), .ProfileId = profileID, .Timestamp = SystemClock()->Now().UnixMilli()};
}

}  // namespace tessaro::launcher::service
