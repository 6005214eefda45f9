/*
 * Deletes profile data from disk and keeps a JSON list of the deletions that have to wait.
 * DeleteOrDefer removes at once, or queues the entry when the session is active or the removal
 * fails; DrainProfile and drainAll work that queue off later. RetroactiveScan also removes folders
 * that the PM listings no longer name, limited per workspace by a second JSON file of scan times.
 * Both files are read and written under mu_, which is not held while storage, the listing or the
 * running check is called. Methods with Locked in their name expect the caller to hold it.
 */
#include "launcher/internal/browser/cleanup/cleaner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "common/datadir.h"
#include "common/oserror.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/browser/storage/local/local_storage.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/fs/files.h"
#include "launcher/internal/log/log.h"
#include "utils/path.h"
#include "utils/uuid.h"

namespace tessaro::launcher::cleanup {

// All three identifiers are required because a removal needs the full triple to address the
// folder.
const json::Table& Entry::JsonTable() {
  using R = Entry;
  static const json::Table t = json::Table::Of<R>("Entry",
                                                  {
                                                      {"user_id", &R::UserID, json::Required},
                                                      {"workspace_id", &R::WorkspaceID, json::Required},
                                                      {"profile_id", &R::ProfileID, json::Required},
                                                  },
                                                  {.policy = json::Policy::Plain});
  return t;
}

namespace {

// Adapts the profile status object to the RunningChecker interface and shares its ownership, so
// the status outlives the checker's use of it.
class statusRunningChecker final : public RunningChecker {
 public:
  explicit statusRunningChecker(std::shared_ptr<status::ProfileStatus> status) : status_(std::move(status)) {}
  bool IsRunning(const std::string& profileID) override { return status_->IsRunning(profileID); }

 private:
  std::shared_ptr<status::ProfileStatus> status_;
};

// The file's content; none when it does not exist.
Result<std::optional<std::string>> ReadIfExists(const std::string& path) {
  // The read comes first and lstat only explains a failure. Only ENOENT counts as missing; any
  // other cause keeps the read error. Since lstat does not follow links, a dangling symbolic link
  // is reported as an error, not as a missing file.
  auto text = fs::ReadFile(path);
  if (text) return std::optional<std::string>(std::move(*text));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>();
  return Fail(text.error());
}

// Replaces path through "<name>.tmp…" in its folder, mode 0600.
Error ReplaceFile(const std::string& path, std::string_view data) {
  return fs::WriteFileAtomic(path, data, {.mode = fs::kPrivateFileMode, .tempPattern = utils::BasePath(path) + ".tmp"});
}

// A missing file counts as success, because writing an empty list when nothing was queued also
// ends here.
Error RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return common::PathError("remove", path, errno);
  return {};
}

}  // namespace

std::shared_ptr<RunningChecker> NewStatusRunningChecker(std::shared_ptr<status::ProfileStatus> status) {
  return std::make_shared<statusRunningChecker>(std::move(status));
}

// running may be null, in which case no profile counts as active, and a null clock falls back to
// the system clock. storage and pm are used without a check and must be set.
Cleaner::Cleaner(std::shared_ptr<local::ProfileLocalStorage> storage, std::shared_ptr<PMLister> pm,
                 std::shared_ptr<RunningChecker> running, std::string pendingPath, std::string lastScanPath,
                 std::shared_ptr<Clock> clock)
    : storage_(std::move(storage)),
      pm_(std::move(pm)),
      running_(std::move(running)),
      pendingPath_(std::move(pendingPath)),
      lastScanPath_(std::move(lastScanPath)),
      clock_(clock ? std::move(clock) : SystemClock()) {}

// Returns no error when the data is gone and also when the deletion was merely queued. An error
// from a failed removal is returned even though the entry was queued for a retry, so an error does
// not mean that nothing more will happen.
Error Cleaner::DeleteOrDefer(std::string_view userID, std::string_view workspaceID, std::string_view profileID) {
  // An entry that names no folder could never be drained.
  for (std::string_view id : {userID, workspaceID, profileID}) {
    if (!utils::IsCanonicalUUID(id)) {
      return Errorf("%w: local data deletion refused, %q is no profile folder identifier", ErrBadRequest, id);
    }
  }
  if (isRunning(std::string(profileID))) {
    log::Log().Infof("local data deletion deferred while session is active, profileID=%s", profileID);
    return enqueue(userID, workspaceID, profileID);
  }
  Error err = remove(userID, workspaceID, profileID);
  if (!err) return {};
  log::Log().Errorf("local data deletion failed, queued for retry, profileID=%s: %v", profileID, err);
  // A failure to queue is only logged; the caller gets the removal error, which came first.
  if (Error qerr = enqueue(userID, workspaceID, profileID)) {
    log::Log().Errorf("failed to enqueue pending cleanup for %s: %v", profileID, qerr);
  }
  return err;
}

// Does not ask whether the profile is running, unlike drainAll, so it must be called only once the
// session has ended. Entries match by profile identifier alone: one queued under two workspaces is
// removed from both.
void Cleaner::DrainProfile(std::string_view profileID) {
  auto entries = readPending();
  if (!entries) {
    log::Log().Errorf("DrainProfile read pending: %v", entries.error());
    return;
  }
  // Walks a copy of the queue with mu_ released, since remove takes that lock again in dequeue. A
  // failed entry stays queued and the loop goes on.
  for (const Entry& e : *entries) {
    if (e.ProfileID != profileID) continue;
    if (Error err = remove(e.UserID, e.WorkspaceID, e.ProfileID)) {
      log::Log().Errorf("DrainProfile remove %s: %v", e.ProfileID, err);
      continue;
    }
    log::Log().Infof("DrainProfile: removed deferred local data, profileID=%s ws=%s", e.ProfileID, e.WorkspaceID);
  }
}

// The scan runs before the drain, so a removal that fails in the scan is queued and tried once
// more in the same call. Within the cooldown both are skipped, although the drain covers the
// entries of all users and workspaces.
void Cleaner::RetroactiveScan(std::string_view userID, std::string_view workspaceID) {
  if (!acquireScanSlot(workspaceID)) {
    log::Log().Debugf("retroactive scan: skipped, ran within last %v for ws=%s", kScanCooldown, workspaceID);
    return;
  }
  scan(Background(), userID, workspaceID);
  drainAll();
}

// Claims the slot as well as testing it: the time is recorded under the same lock and before the
// scan starts, so a second concurrent call for the workspace finds it taken. A scan that then
// fails has still used up its cooldown.
bool Cleaner::acquireScanSlot(std::string_view workspaceID) {
  std::lock_guard lock(mu_);
  std::optional<ScanTable> table;
  if (auto read = readLastScanLocked()) {
    table = std::move(*read);
  } else {
    log::Log().Warnf("retroactive scan: cooldown file unreadable, will scan: %v", read.error());
  }
  const Time now = clock_->Now().Local();
  if (table) {
    if (auto it = table->find(workspaceID); it != table->end()) {
      // A moment in the future counts as within the cooldown too.
      if (now.Sub(it->second) < kScanCooldown) return false;
    }
  } else {
    // Reached when the file is missing, empty, corrupt or unreadable. The write below then
    // replaces it with a table that holds this workspace alone, so other workspaces may scan again
    // too.
    table = ScanTable::Empty();
  }
  (*table)[std::string(workspaceID)] = now;
  // A failed write does not stop the scan; it only means that the next call is not held back by
  // this one.
  if (Error err = writeLastScanLocked(*table)) {
    log::Log().Warnf("retroactive scan: failed to persist cooldown for ws=%s: %v", workspaceID, err);
  }
  return true;
}

// Nothing is removed unless both the local folders and the PM listings could be read.
void Cleaner::scan(const Ctx& ctx, std::string_view userID, std::string_view workspaceID) {
  auto names = storage_->Profiles(userID, workspaceID);
  if (!names) {
    log::Log().Debugf("retroactive scan: no local profiles dir for user=%s ws=%s: %v", userID, workspaceID,
                      names.error());
    return;
  }
  if (names->empty()) {
    log::Log().Debugf("retroactive scan: no on-disk profiles for user=%s ws=%s, skipping", userID, workspaceID);
    return;
  }
  auto orphans = listOrphans(ctx, workspaceID, *names);
  if (!orphans) return;
  for (const std::string& id : *orphans) {
    // Skipped without queueing: the folder stays on disk, so a later scan can find it again.
    if (isRunning(id)) {
      log::Log().Infof("retroactive scan: skipping orphan candidate, session active, profileID=%s ws=%s", id,
                       workspaceID);
      continue;
    }
    if (Error err = remove(userID, workspaceID, id)) {
      log::Log().Errorf("retroactive scan: failed to remove orphan %s: %v", id, err);
      if (Error qerr = enqueue(userID, workspaceID, id)) {
        log::Log().Errorf("retroactive scan: failed to enqueue %s: %v", id, qerr);
      }
      continue;
    }
    log::Log().Infof("retroactive scan: removed orphan profile data, profileID=%s ws=%s", id, workspaceID);
  }
}

// Returns nullopt when a listing cannot be relied on, and an empty vector when no folder is an
// orphan. With no candidates left it asks for no listing.
std::optional<std::vector<std::string>> Cleaner::listOrphans(const Ctx& ctx, std::string_view workspaceID,
                                                             const std::vector<std::string>& local) {
  // Only profile folders are candidates: "branding" and stray names never.
  std::vector<std::string> candidates;
  for (const std::string& name : local) {
    if (utils::IsCanonicalUUID(name)) candidates.push_back(name);
  }
  // Each listing must be complete and, while folders exist, not empty; a
  // folder must be missing from both to count.
  for (int listing = 0; listing < 2 && !candidates.empty(); ++listing) {
    auto ids = pm_->ListWorkspaceProfileIDs(ctx, workspaceID);
    if (!ids) {
      log::Log().Errorf("retroactive scan: failed to list PM profiles for ws=%s, skipping: %v", workspaceID,
                        ids.error());
      return std::nullopt;
    }
    // An empty listing would turn every candidate into an orphan, so it ends the scan like a
    // failed one.
    if (ids->empty()) {
      log::Log().Warnf("retroactive scan: PM listed no profiles for ws=%s while %d folders exist, skipping",
                       workspaceID, local.size());
      return std::nullopt;
    }
    const std::set<std::string, std::less<>> listed(ids->begin(), ids->end());
    // Candidates only ever shrink. With folders A, B and C, a first listing of A and a second of B
    // leave only C.
    std::erase_if(candidates, [&](const std::string& id) { return listed.contains(id); });
  }
  return candidates;
}

// Works through the whole queue, whatever the user or workspace. Entries of running profiles and
// failed removals stay queued.
void Cleaner::drainAll() {
  auto entries = readPending();
  if (!entries) {
    log::Log().Errorf("drainAll read pending: %v", entries.error());
    return;
  }
  for (const Entry& e : *entries) {
    if (isRunning(e.ProfileID)) {
      log::Log().Infof("drainAll: skipping pending entry, session active, profileID=%s ws=%s", e.ProfileID,
                       e.WorkspaceID);
      continue;
    }
    if (Error err = remove(e.UserID, e.WorkspaceID, e.ProfileID)) {
      log::Log().Errorf("drainAll remove %s: %v", e.ProfileID, err);
      continue;
    }
    log::Log().Infof("drainAll: removed pending local data, profileID=%s ws=%s", e.ProfileID, e.WorkspaceID);
  }
}

// The folder goes first and the queue entry second. If the process stops in between, the entry
// remains and its retry finds no folder, which counts as success; the other order could lose a
// pending deletion.
Error Cleaner::remove(std::string_view userID, std::string_view workspaceID, std::string_view profileID) {
  if (Error err = storage_->Remove(userID, workspaceID, profileID)) {
    if (!Is(err, local::ErrProfileNotExists)) return err;
    log::Log().Debugf("local data folder already missing, treating as success, profileID=%s", profileID);
  }
  // Runs even for data that was never queued. A failure is only logged, since the data itself is
  // already gone.
  if (Error err = dequeue(userID, workspaceID, profileID)) {
    log::Log().Warnf("removed local data but failed to clear pending entry for %s: %v", profileID, err);
  }
  return {};
}

// Reading, checking and writing happen under one lock, so concurrent additions do not overwrite
// each other.
Error Cleaner::enqueue(std::string_view userID, std::string_view workspaceID, std::string_view profileID) {
  const Entry entry{std::string(userID), std::string(workspaceID), std::string(profileID)};
  std::lock_guard lock(mu_);
  auto entries = readLocked();
  // Stopping here keeps a file that could not be read from being replaced by a list with just the
  // new entry.
  if (!entries) return entries.error();
  if (std::find(entries->begin(), entries->end(), entry) != entries->end()) {
    log::Log().Debugf("cleanup enqueue: entry already pending, skipping duplicate, profileID=%s", profileID);
    return {};
  }
  entries->push_back(entry);
  return writeLocked(*entries);
}

Error Cleaner::dequeue(std::string_view userID, std::string_view workspaceID, std::string_view profileID) {
  const Entry entry{std::string(userID), std::string(workspaceID), std::string(profileID)};
  std::lock_guard lock(mu_);
  auto entries = readLocked();
  if (!entries) return entries.error();
  // Removes all equal entries. When the last one goes, writeLocked deletes the file.
  std::erase(*entries, entry);
  return writeLocked(*entries);
}

bool Cleaner::isRunning(const std::string& profileID) const { return running_ && running_->IsRunning(profileID); }

// Holds the lock only for the read, so the returned copy may be out of date by the time it is
// used.
Result<std::vector<Entry>> Cleaner::readPending() {
  std::lock_guard lock(mu_);
  return readLocked();
}

// A missing, empty or corrupt file reads as an empty list; only a failed read is an error. Corrupt
// content stays on disk until the next write replaces or removes it.
Result<std::vector<Entry>> Cleaner::readLocked() {
  auto text = ReadIfExists(pendingPath_);
  if (!text) return Fail(text.error());
  if (!*text || (*text)->empty()) return std::vector<Entry>();
  json::List<Entry> entries;
  if (Error err = json::Unmarshal(**text, entries)) {
    log::Log().Warnf("pending cleanup file corrupt, resetting: %v", err);
    return std::vector<Entry>();
  }
  return std::vector<Entry>(std::move(entries));
}

// An empty queue is stored as no file at all.
Error Cleaner::writeLocked(const std::vector<Entry>& entries) {
  if (entries.empty()) return RemoveFile(pendingPath_);
  auto text = json::Marshal(json::List<Entry>(entries));
  if (!text) return text.error();
  return ReplaceFile(pendingPath_, *text);
}

// Has three outcomes: a read error, no table, or a table. acquireScanSlot can refuse a scan only
// on the last.
Result<std::optional<Cleaner::ScanTable>> Cleaner::readLastScanLocked() {
  auto text = ReadIfExists(lastScanPath_);
  if (!text) return Fail(text.error());
  if (!*text || (*text)->empty()) return std::optional<ScanTable>();
  ScanTable table;
  if (Error err = json::Unmarshal(**text, table)) {
    log::Log().Warnf("cooldown file corrupt, resetting: %v", err);
    return std::optional<ScanTable>();
  }
  // null reads as no table, like a missing file.
  if (table.IsNil()) return std::optional<ScanTable>();
  return std::optional<ScanTable>(std::move(table));
}

Error Cleaner::writeLastScanLocked(const ScanTable& table) {
  auto text = json::Marshal(table);
  if (!text) return text.error();
  return ReplaceFile(lastScanPath_, *text);
}

// Places both state files in the data directory, which is looked up once, at construction.
std::shared_ptr<Cleaner> New(std::shared_ptr<local::ProfileLocalStorage> storage, std::shared_ptr<PMLister> pm,
                             std::shared_ptr<RunningChecker> running, std::shared_ptr<Clock> clock) {
  const std::string dataDir = common::GetDataDir();
  return newWithPaths(std::move(storage), std::move(pm), std::move(running), utils::JoinPath(dataDir, kPendingFileName),
                      utils::JoinPath(dataDir, kLastScanFileName), std::move(clock));
}

std::shared_ptr<Cleaner> newWithPaths(std::shared_ptr<local::ProfileLocalStorage> storage, std::shared_ptr<PMLister> pm,
                                      std::shared_ptr<RunningChecker> running, std::string pendingPath,
                                      std::string lastScanPath, std::shared_ptr<Clock> clock) {
  return std::make_shared<Cleaner>(std::move(storage), std::move(pm), std::move(running), std::move(pendingPath),
                                   std::move(lastScanPath), std::move(clock));
}

}  // namespace tessaro::launcher::cleanup
