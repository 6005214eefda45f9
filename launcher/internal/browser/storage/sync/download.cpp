// The download side: SyncToLocal, the per-file downloads and the migration
// archive's one GET.
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "common/format.h"
#include "common/sync/concurrent_map.h"
#include "launcher/internal/browser/storage/sync/engine.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/fs/crash_point.h"
#include "launcher/internal/log/log.h"
#include "openapi/gen/responses_BPDS/profile_data.h"

namespace tessaro::launcher::sync {

Result<std::string> profileCloudStorage::DownloadDataForMigration(std::string_view url) {
  return s3_->downloadData(lifetime_, url);
}

Error profileCloudStorage::SyncToLocal(const Ctx& ctx, std::string_view userID, std::string_view workspaceID,
                                       std::string_view folderID, std::string_view profileID) {
  // 1. The folder.
  auto dir = localStorage_->Get(userID, workspaceID, profileID);
  if (!dir) return dir.error();

  // 2. An upload left unconfirmed (or a damaged record) is reconciled.
  auto pending = readPendingAcknowledgement(*dir);
  if (!pending && !Is(pending.error(), ErrInvalidPendingUploadAcknowledgement)) return pending.error();
  if (!pending || *pending) return reconcileBeforeStart(ctx, userID, workspaceID, folderID, profileID, *dir);

  // Local changes that are not in the cloud are uploaded first, as a stop
  // does, and saved before anything is loaded over them.
  auto dirty = hasDirtyMarker(*dir);
  if (!dirty) return dirty.error();
  if (*dirty) {
    auto settled = uploadBeforeStart(ctx, userID, workspaceID, folderID, profileID, *dir);
    if (!settled) return settled.error();
    if (*settled) return reconcileBeforeStart(ctx, userID, workspaceID, folderID, profileID, *dir);
  }

  // 3. What to download.
  auto wanted = diff_->remoteToLocalDiff(ctx, userID, workspaceID, folderID, profileID);
  if (!wanted) return wanted.error();

  // 4, 5. Every file, before anything is written.
  profileStatus_->OnDownloadBrowserProfileData(std::string(profileID), 0);
  pushChanges();
  auto data = downloadFromCloud(ctx, workspaceID, folderID, profileID, wanted->keys);
  if (!data) {
    log::Log().Errorf("error downloading profile data %s %s", profileID, data.error());
    return data.error();
  }
  for (const auto& [key, bytes] : *data) log::Log().Debugf("profile %s keys to restore %s", profileID, key);

  // 7. Load. Once the adapter has it, the load ends in its answer whatever
  // ctx does (the supervisor waits for it), so the folder is whole here.
  adapter::LoadProfileDataRequest load{
      .ProfileID = std::string(profileID), .ProfileDirPath = wanted->dir, .Data = std::move(*data)};
  if (auto loaded = browserProcess_->LoadBrowserData(ctx, load); !loaded) {
    log::Log().Errorf("can't update local profile data %s %s", profileID, loaded.error());
    return adapterDataError(kOpLoadData, loaded.error());
  }
  fs::CrashPoint("download.load");

  // The folder now holds the version the comparison read: the next start
  // downloads nothing.
  if (Error err = local::WriteMarker(wanted->dir, local::kVersionFile, std::to_string(wanted->cloudVersion))) {
    log::Log().Errorf("can't write version %d of profile %s: %v", wanted->cloudVersion, profileID, err);
    return err;
  }
  return {};
}

Result<bool> profileCloudStorage::uploadBeforeStart(const Ctx& ctx, std::string_view userID,
                                                    std::string_view workspaceID, std::string_view folderID,
                                                    std::string_view profileID, const std::string& dir) {
  auto before = pds_->GetLocalVersion(userID, workspaceID, profileID);
  if (Error err = local::WriteMarker(dir, kNeedsVersionPath, "")) return Fail(err);
  Error err = SyncToCloud(ctx, userID, workspaceID, folderID, profileID);
  if (!err) return false;
  auto version = pds_->GetLocalVersion(userID, workspaceID, profileID);
  if (!Is(err, ErrNoDataToSync)) {
    log::Log().Errorf("can't upload local changes of profile %s before its start: %v", profileID, err);
    auto guard = local::profileSyncMutex().Lock(dir);
    auto generation = readDirtyGeneration(dir);
    if (!generation) return Fail(generation.error());
    auto backup = backupConflictingProfile(dir, version ? *version : 0, *generation);
    if (!backup) {
      log::Log().Errorf("can't back up profile %s; cloud data not loaded: %v", profileID, backup.error());
      return Fail(backup.error());
    }
    log::Log().Warnf("profile %s local changes saved at %s", profileID, *backup);
  }

  // An upload that reached the cloud unconfirmed is the reconciliation's.
  auto record = readPendingAcknowledgement(dir);
  if (!record && !Is(record.error(), ErrInvalidPendingUploadAcknowledgement)) return Fail(record.error());
  if (!record || *record) return true;

  // A version handed out for the failed upload was never confirmed: the
  // comparison goes by the version the folder had, and the next upload asks
  // for a new one.
  if (before && version && *version != *before) {
    if (Error e = local::WriteMarker(dir, kNeedsVersionPath, "")) return Fail(e);
    if (Error e = local::WriteMarker(dir, local::kVersionFile, std::to_string(*before))) return Fail(e);
  }
  return false;
}

Result<adapter::DataItems> profileCloudStorage::downloadFromCloud(const Ctx& ctx, std::string_view workspaceID,
                                                                  std::string_view folderID, std::string_view profileID,
                                                                  const KeySet& keys) {
  // 1, 2. The key, then the URLs.
  auto key = getWorkspaceKey(ctx, workspaceID);
  if (!key) return Fail(key.error());
  std::map<std::string, bool> asked;
  for (const std::string& k : keys) asked.emplace(k, true);
  auto items = gateway_->GetProfileDataReadUrls(ctx, workspaceID, folderID, profileID, asked);
  if (!items) return Fail(items.error());

  // Which URL serves which key. Each listing counts: a key listed twice, or
  // asked for and not listed, leaves the download short.
  std::map<std::string, std::string, std::less<>> urls;
  size_t expected = 0;
  for (const auto& item : *items) {
    if (!item) continue;
    if (!keys.empty() && !keys.contains(item->Key)) {
      log::Log().Warnf("profile %s data %s was not asked for; not downloaded", profileID, item->Key);
      continue;
    }
    ++expected;
    urls.try_emplace(item->Key, item->Url);
  }
  for (const std::string& k : keys) expected += urls.contains(k) ? 0 : 1;

  // 3-5. Every file on the transfer workers; errors are read once every
  // file is over.
  common::ConcurrentMap<std::string, json::Bytes> got(32);
  std::mutex errorsMu;
  std::vector<Error> errors;
  {
    auto run = newTransferRun("sync-download");
    for (const auto& [k, url] : urls) {
      transferOutcome over = [&, k = std::string_view(k)](Result<std::string> bytes) {
        if (bytes) {
          got.Store(std::string(k), json::Bytes(std::string_view(*bytes)));
          return;
        }
        log::Log().Errorf("profile %s data %s download error: %v", profileID, k, bytes.error());
        std::lock_guard lock(errorsMu);
        errors.push_back(bytes.error());
      };
      run->Add([this, profileID, k = std::string_view(k), url = std::string_view(url), prv = std::string_view(key->Prv),
                over = std::move(over)](const Ctx& c, int attempt) {
        return downloadAttempt(c, attempt, profileID, k, url, prv, over);
      });
    }
    if (Error cut = run->Run()) log::Log().Errorf("download of profile %s cut short: %v", profileID, cut);
  }
  for (const Error& err : errors) {
    if (Is(err, ErrProfileDataDecrypt)) return Fail(err);
  }

  // 6, 7. Complete only with every key asked for, each listed once.
  if (got.Size() != expected || got.Size() != urls.size()) {
    return Fail(
        Errorf("%w: profile %s: %d of %d files downloaded", ErrDownloadProfileData, profileID, got.Size(), expected));
  }
  adapter::DataItems out = adapter::DataItems::Empty();
  for (const auto& [k, url] : urls) out.emplace(k, std::move(*got.LoadAndDelete(k)));
  return out;
}

std::optional<Duration> profileCloudStorage::downloadAttempt(const Ctx& ctx, int attempt, std::string_view profileID,
                                                             std::string_view key, std::string_view url,
                                                             std::string_view prv, const transferOutcome& over) {
  log::Log().Debugf("Downloading %s profile data %s", profileID, key);
  auto bytes = getProfileData(ctx, url, profileID, prv);
  if (bytes || Is(bytes.error(), ErrProfileDataDecrypt) || ctx.Done()) {
    over(std::move(bytes));
    return std::nullopt;
  }
  if (attempt >= kTransferAttempts) {
    over(Fail(Errorf("%w: profile %s data %s download reached retries limit", ErrDownloadProfileData, profileID, key)));
    return std::nullopt;
  }
  const Duration wait = transferPolicy().DelayAfter(attempt);
  if (Is(bytes.error(), ErrGetProfileDataS3)) {
    log::Log().Warnf("profile %s data %s download error. Wait for %d s and retry", profileID, key,
                     wait / std::chrono::seconds(1));
  }
  return wait;
}

Result<std::string> profileCloudStorage::getProfileData(const Ctx& ctx, std::string_view url,
                                                        std::string_view profileID, std::string_view prv) {
  const std::string id(profileID);
  auto bytes = s3_->downloadData(ctx, url);
  if (!bytes) {
    profileStatus_->OnDownloadBrowserProfileDataError(id, std::string(kDownloadProfileDataError));
    log::Log().Errorf("can't download data %s: %s", profileID, bytes.error());
    pushChanges();
    return Fail(ErrGetProfileDataS3);
  }
  auto plain = encryption_->decrypt(std::move(*bytes), prv);
  if (!plain) {
    profileStatus_->OnDownloadBrowserProfileDataError(id, "PROFILE_DATA_DECRYPT_FAILED");
    log::Log().Errorf("can't decrypt data %s: %s", profileID, plain.error());
    pushChanges();
    return Fail(Errorf("%w: profile %s", ErrProfileDataDecrypt, profileID));
  }
  return plain;
}

}  // namespace tessaro::launcher::sync
