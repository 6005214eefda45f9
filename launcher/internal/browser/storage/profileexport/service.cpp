/*
 * Exports a browser profile as a password-protected zip. Start does the quick part in the caller's
 * thread: it picks the folder, fetches the profile data, makes the export's identifier and
 * password, and hands a Job to a background task. The task fills a staging folder with the
 * profile's settings and browser data, taken from the local folder or else from the cloud, zips it
 * and removes it. It then records the password with the gateway, sets the export status and sends
 * an event, in that order. Copies of browser data run under the profile's data lock.
 */
#include "launcher/internal/browser/storage/profileexport/service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/clock.h"
#include "common/fd.h"
#include "common/oserror.h"
#include "common/sync/task_group.h"
#include "launcher/internal/browser/process/browser_process.h"
#include "launcher/internal/browser/status/registries.h"
#include "launcher/internal/browser/storage/local/data_state.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/browser/storage/profileexport/zip_writer.h"
#include "launcher/internal/cfg/cfg.h"
#include "launcher/internal/copy.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/export_info.h"
#include "launcher/internal/fs/dirs.h"
#include "launcher/internal/fs/files.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/gateway/pm.h"
#include "launcher/internal/log/log.h"
#include "openapi/gen/responses_BPDS/profile_data.h"
#include "utils/uuid.h"

namespace tessaro::launcher::profileexport {

namespace {

namespace structs = gen::structs;

// Top-level names of a profile folder that no archive carries.
const PathSet& exportExclusions() {
  // Left out of the local and the cloud copy alike. A profile folder holding just these names
  // therefore yields a target without files, which sends exportBrowserData on to the cloud.
  static const PathSet set{std::string(local::kFolderFile), std::string(local::kVersionFile),
                           std::string(local::kBookkeepingDir)};
  return set;
}

// WithProfileDataLock passes fn straight through, so the two callback types must stay identical; a
// change to one of them stops the build here.
static_assert(std::is_same_v<ProfileDataLocker::Work, process::ProfileWork>);

class processDataLocker final : public ProfileDataLocker {
 public:
  explicit processDataLocker(std::shared_ptr<process::BrowserProcess> bp) : bp_(std::move(bp)) {}
  Result<void> WithProfileDataLock(const std::string& profileID, const Work& fn) override {
    return bp_->WithProfileDataLock(profileID, fn);
  }

 private:
  std::shared_ptr<process::BrowserProcess> bp_;
};

// One export: what Start found and what the task needs.
struct Job {
  // An empty localDir means that no local folder was found, and the export then starts with the
  // cloud data.
  std::string userID{}, workspaceID{}, profileID{};
  gen::responses_PM::ProfileDataFields data{};
  std::optional<std::string> localDir{};
  std::string exportID{}, password{};
  std::string stagingDir{}, archivePath{};
};

// A new file holding data, owner-only, never through a link.
Error writePrivateFile(const std::string& path, std::string_view data) {
  // O_EXCL makes an existing name an error, so a file can be written once per staging folder and
  // never overwrites another.
  common::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fs::kPrivateFileMode));
  if (!fd) return common::PathError("open", path, errno);
  return fs::WriteAll(fd.Get(), data, path);
}

// Whether folder holds anything but folders, at any depth; a missing folder
// holds nothing.
Result<bool> dirContainsFiles(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return Fail(common::PathError("lstat", folder, errno));
  }
  // Since lstat does not follow links, a link counts as content, and a loop of links cannot trap
  // the recursion.
  if (!S_ISDIR(st.st_mode)) return true;
  auto names = fs::ReadDirNames(folder);
  if (!names) return Fail(names.error());
  for (const std::string& name : *names) {
    auto found = dirContainsFiles(folder + "/" + name);
    // Stops at the first file or the first error. An unreadable subfolder is thus reported and not
    // taken for an empty one.
    if (!found || *found) return found;
  }
  return false;
}

class serviceImpl final : public Service {
 public:
  // An empty defaultExportDir option is replaced by the configured folder once, here; the member
  // is const afterwards.
  serviceImpl(Deps deps, Options options)
      : gateway_(std::move(deps.gateway)),
        gatewayPM_(std::move(deps.pm)),
        exportStatus_(std::move(deps.exportStatus)),
        localStorage_(std::move(deps.localStorage)),
        dataSyncer_(std::move(deps.dataSyncer)),
        dataLocker_(std::move(deps.dataLocker)),
        defaultExportDir_(options.defaultExportDir.empty() ? cfg::GetDefaultExportDir()
                                                           : std::move(options.defaultExportDir)) {}

  // Tasks hold a raw this, so they must be finished while the members they use still exist.
  ~serviceImpl() override { tasks_.Stop(); }

  Result<Started> Start(const Ctx& ctx, const std::string& userID, const std::string& workspaceID,
                        const std::string& profileID, const std::string& parentDir,
                        const PreStartCheck& check) override;
  void Stop() override { tasks_.Stop(); }

 private:
  Result<std::string> validateExportParentDir(const std::string& parentDir);
  void sendEvent(const Ctx& ctx, bool isError, const std::string& workspaceID);
  void runExportTask(const Ctx& ctx, const Job& job);
  Error startExport(const Ctx& ctx, const Job& job);
  Error createProfileFiles(const Job& job);
  Result<bool> exportBrowserData(const Ctx& ctx, const Job& job, const std::string& target);
  Error copyLocked(const Job& job, const std::string& src, const std::string& target);
  Error createExportInfoFile(const Job& job, bool hasBrowserData);

  std::shared_ptr<gateway::Gateway> gateway_;
  std::shared_ptr<gateway::PM> gatewayPM_;
  std::shared_ptr<status::ExportProfileStatus> exportStatus_;
  std::shared_ptr<local::ProfileLocalStorage> localStorage_;
  std::shared_ptr<ProfileDataSyncer> dataSyncer_;
  std::shared_ptr<ProfileDataLocker> dataLocker_;
  const std::string defaultExportDir_;
  common::TaskGroup tasks_{"profile-export"};  // last: joined before the rest goes
};

Result<std::string> serviceImpl::validateExportParentDir(const std::string& parentDir) {
  // A true Error means failure, so the negated call is the success case. If the wanted folder
  // cannot be made, the export moves to the default folder, and the caller learns of this from the
  // archive path in Started.
  if (!fs::MkdirAll(parentDir, fs::kPrivateDirMode)) return parentDir;
  log::Log().Errorf("can't create export parent directory at: %s", parentDir);
  if (Error err = fs::MkdirAll(defaultExportDir_, fs::kPrivateDirMode)) {
    return Fail(Errorf("can't create export parent directory at %s, err: %w", defaultExportDir_, err));
  }
  return defaultExportDir_;
}

void serviceImpl::sendEvent(const Ctx& ctx, bool isError, const std::string& workspaceID) {
  // A lost event is logged and changes nothing about the export's result.
  if (Error err = gateway_->ProfileExportEvent(ctx, isError, workspaceID)) {
    log::Log().Errorf("send profile export event error: %v", err);
  }
}

Result<Started> serviceImpl::Start(const Ctx& ctx, const std::string& userID, const std::string& workspaceID,
                                   const std::string& profileID, const std::string& parentDir,
                                   const PreStartCheck& check) {
  // Failures up to the making of the password go through here, so that they send an error event as
  // well as return the error.
  auto fail = [&](Error err) -> Result<Started> {
    sendEvent(ctx, true, workspaceID);
    return Fail(std::move(err));
  };
  auto exportDir = validateExportParentDir(parentDir);
  if (!exportDir) {
    log::Log().Errorf("%v", exportDir.error());
    return fail(exportDir.error());
  }
  Job job{.userID = userID, .workspaceID = workspaceID, .profileID = profileID};
  auto data = gatewayPM_->GetProfileData(ctx, profileID, workspaceID);
  if (!data) {
    log::Log().Errorf("failed GetProfileData for workspace %s profile %s, err: %v", workspaceID, profileID,
                      data.error());
    // A bad request from the profile service reaches the caller as ErrProfileNotFound; other
    // errors pass unchanged.
    return fail(Is(data.error(), ErrBadRequest) ? ErrProfileNotFound : data.error());
  }
  job.data = std::move(*data);
  // Get also returns a path when it could not check the folder, and the task runs later, so a set
  // localDir does not prove that the folder exists.
  if (auto dir = localStorage_->Get(userID, workspaceID, profileID)) {
    job.localDir = std::move(*dir);
  } else {
    log::Log().Warnf("no local profile directory for workspace %s profile %s (will try cloud data), err: %v",
                     workspaceID, profileID, dir.error());
  }
  auto exportID = utils::NewRandomUUID();
  if (!exportID) return fail(exportID.error());
  auto password = utils::NewRandomUUID();
  if (!password) return fail(password.error());
  job.exportID = std::move(*exportID);
  job.password = std::move(*password);
  job.stagingDir = *exportDir + "/" + job.exportID;
  job.archivePath = job.stagingDir + ".zip";

  if (check) {
    // The check gets the identifier before the task exists, so it can register or refuse the
    // export while nothing has been written under that identifier. A refusal returns without an
    // event.
    if (Error err = check(job.exportID, profileID)) return Fail(err);
  }
  // Copied before job is moved into the task below. The password is not part of what the caller
  // gets.
  Started started{job.exportID, job.archivePath};
  if (Error err =
          tasks_.Go("export", [this, job = std::move(job)](const Ctx& taskCtx) { runExportTask(taskCtx, job); })) {
    // The check may have recorded the export as running.
    log::Log().Errorf("export %s of profile %s not started: %v", started.exportID, profileID, err);
    (void)exportStatus_->OnFailed(started.exportID, profileID, err.Text());
    return Fail(err);
  }
  return started;
}

void serviceImpl::runExportTask(const Ctx& ctx, const Job& job) {
  Error err = startExport(ctx, job);
  // Failed exports are recorded too. HasError is fixed here, before the record call, so it tells
  // the outcome of startExport alone.
  const structs::ExportRecord record{.EncryptionKey = job.password,
                                     .ExportId = job.exportID,
                                     .HasError = static_cast<bool>(err),
                                     .ProfileId = job.profileID};
  // Comes before OnDone, so an export is reported as done only after its password has been stored.
  // If startExport failed already, its error is kept and a record failure is just logged.
  Error recordErr = gatewayPM_->CreateProfileExportRecord(ctx, record, job.workspaceID);
  if (recordErr) {
    log::Log().Errorf("failed to CreateProfileExportRecord, export_id: %s, profile_id: %s, err: %v", job.exportID,
                      job.profileID, recordErr);
    // Without its record the archive can never be imported.
    if (!err) err = Errorf("failed to record the export: %w", recordErr);
  }
  if (err) {
    // ENOENT is ordinary here, since the export may have failed before the archive was begun.
    if (::unlink(job.archivePath.c_str()) != 0 && errno != ENOENT) {
      log::Log().Errorf("unable to remove export archive at: %s, err: %v", job.archivePath,
                        common::PathError("remove", job.archivePath, errno));
    }
    (void)exportStatus_->OnFailed(job.exportID, job.profileID, err.Text());
  } else {
    (void)exportStatus_->OnDone(job.exportID, job.profileID, job.archivePath);
  }
  // Sent last, after the status has been updated, so a receiver that then reads the status does
  // not find the export still running.
  sendEvent(ctx, static_cast<bool>(err), job.workspaceID);
}

Error serviceImpl::startExport(const Ctx& ctx, const Job& job) {
  // The cleanup below is set up only after this succeeds; a folder that this job could not make is
  // therefore not removed by it.
  if (Error err = fs::MkdirNoFollow(job.stagingDir, fs::kPrivateDirMode)) {
    Error out = Errorf("can't create directory at %s, err: %w", job.stagingDir, err);
    log::Log().Errorf("%v", out);
    return out;
  }
  // Its destructor runs on each return below, so the unencrypted files go after success as well as
  // failure. It must outlive the zip step, which reads them, and job must outlive it, as dir is a
  // reference.
  struct Cleanup {
    const std::string& dir;
    ~Cleanup() {
      if (Error err = fs::RemoveAll(dir))
        log::Log().Errorf("unable to remove export directory at: %s, err: %v", dir, err);
    }
  } cleanup{job.stagingDir};

  Error err = createProfileFiles(job);
  // The info file comes last because it states whether browser data was found, which is known only
  // after the copy. Once err is set, the remaining steps are skipped.
  if (!err) {
    auto hasData = exportBrowserData(ctx, job, job.stagingDir + "/browser_data");
    if (!hasData) err = hasData.error();
    if (!err) err = createExportInfoFile(job, *hasData);
  }
  // A cancelled export stops here and does not begin the archive.
  if (!err && ctx.Done()) err = ctx.Err();
  if (!err) err = zipWithPassword(ctx, job.stagingDir, job.archivePath, job.password);
  if (err) log::Log().Errorf("%v", err);
  return err;
}

Error serviceImpl::createProfileFiles(const Job& job) {
  // Both texts are made before either file is written, so a marshalling failure leaves neither
  // behind.
  auto meta = structs::MarshalProfileConfig(job.data.ProfileMeta);
  if (!meta) return Errorf("unable to marshal profile meta data: %w", meta.error());
  auto fingerprint = json::MarshalIndent(job.data.Fingerprint, "", "  ");
  if (!fingerprint) return Errorf("unable to marshal fingerprint data: %w", fingerprint.error());
  if (Error err = writePrivateFile(job.stagingDir + "/profile_config.json", *meta)) {
    return Errorf("unable to write profile meta data to file: %w", err);
  }
  if (Error err = writePrivateFile(job.stagingDir + "/fingerprint.json", *fingerprint)) {
    return Errorf("unable to write fingerprint data to file: %w", err);
  }
  return {};
}

Error serviceImpl::copyLocked(const Job& job, const std::string& src, const std::string& target) {
  // The lock is held for the whole copy, so holders of the same lock cannot change the source
  // midway. The later search of target needs no lock, as the staging folder belongs to this job.
  auto done = dataLocker_->WithProfileDataLock(job.profileID, [&]() -> Result<void> {
    if (Error err = CopyFilesAndDirectories(src, target, exportExclusions())) return Fail(err);
    return {};
  });
  return done ? Error() : done.error();
}

// True or false says whether target holds files, and both let the export go on; an error ends it.
// False is the answer for a local profile without files and for a cloud profile with nothing
// stored.
Result<bool> serviceImpl::exportBrowserData(const Ctx& ctx, const Job& job, const std::string& target) {
  const auto& meta = job.data.ProfileMeta;
  if (job.localDir) {
    if (Error err = copyLocked(job, *job.localDir, target)) return Fail(err);
    auto found = dirContainsFiles(target);
    // Only a clean "no files" goes on to the cloud. The first copy may have left empty folders, so
    // the second one can meet an existing target.
    if (!found || *found) return found;
    log::Log().Warnf("local directory of profile %s has no exportable files, trying cloud data", job.profileID);
  }
  // A local profile ends here, before the cloud is asked.
  if (meta.ProfileMetaUpdate.Parameters.Storage.IsLocal) {
    log::Log().Warnf("exporting local profile %s without browser data: no local data", job.profileID);
    return false;
  }
  if (ctx.Done()) return Fail(ctx.Err());
  auto hashes = gateway_->GetRemoteHashes(ctx, job.workspaceID, meta.ProfileMetaPAM.FolderId, job.profileID);
  if (!hashes) return Fail(Errorf("failed to check cloud data of profile %s: %w", job.profileID, hashes.error()));
  // No hashes means nothing to fetch, so the sync is skipped and the export holds the settings
  // alone.
  if (hashes->second.empty()) {
    log::Log().Warnf("exporting cloud profile %s without browser data: no data in the cloud", job.profileID);
    return false;
  }
  // The sync takes the data lock itself, so it runs before the locked copy.
  auto dir = dataSyncer_->SyncProfileDataToLocal(ctx, job.userID, job.workspaceID, job.profileID);
  if (!dir) return Fail(Errorf("failed to sync cloud data of profile %s: %w", job.profileID, dir.error()));
  if (Error err = copyLocked(job, *dir, target)) return Fail(err);
  // Searched again, because the synced folder too may hold nothing but excluded names; the answer
  // becomes HasBrowserData.
  return dirContainsFiles(target);
}

Error serviceImpl::createExportInfoFile(const Job& job, bool hasBrowserData) {
  const auto& core = job.data.ProfileMeta.ProfileMetaCore;
  // ExportAt is the local time at which this file is prepared, after the browser data has been
  // copied, and not the time of Start.
  const ExportInfo info{.BrowserType = core.BrowserType,
                        .CoreVersion = core.CoreVersion,
                        .ExportAt = SystemClock()->Now().Local(),
                        .OsType = core.OsType,
                        .HasBrowserData = hasBrowserData};
  auto text = json::MarshalIndent(info, "", "  ");
  if (!text) return Errorf("unable to marshal export info data: %w", text.error());
  if (Error err = writePrivateFile(job.stagingDir + "/export_info.json", *text)) {
    return Errorf("unable to write export info data to file: %w", err);
  }
  return {};
}

}  // namespace

std::shared_ptr<ProfileDataLocker> NewProcessDataLocker(std::shared_ptr<process::BrowserProcess> bp) {
  // The adapter shares ownership of the browser process object, which thus lives at least as long
  // as the locker.
  return std::make_shared<processDataLocker>(std::move(bp));
}

std::shared_ptr<Service> New(Deps deps, Options options) {
  return std::make_shared<serviceImpl>(std::move(deps), std::move(options));
}

}  // namespace tessaro::launcher::profileexport
