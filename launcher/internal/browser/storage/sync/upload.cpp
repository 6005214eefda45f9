// The upload side: SyncToCloud and the transfer of one version.
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "common/format.h"
#include "launcher/internal/browser/storage/sync/engine.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/fs/crash_point.h"
#include "launcher/internal/log/log.h"
#include "openapi/gen/responses_BPDS/profile_data.h"

namespace tessaro::launcher::sync {

Error profileCloudStorage::SyncToCloud(const Ctx& ctx, std::string_view userID, std::string_view workspaceID,
                                       std::string_view folderID, std::string_view profileID) {
  // 1-3. The folder, held for the whole run, and the generation it starts
  // from.
  auto dir = localStorage_->Get(userID, workspaceID, profileID);
  if (!dir) return dir.error();
  auto guard = local::profileSyncMutex().Lock(*dir);
  auto generation = readDirtyGeneration(*dir);
  if (!generation) return generation.error();
  const uploadRun run{.userID = userID,
                      .workspaceID = workspaceID,
                      .folderID = folderID,
                      .profileID = profileID,
                      .dir = *dir,
                      .generation = *generation};

  // 5, 6. What an earlier run left behind.
  std::optional<pendingAcknowledgement> confirmed;
  auto settled = settleEarlierRun(ctx, run, confirmed);
  if (!settled) return settled.error();
  if (*settled == earlierRun::kRestored) return finishPendingSync(userID, workspaceID, profileID, *dir, *generation);

  // 7-14.
  if (Error err = uploadIfChanged(ctx, run, confirmed)) return err;

  // 15.
  fs::CrashPoint("upload.acknowledged");
  return finishPendingSync(userID, workspaceID, profileID, *dir, *generation);
}

Result<profileCloudStorage::earlierRun> profileCloudStorage::settleEarlierRun(
    const Ctx& ctx, const uploadRun& run, std::optional<pendingAcknowledgement>& confirmed) {
  auto record = readPendingAcknowledgement(run.dir);
  const bool invalid = !record && Is(record.error(), ErrInvalidPendingUploadAcknowledgement);
  if (!record && !invalid) return Fail(record.error());
  if (!invalid && !*record) return earlierRun::kUpload;

  // 6. An upload that was never confirmed is confirmed first.
  if (!invalid && !(*record)->RestoreCloud) {
    pendingAcknowledgement r = **record;
    r.FolderID = std::string(run.folderID);
    Error err = completeAcknowledgement(ctx, run.workspaceID, run.profileID, r);
    if (auto superseded = As<supersededAcknowledgement>(err)) {
      const int64_t cloudVersion = superseded->version;
      if (Error e = restoreCloudVersion(ctx, run.workspaceID, run.folderID, run.profileID, cloudVersion, run.dir,
                                        std::move(r), run.generation)) {
        return Fail(e);
      }
      return earlierRun::kRestored;
    }
    if (err) return Fail(err);
    confirmed = std::move(r);
    return earlierRun::kUpload;
  }

  // 5. A damaged record, or a restore that was begun.
  auto remote = gateway_->GetRemoteHashes(ctx, run.workspaceID, run.folderID, run.profileID);
  if (!remote) return Fail(remote.error());
  const int64_t cloudVersion = remote->first;
  pendingAcknowledgement r = invalid ? pendingAcknowledgement{.RestoreCloud = false,
                                                              .FolderID = std::string(run.folderID),
                                                              .Version = cloudVersion,
                                                              .DataHash = ""}
                                     : **record;
  if (cloudVersion > 0) {
    if (Error err = restoreCloudVersion(ctx, run.workspaceID, run.folderID, run.profileID, cloudVersion, run.dir,
                                        std::move(r), run.generation)) {
      return Fail(err);
    }
    return earlierRun::kRestored;
  }
  if (!invalid) return Fail(ErrNoDataToSync);

  // The cloud has nothing: the folder's data are uploaded anew, under a new
  // version, after a copy of them was saved.
  log::Log().Warnf("profile %s has a damaged upload record and no cloud data; uploading anew", run.profileID);
  auto backup = backupConflictingProfile(run.dir, cloudVersion, run.generation);
  if (!backup) return Fail(backup.error());
  if (Error err = local::WriteMarker(run.dir, kNeedsVersionPath, "")) return Fail(err);
  if (Error err = removePendingAcknowledgement(run.dir)) return Fail(err);
  return earlierRun::kUpload;
}

Error profileCloudStorage::uploadIfChanged(const Ctx& ctx, const uploadRun& run,
                                           const std::optional<pendingAcknowledgement>& confirmed) {
  // 7. A version request that did not complete is made first.
  auto owed = hasNeedsVersionFlag(run.dir);
  if (!owed) return owed.error();
  if (*owed) {
    if (Error err = pds_->IncreaseLocalVersion(ctx, run.userID, run.workspaceID, run.profileID)) return err;
  }

  // 8. The data.
  adapter::GetProfileDataRequest read;
  read.ProfileID = std::string(run.profileID);
  read.ProfileDirPath = run.dir;
  auto data = browserProcess_->GetBrowserData(ctx, read);
  if (!data) {
    log::Log().Errorf("can't get browser data files. profileID: %s err: %v", run.profileID, data.error());
    return ErrExtractingProfileData;
  }
  if (data->Data.empty()) return ErrNoDataToSync;

  // 9-11. The version to upload at. Without a confirmed record the data
  // hash is needed only for the record, and is worked out during the
  // upload.
  auto version = pds_->GetLocalVersion(run.userID, run.workspaceID, run.profileID);
  if (!version) return version.error();
  std::string hash;
  auto hashing = newTransferRun("sync-hash");
  if (confirmed) {
    hash = dataHash(data->Data);
    const bool same = !confirmed->DataHash.empty() && confirmed->DataHash == hash;
    if (!same && confirmed->Version >= *version) {
      if (Error err = pds_->IncreaseLocalVersion(ctx, run.userID, run.workspaceID, run.profileID)) return err;
      version = pds_->GetLocalVersion(run.userID, run.workspaceID, run.profileID);
      if (!version) return version.error();
      if (confirmed->Version >= *version) return ErrVersionDifferenceIsWrong;
    }
    if (same && *version == confirmed->Version) return {};  // the cloud holds these data already
  } else if (hashing->Go([&] { hash = dataHash(data->Data); })) {
    hash = dataHash(data->Data);  // no thread for it: here
  }

  // 12-14.
  Error uploaded = uploadToCloud(ctx, run.workspaceID, run.folderID, run.profileID, *version, data->Data);
  hashing->Wait();
  if (uploaded) return uploaded;
  if (Error err = savePendingAcknowledgement(run.dir, false, run.folderID, *version, hash)) return err;
  const pendingAcknowledgement record{
      .RestoreCloud = false, .FolderID = std::string(run.folderID), .Version = *version, .DataHash = hash};
  return completeAcknowledgement(ctx, run.workspaceID, run.profileID, record);
}

void profileCloudStorage::parallelFor(std::string name, size_t n, const std::function<void(size_t)>& fn) const {
  // A few workers, each taking every w-th item; a worker that cannot be
  // started does its share here.
  const size_t workers = std::min<size_t>(std::max(settings_.transferConcurrency, 1), n);
  auto share = [&](size_t first) {
    for (size_t i = first; i < n; i += workers) fn(i);
  };
  auto run = newTransferRun(std::move(name));
  for (size_t w = 0; w < workers; ++w) {
    if (run->Go([&share, w] { share(w); })) share(w);
  }
  run->Wait();
}

std::string profileCloudStorage::dataHash(const adapter::DataItems& data) const {
  std::vector<std::pair<std::string_view, std::string>> digests;
  std::vector<std::string_view> bytes;
  digests.reserve(data.size());
  bytes.reserve(data.size());
  for (const auto& [key, value] : data) {
    digests.emplace_back(key, std::string());
    bytes.push_back(value.View());
  }
  parallelFor("sync-hash", bytes.size(), [&](size_t i) { digests[i].second = md5Hex(bytes[i]); });
  return uploadDataHashOf(digests);
}

Error profileCloudStorage::uploadToCloud(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                                         std::string_view profileID, int64_t version, const adapter::DataItems& data) {
  // 1. The key.
  auto key = getWorkspaceKey(ctx, workspaceID);
  if (!key) return key.error();

  // 3.1 first: the bytes to send, so that the write URLs announce the hashes
  // of exactly what is PUT. Nothing is sent when one cannot be made.
  std::vector<std::pair<std::string_view, std::string_view>> plain;
  plain.reserve(data.size());
  for (const auto& [k, bytes] : data) plain.emplace_back(k, bytes.View());
  std::vector<Result<std::string>> sealed(plain.size());
  parallelFor("sync-seal", plain.size(),
              [&](size_t i) { sealed[i] = encryption_->encrypt(std::string(plain[i].second), key->Pub); });
  std::map<std::string, std::string> toSend;
  for (size_t i = 0; i < plain.size(); ++i) {
    if (!sealed[i]) {
      log::Log().Errorf("can't encrypt data %s of profile %s: %v", plain[i].first, profileID, sealed[i].error());
      return Errorf("%w: profile %s: data %q not encrypted", ErrWriteProfileData, profileID, plain[i].first);
    }
    toSend.emplace(plain[i].first, std::move(*sealed[i]));
  }
  sealed.clear();

  // 2. A URL per key.
  auto items = gateway_->GetProfileDataWriteUrls(ctx, workspaceID, folderID, profileID, version, toSend);
  if (!items) return items.error();

  // The URLs must name exactly the keys of the data: a key listed twice
  // counts once, and a URL of a key that is not profile data is never sent
  // to.
  struct target {
    std::string_view url, bytes;
  };
  std::map<std::string_view, target> urls;
  for (const auto& item : *items) {
    if (!item) continue;
    auto it = toSend.find(item->Key);
    if (it == toSend.end()) {
      log::Log().Errorf("profile %s data %s has a write URL but is no profile data", profileID, item->Key);
      return Errorf("%w: profile %s: a write URL for data %q that is not uploaded", ErrWriteProfileData, profileID,
                    item->Key);
    }
    urls.try_emplace(it->first, target{.url = item->Url, .bytes = it->second});
  }
  if (urls.size() != toSend.size()) {
    return Errorf("%w: profile %s: write URLs for %d of %d files", ErrWriteProfileData, profileID, urls.size(),
                  toSend.size());
  }

  // 3.2-4. One task per file; the keys that arrived.
  std::mutex mu;
  std::set<std::string_view> uploaded;
  {
    auto run = newTransferRun("sync-upload");
    for (const auto& [k, to] : urls) {
      Error started = run->Go([&, k = k, to = to] {
        if (Error err = tryUpload(*run, profileID, k, to.url, to.bytes)) return;
        fs::CrashPoint("upload.put");
        std::lock_guard lock(mu);
        uploaded.insert(k);
      });
      if (started) log::Log().Errorf("profile %s data %s upload not started: %v", profileID, k, started);
    }
    run->Wait();
  }

  // 5. Complete only with every key of the data.
  if (uploaded.size() != toSend.size()) {
    return Errorf("%w: profile %s: %d of %d files uploaded", ErrWriteProfileData, profileID, uploaded.size(),
                  toSend.size());
  }
  return {};
}

Error profileCloudStorage::tryUpload(transferRun& run, std::string_view profileID, std::string_view key,
                                     std::string_view url, std::string_view bytes) {
  auto policy = transferPolicy();
  Error err = common::RetryErr(run.Context(), policy, [&](const Ctx& ctx, int attempt) -> Error {
    Error failed = [&]() -> Error {
      auto slot = run.Slot();
      if (!slot) return slot.error();
      return s3_->uploadData(ctx, url, bytes);
    }();
    if (failed && attempt < kTransferAttempts && !run.Context().Done()) {
      log::Log().Warnf("profile %s data %s upload error. Wait for %d s and retry", profileID, key,
                       policy.DelayAfter(attempt) / std::chrono::seconds(1));
    }
    return failed;
  });
  if (err && !run.Context().Done()) {
    log::Log().Errorf("profile %s data %s upload reached retries limit", profileID, key);
  }
  return err;
}

}  // namespace tessaro::launcher::sync
