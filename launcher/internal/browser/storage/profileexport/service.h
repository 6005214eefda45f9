// The profile export: one password-protected archive of a profile's
// metadata, fingerprint and browser data, written in the background.
//
//   auto svc = New({.gateway = gw, .pm = pm, .exportStatus = st, .localStorage = ls,
//                   .dataSyncer = browserService, .dataLocker = NewProcessDataLocker(bp)});
//   auto started = svc->Start(ctx, user, workspace, profile, exportDir, check);
//   // started->exportID, started->archivePath; the registry says when it is done
//   svc->Stop();   // at shut-down: ends and joins every export
//
// The archive: <export folder>/<export id>.zip, mode 0600, entries under
// "browser_data" first, then "export_info.json", "fingerprint.json" and
// "profile_config.json" (zip_writer.h). The password is a second random
// UUID that only the profile manager's export record holds: it is never
// written to disk or to a log.
//
// A profile folder is copied only under the supervisor's data lock while
// the profile is not running: a start waits for the copy, a running profile
// fails the export with ErrProfileAlreadyRunning. Cloud data are brought
// down first (SyncProfileDataToLocal takes the lock itself), then copied
// under the lock.
//
// Start may be called from any thread; each export runs as one task of the
// service, on a Ctx that only Stop ends. Stop ends them, and each removes
// its staging folder and unfinished archive.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/ctx.h"
#include "common/error.h"

namespace tessaro::launcher::gateway {
class Gateway;
class PM;
}  // namespace tessaro::launcher::gateway
namespace tessaro::launcher::local {
class ProfileLocalStorage;
}  // namespace tessaro::launcher::local
namespace tessaro::launcher::process {
class BrowserProcess;
}  // namespace tessaro::launcher::process
namespace tessaro::launcher::status {
class ExportProfileStatus;
}  // namespace tessaro::launcher::status

namespace tessaro::launcher::profileexport {

// Brings a stopped cloud profile's data into its local folder; that folder.
class ProfileDataSyncer {
 public:
  virtual ~ProfileDataSyncer() = default;
  virtual Result<std::string> SyncProfileDataToLocal(const Ctx& ctx, const std::string& userID,
                                                     const std::string& workspaceID, const std::string& profileID) = 0;
};

// Runs fn under the profile's data lock unless the profile runs (then
// ErrProfileAlreadyRunning); fn's error is returned. Not re-entrant.
class ProfileDataLocker {
 public:
  // The supervisor's process::ProfileWork.
  using Work = std::function<Result<void>()>;
  virtual ~ProfileDataLocker() = default;
  virtual Result<void> WithProfileDataLock(const std::string& profileID, const Work& fn) = 0;
};

// The supervisor's WithProfileDataLock.
std::shared_ptr<ProfileDataLocker> NewProcessDataLocker(std::shared_ptr<process::BrowserProcess> bp);

// Called by Start with the new export id and the profile id after the quick
// checks and before the task starts; an error refuses the export (nothing
// starts, nothing is written, no event is sent) and is Start's error.
using PreStartCheck = std::function<Error(const std::string& exportID, const std::string& profileID)>;

struct Started {
  std::string exportID;
  std::string archivePath;
};

class Service {
 public:
  virtual ~Service() = default;
  // Checks the export folder (the default one when parentDir cannot be
  // made) and fetches the profile's data, then starts the export. On
  // failure nothing was started: ErrProfileNotFound when the profile
  // manager answers 400, else the failure.
  virtual Result<Started> Start(const Ctx& ctx, const std::string& userID, const std::string& workspaceID,
                                const std::string& profileID, const std::string& parentDir,
                                const PreStartCheck& check = {}) = 0;
  // Ends every running export and waits for it; Start fails afterwards.
  virtual void Stop() = 0;
};

struct Deps {
  std::shared_ptr<gateway::Gateway> gateway;  // GetRemoteHashes, ProfileExportEvent
  std::shared_ptr<gateway::PM> pm;
  std::shared_ptr<status::ExportProfileStatus> exportStatus;
  std::shared_ptr<local::ProfileLocalStorage> localStorage;
  std::shared_ptr<ProfileDataSyncer> dataSyncer;
  std::shared_ptr<ProfileDataLocker> dataLocker;
};

struct Options {
  // The fallback export folder; empty: cfg::GetDefaultExportDir().
  std::string defaultExportDir{};
};

// Every dependency must be set. Cannot fail.
std::shared_ptr<Service> New(Deps deps, Options options = {});

}  // namespace tessaro::launcher::profileexport
