// The inside of the sync engine: profileCloudStorage and the machinery its
// download side, its upload side and its recovery share. The engine's own
// files and tests include this header; everything else uses
// cloud_storage.h.
//
//   auto engine = newProfileCloudStorage({.browserProcess = bp, ...}, {.clock = clock});
//   auto data = engine->downloadFromCloud(ctx, workspace, folder, profile, {});   // every key
//   Error err = engine->completeAcknowledgement(ctx, workspace, profile, record);
//
// Where the parts live: engine.cpp (construction, transferRun, the retry
// policy, the pass-through data step, the workspace key, adapterDataError,
// status pushes), download.cpp (SyncToLocal with its upload-first start,
// DownloadDataForMigration, downloadFromCloud), diff.cpp (the version and
// hash comparison), pending.h (the folder's bookkeeping), recovery.cpp
// (acknowledgement, restore, reconciliation, finish), upload.cpp
// (SyncToCloud, uploadToCloud) and jobs.cpp (the sync jobs and
// NewProfileCloudStorage).
//
// Crash points (fs/crash_point.h) of the engine: "upload.put" after each
// file's PUT, "upload.acknowledged" before the finish, "restore.backup",
// "restore.intent", "restore.remove" (after each entry removed),
// "restore.load", and "download.load" before QCV is written.
//
// Locks: a run that takes several takes them in this order, never another:
// profileSyncMutex (local/data_state.h), then the supervisor's data lock
// (BrowserProcess::WithStoppedProfile), then profileDirtyMutex. Which
// operation expects which lock held is said at each. MarkProfileDirty takes
// only profileDirtyMutex and may run between any two steps; comparing the
// dirty generation under that lock is what keeps a change made meanwhile.
//
// Ctx: the caller's Ctx bounds the cloud calls (each also has the gateway's
// own deadline). Transfers and the waits between their attempts run on the
// engine's Ctx (EngineOptions::lifetime) through a transferRun, so a
// caller that gives up does not cut a download in half; shut-down ends them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "browser_adapter/pkg/adapter/records.h"
#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/sync/retry.h"
#include "common/time.h"
#include "launcher/internal/browser/process/browser_process.h"
#include "launcher/internal/browser/status/changes.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/storage/gateway.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/sync/cloud_storage.h"
#include "launcher/internal/browser/storage/sync/errors.h"
#include "launcher/internal/browser/storage/sync/pending.h"
#include "launcher/internal/browser/storage/transfer.h"
#include "launcher/internal/gateway/gateway.h"

namespace tessaro::launcher::sync {

// Data keys; an empty set asks the cloud for every key.
using KeySet = std::set<std::string, std::less<>>;

// The only workspace key type the engine accepts.
inline constexpr std::string_view kServerGeneratedKey = "server_generated";

// Transfers of profile data: 10 attempts, waiting 3 s times the number of
// the failed attempt (3, 6, ... 27 s).
inline constexpr int kTransferAttempts = 10;
inline constexpr Duration kTransferWaitStep = std::chrono::seconds(3);

// The acknowledgement: at most 4 calls within 45 s, waiting 1, 2, then 4 s
// after a failure worth a retry.
inline constexpr int kAcknowledgementAttempts = 4;
inline constexpr Duration kAcknowledgementTimeout = std::chrono::seconds(45);
inline constexpr Duration kAcknowledgementFirstWait = std::chrono::seconds(1);
inline constexpr std::string_view kCloudVersionConflict = "PROFILE_CLOUD_VERSION_CONFLICT";

// The status code a failed download attempt records.
inline constexpr std::string_view kDownloadProfileDataError = "DOWNLOAD_PROFILE_DATA_ERROR";

// The texts adapterDataError is given.
inline constexpr std::string_view kOpHashLocalData = "hash local profile data";
inline constexpr std::string_view kOpLoadData = "load profile data into the browser adapter";
inline constexpr std::string_view kOpRestoreCloudData = "restore cloud profile data";

// An adapter failure met during sync, as callers see it: "%s: %w" (the
// operation, the error) when it is or wraps ErrAdapterNotRunning or
// ErrProfileAlreadyRunning, so that the sentinel stays matchable; else
// "%w: %s: %s" with ErrSyncProfile, the operation and the error's text,
// where only ErrSyncProfile is matchable.
Error adapterDataError(std::string_view operation, const Error& err);

// The cloud holds a newer version than the one whose acknowledgement was
// asked for ("upload acknowledgement superseded by a newer cloud version");
// version is the cloud's. Found with As<supersededAcknowledgement>.
class supersededAcknowledgement final : public ErrorBase {
 public:
  explicit supersededAcknowledgement(int64_t cloudVersion) : version(cloudVersion) {}
  std::string Text() const override { return "upload acknowledgement superseded by a newer cloud version"; }
  std::string TypeName() const override { return "*storage.supersededAcknowledgement"; }
  const int64_t version;
};

// The data step between the adapter and the storage service. Profile data
// travel exactly as the adapter produced them: both methods give the bytes
// back unchanged and never fail. Uploads pass the workspace key's Pub,
// downloads its Prv. Methods in slot order.
class encryption {
 public:
  virtual ~encryption() = default;
  virtual Result<std::string> decrypt(std::string data, std::string_view key) = 0;
  virtual Result<std::string> encrypt(std::string data, std::string_view key) = 0;
};
std::shared_ptr<encryption> newEncryption();

// What the cloud holds that the folder lacks.
struct remoteDiff {
  std::string dir;           // the profile folder
  KeySet keys;               // the data keys to download
  int64_t cloudVersion = 0;  // the cloud version the comparison read
};

// The version and hash comparison.
class diff {
 public:
  virtual ~diff() = default;
  // ErrVersionDifferenceIsWrong when the local version is not older than
  // the cloud's; a missing QCV counts as older than any. A remote key goes
  // into the set unless the local hash map names it under the same hash.
  // The adapter hashes the folder: it must run and its browser must not.
  virtual Result<remoteDiff> remoteToLocalDiff(const Ctx& ctx, std::string_view userID, std::string_view workspaceID,
                                               std::string_view folderID, std::string_view profileID) = 0;
};
// gateway: the full gateway; only GetRemoteHashes is used.
std::shared_ptr<diff> newDiff(std::shared_ptr<process::BrowserProcess> browserProcess,
                              std::shared_ptr<local::ProfileLocalStorage> localStorage,
                              std::shared_ptr<local::ProfileDataState> pds, std::shared_ptr<gateway::Gateway> gateway);

// The transfers of one download or upload: each file is a job of attempts,
// run on at most `workers` threads of the engine's Ctx, the calling thread
// one of them. A job that waits before its next attempt is set aside until
// its time, so a file that waits holds no worker: a free worker takes a
// job not yet tried first, else the one set aside whose time comes first.
//
//   transferRun run(lifetime, 16, clock, "sync-download");
//   for (const auto& file : files)
//     run.Add([&](const Ctx& ctx, int attempt) -> std::optional<Duration> {
//       if (Transfer(ctx, file)) return std::nullopt;            // over
//       return attempt < 10 ? std::optional(3s * attempt) : std::nullopt;
//     });
//   Error cut = run.Run();
//
// Add and Run are for the thread that owns the run. A job's attempts never
// overlap. Jobs are not tried again once the Ctx has ended.
class transferRun {
 public:
  // One attempt, numbered from 1: no value when the job is over (done or
  // given up), else the wait before its next attempt.
  using Job = std::function<std::optional<Duration>(const Ctx& ctx, int attempt)>;

  transferRun(const Ctx& lifetime, int workers, std::shared_ptr<Clock> clock, std::string name);
  transferRun(const transferRun&) = delete;
  transferRun& operator=(const transferRun&) = delete;
  ~transferRun();

  // Ends with the engine's Ctx.
  const Ctx& Context() const;
  void Add(Job job);
  // Runs every job until it is over, on worker threads and the calling
  // thread (alone when no thread can be started), and joins the workers.
  // The Ctx's error when it ended before every job was over.
  Error Run();

 private:
  struct State;
  std::unique_ptr<State> st_;
};

// The collaborators of the engine, in the order the engine holds them.
struct EngineParts {
  // Hashes, reads and loads profile data; runs a step on a stopped profile.
  std::shared_ptr<process::BrowserProcess> browserProcess;
  // Download progress and errors; the pending changes createWsPayload reads.
  std::shared_ptr<status::ProfileStatus> profileStatus;
  // Where change sets go (the WebSocket hub's Send).
  std::shared_ptr<status::Pusher> pusher;
  std::shared_ptr<local::ProfileLocalStorage> localStorage;
  // NewS3Client() when null.
  std::shared_ptr<storage::s3client> s3;
  // The full gateway: the engine sees it through storage::Gateway, the
  // comparison through GetRemoteHashes.
  std::shared_ptr<gateway::Gateway> gateway;
  // The one profile data state of the launcher.
  std::shared_ptr<local::ProfileDataState> pds;
};

class profileCloudStorage final : public ProfileCloudStorage {
 public:
  profileCloudStorage(EngineParts parts, EngineOptions options);

  // ---- ProfileCloudStorage ------------------------------------------------

  Result<std::string> DownloadDataForMigration(std::string_view url) override;
  Error SyncToCloud(const Ctx& ctx, std::string_view userID, std::string_view workspaceID, std::string_view folderID,
                    std::string_view profileID) override;
  Error SyncToLocal(const Ctx& ctx, std::string_view userID, std::string_view workspaceID, std::string_view folderID,
                    std::string_view profileID) override;

  // ---- Shared by both directions -------------------------------------------

  // The workspace's key when its type is "server_generated"; else "%w: key
  // type %q" with ErrUnsupportedEncryptionMethod. The gateway's error raw.
  // The key is a secret: never log it.
  Result<gateway::WorkspaceKey> getWorkspaceKey(const Ctx& ctx, std::string_view workspaceID);

  // Downloads the cloud's files of keys (every key when empty) through read
  // URLs, each file tried kTransferAttempts times on the workers. Success
  // only when every key asked for arrived (with none asked: every key of
  // the URL list, each listed once); URLs of keys not asked for are not
  // fetched. Otherwise the first ErrProfileDataDecrypt of the files, else
  // "%w: profile %s: %d of %d files downloaded" with ErrDownloadProfileData.
  // Each failed attempt records "download_data_error" and pushes.
  Result<adapter::DataItems> downloadFromCloud(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                                               std::string_view profileID, const KeySet& keys);

  // Uploads data as version through write URLs, each file tried
  // kTransferAttempts times on the transfer workers. The bytes are sealed
  // (encrypt) before the URLs are asked for, so the announced hashes are
  // those of the bytes PUT; each file's bytes move from data into the bytes
  // to send, so the data are held once. Success only when the uploaded keys
  // are the keys of data; a URL of a key that data lacks fails the upload
  // before anything is sent ("%w: ..." with ErrWriteProfileData, as every
  // short upload). The key and URL failures of the gateway raw. When
  // dataHash is given, it receives uploadDataHash of data once they are
  // sealed (the upload goes on either way).
  Error uploadToCloud(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                      std::string_view profileID, int64_t version, adapter::DataItems data,
                      std::string* dataHash = nullptr);

  // Pushes the status registry's pending profile changes (createWsPayload:
  // status::ProfileChangeSet with the supervisor's IsQuickProfile).
  void pushChanges();

  // The retry policy of one transfer on the engine's clock.
  common::RetryPolicy transferPolicy() const;
  // A run of transfers on the engine's Ctx, clock and concurrency setting.
  std::unique_ptr<transferRun> newTransferRun(std::string name) const;

  // ---- Acknowledgement and recovery ---------------------------------------

  // Acknowledges record's upload within kAcknowledgementTimeout of ctx. A 409
  // "PROFILE_CLOUD_VERSION_CONFLICT" whose cloud version is greater than the
  // record's gives supersededAcknowledgement; failures that wrap
  // ErrTemporaryUploadAcknowledgementFailure are tried again (at most 4
  // calls); any other failure, or the Ctx's end, is returned at once.
  Error completeAcknowledgement(const Ctx& ctx, std::string_view workspaceID, std::string_view profileID,
                                const pendingAcknowledgement& record);

  // Replaces the browser data of dir by the cloud's version cloudVersion:
  // downloads every key, checks that the cloud stayed at cloudVersion, and
  // then, inside WithStoppedProfile and under profileDirtyMutex, checks that
  // the generation is still generation, backs the folder up, records the
  // intent (the record with its restore flag), removes the browser data,
  // loads the cloud's, writes QCV and drops "QCU/needs-version". The
  // record and QCD stay for finishPendingSync. ErrNoDataToSync when the
  // cloud gave no data; ErrLocalAndCloudProfileConflict when the cloud or
  // the generation moved (nothing local touched then). Call it with
  // profileSyncMutex of dir held.
  Error restoreCloudVersion(const Ctx& ctx, std::string_view workspaceID, std::string_view folderID,
                            std::string_view profileID, int64_t cloudVersion, const std::string& dir,
                            pendingAcknowledgement record, std::string_view generation);

  // The start-time handling of a pending record (valid or not), under
  // profileSyncMutex of dir: restores a newer cloud version, else
  // ErrVersionDifferenceIsWrong (the unconfirmed upload is not older than
  // the cloud). An interrupted restore whose cloud data are gone puts its
  // backup back (restoreLocalBackup).
  Error reconcileBeforeStart(const Ctx& ctx, std::string_view userID, std::string_view workspaceID,
                             std::string_view folderID, std::string_view profileID, const std::string& dir);

  // Under profileDirtyMutex of dir: when QCD still holds generation, clears
  // QCD and removes the pending record; otherwise
  // ErrLocalAndCloudProfileConflict and both stay.
  Error finishPendingSync(std::string_view userID, std::string_view workspaceID, std::string_view profileID,
                          const std::string& dir, std::string_view generation);

  // The start of a folder with local changes (QCD): writes
  // "QCU/needs-version" and runs SyncToCloud. When that fails (but for
  // ErrNoDataToSync), backs the folder up under profileSyncMutex before
  // anything can be loaded, and puts back the local version a failed
  // upload's version request replaced. True when a pending record is left
  // for reconcileBeforeStart; false when the download goes on.
  Result<bool> uploadBeforeStart(const Ctx& ctx, std::string_view userID, std::string_view workspaceID,
                                 std::string_view folderID, std::string_view profileID, const std::string& dir);

  // An interrupted restore (record with its restore flag) whose cloud data
  // are gone: inside WithStoppedProfile and under profileDirtyMutex, puts
  // the browser data of its backup (record's version, generation) back in
  // place of dir's, keeps every marker (QCD too, so the next upload sends
  // the data) and drops the record. ErrNoDataToSync without that backup;
  // ErrLocalAndCloudProfileConflict when the generation moved. Call it with
  // profileSyncMutex of dir held.
  Error restoreLocalBackup(std::string_view profileID, const std::string& dir, const pendingAcknowledgement& record,
                           std::string_view generation);

 private:
  // What a file's transfer ends with: its bytes (none for an upload), or
  // its last failure.
  using transferOutcome = std::function<void(Result<std::string>)>;
  // Attempt n of a file's download (one getProfileData), as a transferRun
  // job; gives over its outcome once the file is done or given up.
  std::optional<Duration> downloadAttempt(const Ctx& ctx, int attempt, std::string_view profileID, std::string_view key,
                                          std::string_view url, std::string_view prv, const transferOutcome& over);
  // One attempt: the transfer, then the data step.
  Result<std::string> getProfileData(const Ctx& ctx, std::string_view url, std::string_view profileID,
                                     std::string_view prv);
  // What one upload run works on.
  struct uploadRun {
    std::string_view userID, workspaceID, folderID, profileID;
    const std::string& dir;
    const std::string& generation;  // at the start of the run
  };
  // How an earlier run's record was settled: the upload goes on, or the
  // cloud version was restored and only the finish is left.
  enum class earlierRun { kUpload, kRestored };
  // The upload run's handling of a pending record: confirms an unconfirmed
  // upload (confirmed then holds it), restores the cloud version, or clears
  // a damaged record when the cloud has no data.
  Result<earlierRun> settleEarlierRun(const Ctx& ctx, const uploadRun& run,
                                      std::optional<pendingAcknowledgement>& confirmed);
  // The upload run from the owed version request to the acknowledgement.
  Error uploadIfChanged(const Ctx& ctx, const uploadRun& run, const std::optional<pendingAcknowledgement>& confirmed);
  // Runs fn(0) ... fn(n - 1) on the transfer workers; the engine Ctx's
  // error when it ended before every call was made.
  Error parallelFor(std::string name, size_t n, const std::function<void(size_t)>& fn) const;
  // uploadDataHash of data, the digests worked out on the workers.
  Result<std::string> dataHash(const adapter::DataItems& data) const;
  // Attempt n of a file's upload (one uploadData), as a transferRun job;
  // gives over its outcome once the file is done or given up.
  std::optional<Duration> uploadAttempt(const Ctx& ctx, int attempt, std::string_view profileID, std::string_view key,
                                        std::string_view url, std::string_view bytes, const transferOutcome& over);
  // The step of restoreCloudVersion that runs on the stopped profile.
  Error replaceWithCloudData(const Ctx& ctx, std::string_view profileID, int64_t cloudVersion, const std::string& dir,
                             pendingAcknowledgement record, std::string_view generation, adapter::DataItems data);

  // Collaborators in the order of their Part, then the pusher.
  const std::shared_ptr<process::BrowserProcess> browserProcess_;
  const std::shared_ptr<status::ProfileStatus> profileStatus_;
  const std::shared_ptr<local::ProfileLocalStorage> localStorage_;
  const std::shared_ptr<storage::s3client> s3_;
  const std::shared_ptr<storage::Gateway> gateway_;
  const std::shared_ptr<encryption> encryption_;
  const std::shared_ptr<diff> diff_;
  const std::shared_ptr<local::ProfileDataState> pds_;
  const std::shared_ptr<status::Pusher> pusher_;

  const SyncSettings settings_;
  const std::shared_ptr<Clock> clock_;
  const Ctx lifetime_;
};

// Every part must be set, but s3 (NewS3Client() when null).
std::shared_ptr<profileCloudStorage> newProfileCloudStorage(EngineParts parts, EngineOptions options = {});

}  // namespace tessaro::launcher::sync
