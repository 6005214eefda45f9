// The program's single-instance lock: an advisory exclusive lock on
// "qvx_desktop_app.lock", asked for without waiting.
//
//   auto lock = AcquireAppLock(AppLockPath());
//   if (!lock) fatal(lock.error());
//   else if (!lock->Held()) ...another instance runs...
//
// The file is created 0600, opened without following a link, and stays on
// disk; the lock goes with the AppLock (or its Release).
#pragma once

#include <string>

#include "common/error.h"
#include "common/fd.h"
#include "common/json/config.h"

namespace tessaro::desktop {

inline constexpr std::string_view kAppLockFile = "qvx_desktop_app.lock";

// XDG_RUNTIME_DIR when set, else TMPDIR, else "/tmp"; and the file name.
std::string AppLockPath(const common::EnvLookup& env = {});

class AppLock {
 public:
  AppLock() = default;
  explicit AppLock(common::Fd fd) : fd_(std::move(fd)) {}
  // True when this process holds the lock.
  bool Held() const { return fd_.Valid(); }
  // Frees the lock now; freeing one not held is no error.
  Error Release();

 private:
  common::Fd fd_;
};

// An AppLock that is held, or one that is not when another process has the
// lock; an error when the file cannot be opened or locked otherwise.
Result<AppLock> AcquireAppLock(const std::string& path);

}  // namespace tessaro::desktop
