// The upload acknowledgement and what follows when the cloud moved on: the
// restore of the cloud version over a backed-up folder, the start-time
// reconciliation of a left-over record, and the finish of a run.
#include <sys/stat.h>

#include <utility>

#include "common/format.h"
#include "launcher/internal/browser/storage/sync/engine.h"
#include "launcher/internal/copy.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/fs/crash_point.h"
#include "launcher/internal/fs/files.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::sync {

namespace {

// A Result<void> of WithStoppedProfile as an Error.
Error ErrorOf(const Result<void>& r) { return r ? Error() : r.error(); }

Result<void> AsResult(Error err) {
  if (err) return Fail(std::move(err));
  return {};
}

}  // namespace

Error profileCloudStorage::completeAcknowledgement(const Ctx& ctx, std::string_view workspaceID,
                                                   std::string_view profileID, const pendingAcknowledgement& record) {
  auto [actx, cancel] = WithTimeout(ctx, kAcknowledgementTimeout);
  for (int attempt = 0; attempt < kAcknowledgementAttempts; ++attempt) {
    if (Error err = actx.Err()) return err;
    Error err = gateway_->NotifyUploaded(actx, workspaceID, record.FolderID, profileID, record.Version);
    if (!err) return {};

    // The cloud may hold a newer version than the one uploaded.
    if (auto refusal = As<gateway::UploadAcknowledgementError>(err);
        refusal && refusal->StatusCode == 409 && refusal->Code == kCloudVersionConflict) {
      auto remote = gateway_->GetRemoteHashes(actx, workspaceID, record.FolderID, profileID);
      if (!remote) return remote.error();
      if (remote->first > record.Version) return MakeError<supersededAcknowledgement>(remote->first);
    }

    if (!Is(err, gateway::ErrTemporaryUploadAcknowledgementFailure) || attempt == kAcknowledgementAttempts - 1) {
      return err;
    }
    const Duration wait = kAcknowledgementFirstWait * (1 << attempt);
    log::Log().Warnf("profile %s upload acknowledgement of version %d failed, next try in %v: %v", profileID,
                     record.Version, wait, err);
    if (Error stopped = clock_->Sleep(actx, wait)) return stopped;
  }
  return {};  // not reached: the last attempt returns
}

Error profileCloudStorage::restoreCloudVersion(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                                               std::string_view profileID, int64_t cloudVersion, const std::string& dir,
                                               pendingAcknowledgement record, std::string_view generation) {
  // 1, 2. Every key of the cloud's data.
  auto data = downloadFromCloud(ctx, workspaceID, folderID, profileID, {});
  if (!data) return data.error();
  if (data->empty()) return ErrNoDataToSync;

  // 3. The cloud must still be at the version downloaded.
  auto remote = gateway_->GetRemoteHashes(ctx, workspaceID, folderID, profileID);
  if (!remote) return remote.error();
  if (remote->first != cloudVersion) {
    log::Log().Warnf("profile %s cloud version moved from %d to %d during the restore", profileID, cloudVersion,
                     remote->first);
    return ErrLocalAndCloudProfileConflict;
  }

  // 4. On the stopped profile.
  return ErrorOf(browserProcess_->WithStoppedProfile(std::string(profileID), [&]() -> Result<void> {
    return AsResult(
        replaceWithCloudData(ctx, profileID, cloudVersion, dir, std::move(record), generation, std::move(*data)));
  }));
}

Error profileCloudStorage::replaceWithCloudData(const Ctx& ctx, std::string_view profileID, int64_t cloudVersion,
                                                const std::string& dir, pendingAcknowledgement record,
                                                std::string_view generation, adapter::DataItems data) {
  // 4.1, 4.2. Nobody changed the profile since the run began.
  auto guard = local::profileDirtyMutex().Lock(dir);
  auto current = readDirtyGeneration(dir);
  if (!current) return current.error();
  if (*current != generation) {
    log::Log().Warnf("profile %s was changed during the restore; local data kept", profileID);
    return ErrLocalAndCloudProfileConflict;
  }

  // 4.3, 4.4. The local data are saved, and the intent recorded, before
  // anything is removed.
  auto backup = backupConflictingProfile(dir, record.Version, generation);
  if (!backup) return backup.error();
  fs::CrashPoint("restore.backup");
  if (Error err = savePendingAcknowledgement(dir, true, record.FolderID, record.Version, record.DataHash)) return err;
  fs::CrashPoint("restore.intent");

  // 4.5, 4.6. The browser data become the cloud's. A load the adapter has
  // ends in its answer whatever ctx does, still under the data lock.
  if (Error err = removeBrowserData(dir)) return err;
  adapter::LoadProfileDataRequest load{
      .ProfileID = std::string(profileID), .ProfileDirPath = dir, .Data = std::move(data)};
  if (auto loaded = browserProcess_->LoadBrowserData(ctx, load); !loaded) {
    return adapterDataError(kOpRestoreCloudData, loaded.error());
  }
  fs::CrashPoint("restore.load");

  // 4.7, 4.8. The folder is at the cloud's version; no version is owed.
  if (Error err = local::WriteMarker(dir, local::kVersionFile, std::to_string(cloudVersion))) return err;
  if (Error err = removeNeedsVersionFlag(dir)) return err;

  log::Log().Warnf("profile %s accepted cloud version %d; local backup saved at %s", profileID, cloudVersion, *backup);
  return {};
}

Error profileCloudStorage::reconcileBeforeStart(const Ctx& ctx, std::string_view userID, std::string_view workspaceID,
                                                std::string_view folderID, std::string_view profileID,
                                                const std::string& dir) {
  // 1. For the whole step.
  auto guard = local::profileSyncMutex().Lock(dir);

  // 2. The record, read again under the lock.
  auto record = readPendingAcknowledgement(dir);
  const bool invalid = !record && Is(record.error(), ErrInvalidPendingUploadAcknowledgement);
  if (!record && !invalid) return record.error();
  if (record && !*record) return ErrVersionDifferenceIsWrong;
  const bool restoreFlag = !invalid && (*record)->RestoreCloud;

  // 3, 4. The generation and the cloud version.
  auto generation = readDirtyGeneration(dir);
  if (!generation) return generation.error();
  auto remote = gateway_->GetRemoteHashes(ctx, workspaceID, folderID, profileID);
  if (!remote) return remote.error();
  const int64_t cloudVersion = remote->first;

  // 5. No cloud data: an interrupted restore gets its backup back.
  if (cloudVersion <= 0) {
    if (restoreFlag) return restoreLocalBackup(profileID, dir, **record, *generation);
    return ErrVersionDifferenceIsWrong;
  }
  // 6. The unconfirmed upload is not older than the cloud: the next upload
  // run confirms it.
  if (!invalid && !restoreFlag && (*record)->Version >= cloudVersion) return ErrVersionDifferenceIsWrong;

  // 7-9.
  pendingAcknowledgement use = invalid ? pendingAcknowledgement{.RestoreCloud = false,
                                                                .FolderID = std::string(folderID),
                                                                .Version = cloudVersion,
                                                                .DataHash = ""}
                                       : **record;
  if (Error err =
          restoreCloudVersion(ctx, workspaceID, folderID, profileID, cloudVersion, dir, std::move(use), *generation)) {
    return err;
  }
  return finishPendingSync(userID, workspaceID, profileID, dir, *generation);
}

Error profileCloudStorage::finishPendingSync(std::string_view userID, std::string_view workspaceID,
                                             std::string_view profileID, const std::string& dir,
                                             std::string_view generation) {
  auto guard = local::profileDirtyMutex().Lock(dir);
  auto current = readDirtyGeneration(dir);
  if (!current) return current.error();
  if (*current != generation) return ErrLocalAndCloudProfileConflict;
  if (Error err = pds_->ClearProfileDirty(userID, workspaceID, profileID)) return err;
  return removePendingAcknowledgement(dir);
}

Error profileCloudStorage::restoreLocalBackup(std::string_view profileID, const std::string& dir,
                                              const pendingAcknowledgement& record, std::string_view generation) {
  const std::string backup = backupPath(dir, record.Version, generation);
  struct stat st {};
  if (::lstat(backup.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    log::Log().Warnf("profile %s has no cloud data and no backup to return to", profileID);
    return ErrNoDataToSync;
  }
  return ErrorOf(browserProcess_->WithStoppedProfile(std::string(profileID), [&]() -> Result<void> {
    auto guard = local::profileDirtyMutex().Lock(dir);
    auto current = readDirtyGeneration(dir);
    if (!current) return Fail(current.error());
    if (*current != generation) return Fail(ErrLocalAndCloudProfileConflict);
    // The markers are the folder's own: QCD stays, so the next upload sends
    // the data put back.
    if (Error err = removeBrowserData(dir)) return Fail(err);
    const PathSet markers{std::string(local::kVersionFile), std::string(local::kDirtyFile),
                          std::string(local::kFolderFile), std::string(local::kCoreDataFile)};
    if (Error err = CopyFilesAndDirectories(backup, dir, markers)) return Fail(err);
    if (Error err = removePendingAcknowledgement(dir)) return Fail(err);
    log::Log().Warnf("profile %s has no cloud data; local backup %s put back", profileID, backup);
    return {};
  }));
}

}  // namespace tessaro::launcher::sync
