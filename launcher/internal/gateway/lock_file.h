// "profiles.lock": one line "<workspace>,<folder>,<profile>\n" per cloud
// lock this machine holds, so that a run after a crash can release the
// locks the crashed run left behind (CleanupProfiles).
//
//   auto file = ProcessLockFile();                       // in the data folder
//   file->createLockFile(ws, folder, profile);           // after a lock
//   file->RemoveProfileFromLockFile(ws, folder, profile);  // after a release
//   CleanupProfiles(ctx, *gateway);                      // once per process
//
// Every append, line removal and deletion runs under the file's one mutex,
// which is never held during a network call; reads take no lock. The file
// is opened without following a link, created 0644 and rewritten through a
// temporary file in its folder that is renamed over it, so a crash never
// leaves it torn. Safe from any thread.
//
// Lines a run appends while its start-up cleanup goes on survive it, and
// the cleanup never releases a profile this process has locked since it
// started: LockProfile and the cleanup's check-and-release of one profile
// hold that profile's guard (HoldProfile), so they never cross.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"
#include "common/sync/keyed_mutex.h"

namespace tessaro::launcher::gateway {

class Gateway;

inline constexpr std::string_view kLockFileName = "profiles.lock";

class LockFile {
 public:
  // The file at path; nothing is touched yet.
  explicit LockFile(std::string path);
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  const std::string& Path() const { return path_; }

  // Appends the line of a lock taken, creating the file.
  Error createLockFile(std::string_view workspaceID, std::string_view folderID, std::string_view profileID);
  // Drops every line whose first three fields, trimmed, are the profile's
  // ids (fields after them are not read); "profile <line> not found in
  // file" (the file untouched) when there is none.
  Error RemoveProfileFromLockFile(std::string_view workspaceID, std::string_view folderID, std::string_view profileID);
  // Deletes the file; one already gone is no error.
  Error RemoveProfileLockFile();
  // Every line, a carriage return before its line feed dropped; a line of
  // 64 KiB or more fails the read. A failed close is only logged.
  Result<std::vector<std::string>> readLines() const;

  // Held by LockProfile around its request and by the cleanup around its
  // check and release of the profile; waits until ctx ends at most.
  Result<common::KeyedMutex::Guard> HoldProfile(const Ctx& ctx, std::string_view profileID);
  // The profile was locked by this process (LockProfile succeeded).
  void MarkLocked(std::string_view profileID);
  bool LockedThisRun(std::string_view profileID) const;
  // The cleanup's last step, under the mutex: the file is deleted when it
  // holds nothing but invalidLines (what the cleanup read and could not
  // use), else rewritten without them; lines appended since stay.
  Error FinishCleanup(const std::vector<std::string>& invalidLines);

 private:
  Error writeLines(const std::vector<std::string>& lines);
  Error removeLocked();

  const std::string path_;
  std::mutex mu_;  // the file's
  common::KeyedMutex profiles_;
  mutable std::mutex lockedMu_;
  std::set<std::string, std::less<>> locked_;
};

// kLockFileName in the data folder, made at the first call; the one every
// Gateway of the process uses unless a test gives its own.
std::shared_ptr<LockFile> ProcessLockFile();

// Releases, through gateway, every lock the file lists (once per process,
// after the first sign-in), skipping the profiles this process has locked
// since it started; when every release succeeded the file goes (lines
// appended meanwhile stay). Fails only when the file exists and cannot be
// read. file null: ProcessLockFile().
Error CleanupProfiles(const Ctx& ctx, Gateway& gateway, const std::shared_ptr<LockFile>& file = nullptr);

}  // namespace tessaro::launcher::gateway
