// The marker files of a profile folder, the two key mutexes of the profile
// storage, and the one way markers are written.
//
//   auto pds = NewProfileDataState(localStorage, gateway);
//   pds->EnableCloudSync(user, workspace, profile);           // QCV "0"
//   pds->MarkProfileDirty(user, workspace, profile);          // QCD: a new generation
//   pds->IncreaseLocalVersion(ctx, user, workspace, profile); // QCV: the cloud's next version
//   auto v = pds->GetLocalVersion(user, workspace, profile);
//
// Markers in a profile folder (everything else there is browser data that
// only the adapter plug-in reads and writes):
//   QCV   local data version, signed decimal, no newline; present: synced with the cloud
//   QCF   cloud folder id, as given
//   QCD   dirty generation: a lower-case UUIDv4, new at each marking
//   QCCD  "<browser type>,<browser version>"
//   QCU/  bookkeeping (0700), never browser data: "needs-version", "pending.json",
//         "backups", and the temporary files of marker writes
//         (".<target>.<writer's pid>.<32 hex>.tmp")
//
// Every marker is written by WriteMarker: a temporary file in QCU, renamed
// over the marker, so a kill leaves each marker old or new and never a stray
// file among the browser data. Markers and QCU files are 0600, QCU 0700.
//
// Threads: every method may be called from any thread. Only
// MarkProfileDirty locks (profileDirtyMutex of the folder); the other
// methods are plain file operations and leave ordering to their callers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/ctx.h"
#include "common/error.h"
#include "common/sync/keyed_mutex.h"
#include "launcher/internal/browser/storage/local/local_storage.h"

namespace tessaro::launcher::gateway {
class Gateway;
}  // namespace tessaro::launcher::gateway

namespace tessaro::launcher::local {

inline constexpr std::string_view kVersionFile = "QCV";
inline constexpr std::string_view kFolderFile = "QCF";
inline constexpr std::string_view kDirtyFile = "QCD";
inline constexpr std::string_view kCoreDataFile = "QCCD";
inline constexpr std::string_view kBookkeepingDir = "QCU";
// In QCU: a new data version must be obtained before the next upload.
inline constexpr std::string_view kNeedsVersionFile = "needs-version";

// QCV missing or not a signed decimal 64-bit number; QCCD not of two parts.
extern const Error ErrLocalVersionMissing;  // "local version missing"
// QCF cannot be read.
extern const Error ErrFolderMissing;  // "folder missing"
// QCD cannot be written.
extern const Error ErrMarkFileDirty;  // "mark file dirty"
// QCCD cannot be read.
extern const Error ErrLocalCoreDataMissing;  // "local core data missing"

// The two process-wide key mutexes of the profile storage, keyed by the
// profile folder's path as ProfileLocalStorage::Get gives it:
//   auto guard = profileDirtyMutex().Lock(dir);   // or Lock(ctx, dir)
// Where more than one lock is held the order is profileSyncMutex, then the
// supervisor's per-profile data lock, then profileDirtyMutex.
//   profileSyncMutex: a whole upload run; a start-time reconciliation.
//   profileDirtyMutex: writing, comparing and clearing the dirty generation;
//     replacing local data by cloud data.
common::KeyedMutex& profileSyncMutex();
common::KeyedMutex& profileDirtyMutex();

// Writes profileDir/name (a marker, or a file of QCU such as
// "QCU/needs-version") atomically with mode 0600, through a temporary file
// in profileDir/QCU, which is made (0700) when missing; a link in place of
// QCU is refused. See fs::WriteFileAtomic.
// Every marker write first removes the stale temporaries of QCU (see
// RemoveStaleTemporaries), so the next start or stop clears what a kill
// left.
Error WriteMarker(const std::string& profileDir, std::string_view name, std::string_view content);

// Whether a file of QCU named name is a temporary of a marker write that
// another process began and did not finish: ".<target>.<pid>.<32 hex>.tmp"
// with a pid other than ownPid, or a form of earlier builds
// (".<target>.<32 hex>.tmp", "pending-<32 hex>"). Only one process at a time
// works on a profile folder, so such a file was left by a kill.
bool IsStaleTemporary(std::string_view name, int ownPid);

// Removes the stale temporaries (regular files only) of profileDir/QCU; a
// missing QCU is no error. The first failure is returned after trying all.
Error RemoveStaleTemporaries(const std::string& profileDir);

// Methods in slot order. Each first resolves the profile folder with
// ProfileLocalStorage::Get; readers return that error unchanged, writers wrap
// it ("%w: find directory of profile %s: %w" with ErrLocalStorageAccess),
// the two predicates answer false.
class ProfileDataState {
 public:
  virtual ~ProfileDataState() = default;

  // Removes QCD; success when it is not there. Takes no lock: the caller
  // holds profileDirtyMutex of the folder.
  virtual Error ClearProfileDirty(std::string_view userID, std::string_view workspaceID,
                                  std::string_view profileID) = 0;
  // Removes QCV, forgetting the version; nothing when sync is off.
  virtual Error DisableCloudSync(std::string_view userID, std::string_view workspaceID, std::string_view profileID) = 0;
  // Writes QCV "0" when sync is off; an existing version stays.
  virtual Error EnableCloudSync(std::string_view userID, std::string_view workspaceID, std::string_view profileID) = 0;
  // (browser type, browser version) of QCCD; ErrLocalCoreDataMissing when it
  // cannot be read, ErrLocalVersionMissing unless it has exactly one comma.
  virtual Result<std::pair<std::string, std::string>> GetBrowserVersion(std::string_view userID,
                                                                        std::string_view workspaceID,
                                                                        std::string_view profileID) = 0;
  // The whole of QCF; ErrFolderMissing when it cannot be read.
  virtual Result<std::string> GetFolder(std::string_view userID, std::string_view workspaceID,
                                        std::string_view profileID) = 0;
  // QCV parsed whole, untrimmed ("7\n" fails, "-5" is -5); the bare
  // ErrLocalVersionMissing when it cannot be read or parsed.
  virtual Result<int64_t> GetLocalVersion(std::string_view userID, std::string_view workspaceID,
                                          std::string_view profileID) = 0;
  // With sync on, asks the gateway for the next version and stores it in
  // QCV. "QCU/needs-version" is written before the request and removed only
  // once QCV holds the new version, so it survives every interruption. With
  // sync off: success, nothing read or asked.
  virtual Error IncreaseLocalVersion(const Ctx& ctx, std::string_view userID, std::string_view workspaceID,
                                     std::string_view profileID) = 0;
  // True unless the folder cannot be resolved or QCV is known not to exist.
  virtual bool IsCloudSync(std::string_view userID, std::string_view workspaceID, std::string_view profileID) = 0;
  // True unless the folder cannot be resolved or QCD is known not to exist.
  virtual bool IsProfileDirty(std::string_view userID, std::string_view workspaceID, std::string_view profileID) = 0;
  // Writes a fresh generation into QCD under profileDirtyMutex of the
  // folder; ErrMarkFileDirty when it cannot.
  virtual Error MarkProfileDirty(std::string_view userID, std::string_view workspaceID, std::string_view profileID) = 0;
  // Writes folderID into QCF.
  virtual Error SetFolder(std::string_view userID, std::string_view workspaceID, std::string_view profileID,
                          std::string_view folderID) = 0;
  // Writes "<browserType>,<browserVersion>" into QCCD.
  virtual Error UpdateBrowserVersion(std::string_view userID, std::string_view workspaceID, std::string_view profileID,
                                     std::string_view browserType, std::string_view browserVersion) = 0;
};

// One value serves every holder of the state (the engine, the jobs, the
// handlers). gateway is the full gateway; only GetNewVersionValue is used.
std::shared_ptr<ProfileDataState> NewProfileDataState(std::shared_ptr<ProfileLocalStorage> localStorage,
                                                      std::shared_ptr<gateway::Gateway> gateway);

}  // namespace tessaro::launcher::local
