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

// Uploads a profile folder's data as one cloud version, after settling what an earlier run left
// behind. Control passes from settleEarlierRun to uploadIfChanged and ends in finishPendingSync,
// all under the folder's lock. The pending record links one run to the next: it is saved when
// every file has arrived and before the cloud is asked to confirm, so an interrupted run can be
// confirmed later without sending the files again. The dirty generation read at the start is
// handed to the final step, which can thus tell a marking made during the run. uploadToCloud seals
// all files before it asks for URLs.
Error profileCloudStorage::SyncToCloud(const Ctx& ctx, std::string_view userID, std::string_view workspaceID,
                                       std::string_view folderID, std::string_view profileID) {
  // 1-3. The folder, held for the whole run, and the generation it starts
  // from.
  auto dir = localStorage_->Get(userID, workspaceID, profileID);
  if (!dir) return dir.error();
  // Held until the function returns. The generation below is read under it and before the data, so
  // a later marking shows up as a different generation.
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
  // confirmed is filled in only when an earlier upload was confirmed just now and the run goes on
  // to compare the folder with it.
  auto settled = settleEarlierRun(ctx, run, confirmed);
  if (!settled) return settled.error();
  // The folder now holds the cloud's version, so there is nothing of its own left to send.
  if (*settled == earlierRun::kRestored) return finishPendingSync(userID, workspaceID, profileID, *dir, *generation);

  // 7-14.
  if (Error err = uploadIfChanged(ctx, run, confirmed)) return err;

  // 15.
  fs::CrashPoint("upload.acknowledged");
  return finishPendingSync(userID, workspaceID, profileID, *dir, *generation);
}

// Decides from the pending record whether the run may go on to upload (kUpload) or has ended in
// the cloud's data (kRestored). No record means kUpload at once; an unconfirmed upload is
// confirmed; a damaged record or a begun restore is settled by what the cloud holds.
Result<profileCloudStorage::earlierRun> profileCloudStorage::settleEarlierRun(
    const Ctx& ctx, const uploadRun& run, std::optional<pendingAcknowledgement>& confirmed) {
  auto record = readPendingAcknowledgement(run.dir);
  // A damaged record can be worked around below; any other read error ends the run, since it says
  // nothing about what was recorded.
  const bool invalid = !record && Is(record.error(), ErrInvalidPendingUploadAcknowledgement);
  if (!record && !invalid) return Fail(record.error());
  if (!invalid && !*record) return earlierRun::kUpload;

  // 6. An upload that was never confirmed is confirmed first.
  if (!invalid && !(*record)->RestoreCloud) {
    pendingAcknowledgement r = **record;
    // The confirmation is made for the folder id of this run, whichever one the record was saved
    // with.
    r.FolderID = std::string(run.folderID);
    Error err = completeAcknowledgement(ctx, run.workspaceID, run.profileID, r);
    // Looked for before the general error check, because it is an outcome to act on: the cloud has
    // moved past the recorded version. With version 6 recorded and 8 in the cloud, version 8 is
    // restored into the folder.
    if (auto superseded = As<supersededAcknowledgement>(err)) {
      const int64_t cloudVersion = superseded->version;
      if (Error e = restoreCloudVersion(ctx, run.workspaceID, run.folderID, run.profileID, cloudVersion, run.dir,
                                        std::move(r), run.generation)) {
        return Fail(e);
      }
      return earlierRun::kRestored;
    }
    if (err) return Fail(err);
    // Set only once the cloud has confirmed. uploadIfChanged uses it to skip data the cloud
    // already holds, or to insist on a higher version.
    confirmed = std::move(r);
    return earlierRun::kUpload;
  }

  // 5. A damaged record, or a restore that was begun.
  auto remote = gateway_->GetRemoteHashes(ctx, run.workspaceID, run.folderID, run.profileID);
  // A damaged record cannot say which version it was about, and a begun restore needs the version
  // that is current now, so the cloud is asked in both cases.
  if (!remote) return Fail(remote.error());
  const int64_t cloudVersion = remote->first;
  // A damaged record is replaced by one for the cloud's current version with an empty hash, so
  // that restoreCloudVersion has a record to work from.
  pendingAcknowledgement r = invalid ? pendingAcknowledgement{.RestoreCloud = false,
                                                              .FolderID = std::string(run.folderID),
                                                              .Version = cloudVersion,
                                                              .DataHash = ""}
                                     : **record;
  // With any version in the cloud, say 5, that version is restored and the run ends. Version 0
  // means there is nothing to restore from.
  if (cloudVersion > 0) {
    if (Error err = restoreCloudVersion(ctx, run.workspaceID, run.folderID, run.profileID, cloudVersion, run.dir,
                                        std::move(r), run.generation)) {
      return Fail(err);
    }
    return earlierRun::kRestored;
  }
  // A begun restore without cloud data stops here, leaving the record and the folder as they are.
  if (!invalid) return Fail(ErrNoDataToSync);

  // The cloud has nothing: the folder's data are uploaded anew, under a new
  // version, after a copy of them was saved.
  log::Log().Warnf("profile %s has a damaged upload record and no cloud data; uploading anew", run.profileID);
  // The copy comes before any marker changes: if it fails, the damaged record is still there and
  // the next run takes this road again.
  auto backup = backupConflictingProfile(run.dir, cloudVersion, run.generation);
  if (!backup) return Fail(backup.error());
  // The debt of a new version is written down before the record goes. A stop between the two steps
  // leaves both on disk; in the other order the need for a new version could be lost.
  if (Error err = local::WriteMarker(run.dir, kNeedsVersionPath, "")) return Fail(err);
  if (Error err = removePendingAcknowledgement(run.dir)) return Fail(err);
  return earlierRun::kUpload;
}

// Sends the folder's data unless the cloud was just found to hold the same data at the same
// version; that case returns success without a transfer. With no confirmed record it goes straight
// to the upload at the local version.
Error profileCloudStorage::uploadIfChanged(const Ctx& ctx, const uploadRun& run,
                                           const std::optional<pendingAcknowledgement>& confirmed) {
  // 7. A version request that did not complete is made first.
  auto owed = hasNeedsVersionFlag(run.dir);
  if (!owed) return owed.error();
  if (*owed) {
    // Done before the data are read, so a failed version request ends the run without touching the
    // browser process.
    if (Error err = pds_->IncreaseLocalVersion(ctx, run.userID, run.workspaceID, run.profileID)) return err;
  }

  // 8. The data.
  adapter::GetProfileDataRequest read;
  read.ProfileID = std::string(run.profileID);
  read.ProfileDirPath = run.dir;
  auto data = browserProcess_->GetBrowserData(ctx, read);
  if (!data) {
    // The cause goes to the log alone; the caller gets the general extraction error.
    log::Log().Errorf("can't get browser data files. profileID: %s err: %v", run.profileID, data.error());
    return ErrExtractingProfileData;
  }
  // An empty folder is never sent as a version of its own; the caller learns that there was
  // nothing to sync.
  if (data->Data.empty()) return ErrNoDataToSync;

  // 9-11. The version to upload at. Without a confirmed record the data
  // hash is needed only for the record, and is worked out as the data are
  // sealed.
  auto version = pds_->GetLocalVersion(run.userID, run.workspaceID, run.profileID);
  if (!version) return version.error();
  std::string hash;
  if (confirmed) {
    auto hashed = dataHash(data->Data);
    if (!hashed) return hashed.error();
    hash = std::move(*hashed);
    // A record without a hash cannot prove that the data are unchanged, so they count as changed
    // and are sent again.
    const bool same = !confirmed->DataHash.empty() && confirmed->DataHash == hash;
    // Changed data may not reuse a confirmed version number. With 7 confirmed and 7 local, a new
    // version is requested; with 8 already local, no request is needed.
    if (!same && confirmed->Version >= *version) {
      if (Error err = pds_->IncreaseLocalVersion(ctx, run.userID, run.workspaceID, run.profileID)) return err;
      version = pds_->GetLocalVersion(run.userID, run.workspaceID, run.profileID);
      if (!version) return version.error();
      // The request succeeded but the number did not rise, for example still 7 against a confirmed
      // 7. Uploading now would put different data under a confirmed version.
      if (confirmed->Version >= *version) return ErrVersionDifferenceIsWrong;
    }
    // Same data at a higher local version, such as 8 after a confirmed 7, are still uploaded, so
    // that the cloud reaches 8 as well.
    if (same && *version == confirmed->Version) return {};  // the cloud holds these data already
  }

  // 12-14.
  if (Error err = uploadToCloud(ctx, run.workspaceID, run.folderID, run.profileID, *version, std::move(data->Data),
                                confirmed ? nullptr : &hash)) {
    return err;
  }
  // Reached only when every file has arrived. Saving comes before confirming: if the confirmation
  // fails or the process ends, the next run finds this record and confirms it first.
  if (Error err = savePendingAcknowledgement(run.dir, false, run.folderID, *version, hash)) return err;
  const pendingAcknowledgement record{
      .RestoreCloud = false, .FolderID = std::string(run.folderID), .Version = *version, .DataHash = hash};
  return completeAcknowledgement(ctx, run.workspaceID, run.profileID, record);
}

// Runs fn(0) to fn(n - 1) on the transfer workers and returns when the run is over, which is what
// makes capturing fn by reference valid. Calls may overlap, so fn must write only to the slot of
// its own index. After an error some indexes may not have been called.
Error profileCloudStorage::parallelFor(std::string name, size_t n, const std::function<void(size_t)>& fn) const {
  auto run = newTransferRun(std::move(name));
  for (size_t i = 0; i < n; ++i) {
    run->Add([&fn, i](const Ctx&, int) -> std::optional<Duration> {
      fn(i);
      return std::nullopt;
    });
  }
  return run->Run();
}

// Hashes each file on the workers, then combines the digests. The keys and bytes are views into
// data, which must stay unchanged until the return. The result must match what uploadToCloud
// stores for the same files, because a later run compares the two.
Result<std::string> profileCloudStorage::dataHash(const adapter::DataItems& data) const {
  std::vector<std::pair<std::string_view, std::string>> digests;
  std::vector<std::string_view> bytes;
  digests.reserve(data.size());
  bytes.reserve(data.size());
  for (const auto& [key, value] : data) {
    // Every slot exists before the workers start, so they fill their own elements while the
    // vectors no longer grow.
    digests.emplace_back(key, std::string());
    bytes.push_back(value.View());
  }
  if (Error err = parallelFor("sync-hash", bytes.size(), [&](size_t i) { digests[i].second = md5Hex(bytes[i]); })) {
    return Fail(err);
  }
  return uploadDataHashOf(digests);
}

// Sends all files of one version, or fails without a partial success being reported. It takes data
// over and empties it. When dataHash is not null, it receives the hash of the unsealed files, set
// before the first PUT.
Error profileCloudStorage::uploadToCloud(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                                         std::string_view profileID, int64_t version, adapter::DataItems data,
                                         std::string* dataHash) {
  // 1. The key.
  auto key = getWorkspaceKey(ctx, workspaceID);
  if (!key) return key.error();

  // 3.1 first: the bytes to send, so that the write URLs announce the hashes
  // of exactly what is PUT. Each file's bytes leave the adapter's map as
  // they are taken over, in key order, so the data are held once. Nothing
  // is sent when one cannot be sealed.
  std::vector<std::pair<std::string, std::string>> files;
  files.reserve(data.size());
  while (!data.empty()) {
    // Taking the node out frees the adapter's copy at the end of each round, so no more than one
    // file is held twice at a time.
    auto node = data.extract(data.begin());
    files.emplace_back(std::move(node.key()), std::string(node.mapped().View()));
  }
  std::vector<std::pair<std::string_view, std::string>> digests(files.size());
  std::vector<Error> failed(files.size());
  Error cut = parallelFor("sync-seal", files.size(), [&](size_t i) {
    auto& [k, bytes] = files[i];
    // The digest is of the plain bytes and must be taken before encrypt consumes them.
    if (dataHash) digests[i] = {k, md5Hex(bytes)};
    auto sealed = encryption_->encrypt(std::move(bytes), key->Pub);
    if (sealed) {
      bytes = std::move(*sealed);
    } else {
      failed[i] = sealed.error();
    }
  });
  // A run cut short may have left some files unsealed without an entry in failed, so nothing may
  // be sent.
  if (cut) return Errorf("%w: profile %s: data not sealed: %w", ErrWriteProfileData, profileID, cut);
  std::map<std::string, std::string> toSend;
  for (size_t i = 0; i < files.size(); ++i) {
    if (failed[i]) {
      log::Log().Errorf("can't encrypt data %s of profile %s: %v", files[i].first, profileID, failed[i]);
      return Errorf("%w: profile %s: data %q not encrypted", ErrWriteProfileData, profileID, files[i].first);
    }
  }
  // The digests view the keys in files, so they are combined before the next line moves those keys
  // away.
  if (dataHash) *dataHash = uploadDataHashOf(digests);
  for (auto& [k, bytes] : files) toSend.emplace(std::move(k), std::move(bytes));
  files.clear();

  // 2. A URL per key.
  auto items = gateway_->GetProfileDataWriteUrls(ctx, workspaceID, folderID, profileID, version, toSend);
  if (!items) return items.error();

  // The URLs must name exactly the keys of the data: a key listed twice
  // counts once, and a URL of a key that is not profile data is never sent
  // to.
  struct target {
    std::string_view url, bytes;
  };
  // The keys and targets are views into toSend and items, so neither may change until the transfer
  // run below has ended.
  std::map<std::string_view, target> urls;
  for (const auto& item : *items) {
    if (!item) continue;
    auto it = toSend.find(item->Key);
    if (it == toSend.end()) {
      log::Log().Errorf("profile %s data %s has a write URL but is no profile data", profileID, item->Key);
      return Errorf("%w: profile %s: a write URL for data %q that is not uploaded", ErrWriteProfileData, profileID,
                    item->Key);
    }
    // The first URL of a key is kept. URLs for a, b and a again give two targets.
    urls.try_emplace(it->first, target{.url = item->Url, .bytes = it->second});
  }
  // Each target is known to be a key of the data, so equal counts mean every file has a URL.
  // Checked before any PUT.
  if (urls.size() != toSend.size()) {
    return Errorf("%w: profile %s: write URLs for %d of %d files", ErrWriteProfileData, profileID, urls.size(),
                  toSend.size());
  }

  // 3.2-4. Every file on the transfer workers; the keys that arrived.
  std::mutex mu;
  std::set<std::string_view> uploaded;
  {
    auto run = newTransferRun("sync-upload");
    for (const auto& [k, to] : urls) {
      // Gets the final outcome of one file. A failure adds nothing, and the key is then found
      // lacking in the count below.
      transferOutcome over = [&, k = k](Result<std::string> done) {
        if (!done) return;
        fs::CrashPoint("upload.put");
        std::lock_guard lock(mu);
        uploaded.insert(k);
      };
      run->Add([this, profileID, k = k, to = to, over = std::move(over)](const Ctx& c, int attempt) {
        return uploadAttempt(c, attempt, profileID, k, to.url, to.bytes, over);
      });
    }
    // Only logged, because the count of arrived files decides: a run cut short after the last file
    // arrived is still complete.
    if (Error cutShort = run->Run()) log::Log().Errorf("upload of profile %s cut short: %v", profileID, cutShort);
  }

  // 5. Complete only with every key of the data.
  if (uploaded.size() != toSend.size()) {
    return Errorf("%w: profile %s: %d of %d files uploaded", ErrWriteProfileData, profileID, uploaded.size(),
                  toSend.size());
  }
  return {};
}

// Makes one try at one file. A returned duration asks the run to try again after that wait;
// nullopt means the file is settled, and over has then been called exactly once.
std::optional<Duration> profileCloudStorage::uploadAttempt(const Ctx& ctx, int attempt, std::string_view profileID,
                                                           std::string_view key, std::string_view url,
                                                           std::string_view bytes, const transferOutcome& over) {
  Error err = s3_->uploadData(ctx, url, bytes);
  if (!err) {
    over(std::string());
    return std::nullopt;
  }
  // Checked before the attempt limit, so a cancelled transfer is neither retried nor logged as
  // having used up its tries.
  if (ctx.Done()) {
    over(Fail(err));
    return std::nullopt;
  }
  // Attempts count from 1, so the try numbered kTransferAttempts is the last and is followed by no
  // wait.
  if (attempt >= kTransferAttempts) {
    log::Log().Errorf("profile %s data %s upload reached retries limit", profileID, key);
    over(Fail(err));
    return std::nullopt;
  }
  const Duration wait = transferPolicy().DelayAfter(attempt);
  log::Log().Warnf("profile %s data %s upload error. Wait for %d s and retry", profileID, key,
                   wait / std::chrono::seconds(1));
  return wait;
}

}  // namespace tessaro::launcher::sync
