// The local data cleaner: deletes the folders of profiles removed for good,
// defers a deletion while the profile's browser runs or when it failed, and
// once per workspace in 24 hours deletes the folders of profiles that the
// profile manager no longer lists at all (orphans).
//
//   auto cleaner = cleanup::New(localStorage, pm, cleanup::NewStatusRunningChecker(status));
//   cleaner->DeleteOrDefer(userID, workspaceID, profileID);   // after a permanent removal
//   cleaner->DrainProfile(profileID);                          // after every stop
//   cleaner->RetroactiveScan(userID, workspaceID);             // on a caller's sign-in
//
// Two files in the data folder hold its state across restarts: the pending
// deletions ("local_data_cleanup_pending.json", a JSON array in queue order
// without duplicates, deleted when empty) and the moment of each
// workspace's last granted scan ("local_data_cleanup_last_scan.json").
// Both are replaced atomically through a "<name>.tmp…" file of mode 0600 and
// read whole each time; nothing is cached in memory.
//
// Nothing is deleted on the strength of a list that may be short: a failed
// or empty profile list deletes nothing, a folder is an orphan only when two
// complete listings taken one after the other in the same scan both leave it
// out, and only folders named by a canonical lower-case UUID are candidates.
//
// One Cleaner serves the whole process; every method may be called from any
// thread at once. Its one mutex guards the read-modify-write of the files
// and is never held while the storage, the lister or the running checker is
// called.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/json/record.h"
#include "common/time.h"
#include "launcher/internal/gateway/pm_lister.h"

namespace tessaro::launcher::local {
class ProfileLocalStorage;
}  // namespace tessaro::launcher::local
namespace tessaro::launcher::status {
class ProfileStatus;
}  // namespace tessaro::launcher::status

namespace tessaro::launcher::cleanup {

inline constexpr std::string_view kPendingFileName = "local_data_cleanup_pending.json";
inline constexpr std::string_view kLastScanFileName = "local_data_cleanup_last_scan.json";
// A workspace is scanned at most once in this long (wall clock).
inline constexpr Duration kScanCooldown = std::chrono::hours(24);

// The profile manager's listing of every profile id of a workspace.
using gateway::PMLister;

// True exactly while the profile's browser runs.
class RunningChecker {
 public:
  virtual ~RunningChecker() = default;
  virtual bool IsRunning(const std::string& profileID) = 0;
};

// The status registry as a RunningChecker ("browser_running" only).
std::shared_ptr<RunningChecker> NewStatusRunningChecker(std::shared_ptr<status::ProfileStatus> status);

// One pending deletion; equal when all three fields are.
struct Entry {
  std::string UserID;
  std::string WorkspaceID;
  std::string ProfileID;

  friend bool operator==(const Entry&, const Entry&) = default;
  static const json::Table& JsonTable();
};

class Cleaner final {
 public:
  // Use New or newWithPaths.
  Cleaner(std::shared_ptr<local::ProfileLocalStorage> storage, std::shared_ptr<PMLister> pm,
          std::shared_ptr<RunningChecker> running, std::string pendingPath, std::string lastScanPath,
          std::shared_ptr<Clock> clock);
  Cleaner(const Cleaner&) = delete;
  Cleaner& operator=(const Cleaner&) = delete;

  // Deletes the profile's folder now, or queues the deletion while its
  // browser runs (returning the queue's error) or when deleting failed
  // (returning that failure, the entry queued). Identifiers that are not
  // canonical UUIDs are refused (ErrBadRequest) and nothing is queued.
  Error DeleteOrDefer(std::string_view userID, std::string_view workspaceID, std::string_view profileID);
  // Carries out every queued deletion of the profile, whatever its user
  // and workspace; for a stopped profile. Failures are logged.
  void DrainProfile(std::string_view profileID);
  // At most once per workspace in kScanCooldown: deletes the orphans of the
  // workspace, then every pending entry whose browser does not run.
  // Failures are logged.
  void RetroactiveScan(std::string_view userID, std::string_view workspaceID);

 private:
  using ScanTable = json::Map<Time>;

  bool acquireScanSlot(std::string_view workspaceID);
  void scan(const Ctx& ctx, std::string_view userID, std::string_view workspaceID);
  // Two complete, non-empty listings, or none (logged).
  std::optional<std::vector<std::string>> listOrphans(const Ctx& ctx, std::string_view workspaceID,
                                                      const std::vector<std::string>& local);
  void drainAll();
  Error remove(std::string_view userID, std::string_view workspaceID, std::string_view profileID);
  Error enqueue(std::string_view userID, std::string_view workspaceID, std::string_view profileID);
  Error dequeue(std::string_view userID, std::string_view workspaceID, std::string_view profileID);
  bool isRunning(const std::string& profileID) const;
  // A copy of the pending list, read under mu_.
  Result<std::vector<Entry>> readPending();

  // These expect mu_ to be held.
  Result<std::vector<Entry>> readLocked();
  Error writeLocked(const std::vector<Entry>& entries);
  Result<std::optional<ScanTable>> readLastScanLocked();
  Error writeLastScanLocked(const ScanTable& table);

  const std::shared_ptr<local::ProfileLocalStorage> storage_;
  const std::shared_ptr<PMLister> pm_;
  const std::shared_ptr<RunningChecker> running_;  // may be null: nothing runs
  const std::string pendingPath_;
  const std::string lastScanPath_;
  const std::shared_ptr<Clock> clock_;
  std::mutex mu_;
};

// The data folder (common::GetDataDir) holds both files; touches neither.
// running may be null. clock null: the system clock.
std::shared_ptr<Cleaner> New(std::shared_ptr<local::ProfileLocalStorage> storage, std::shared_ptr<PMLister> pm,
                             std::shared_ptr<RunningChecker> running, std::shared_ptr<Clock> clock = nullptr);
std::shared_ptr<Cleaner> newWithPaths(std::shared_ptr<local::ProfileLocalStorage> storage, std::shared_ptr<PMLister> pm,
                                      std::shared_ptr<RunningChecker> running, std::string pendingPath,
                                      std::string lastScanPath, std::shared_ptr<Clock> clock = nullptr);

}  // namespace tessaro::launcher::cleanup
