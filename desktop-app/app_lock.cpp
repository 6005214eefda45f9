/*
 * Picks the lock file's path from the environment, then takes or frees a non-blocking flock on it,
 * with AppLock keeping the open descriptor as its proof of holding.
 */
#include "desktop-app/app_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "common/oserror.h"

namespace tessaro::desktop {

std::string AppLockPath(const common::EnvLookup& env) {
  const common::EnvLookup lookup = env ? env : common::ProcessEnv();
  std::string dir;
  if (auto v = lookup("XDG_RUNTIME_DIR"); v && !v->empty()) {
    dir = *v;
  } else if (auto t = lookup("TMPDIR"); t && !t->empty()) {
    dir = *t;
  } else {
    dir = "/tmp";
  }
  // "/tmp/" and "/tmp" must give one path; a lone "/" is kept.
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/" + std::string(kAppLockFile);
}

Result<AppLock> AcquireAppLock(const std::string& path) {
  common::Fd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Fail(common::PathError("open", path, errno));
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    // Contention is an answer, not a failure: the caller gets an AppLock whose Held() is false.
    if (errno == EWOULDBLOCK) return AppLock();
    return Fail(common::PathError("flock", path, errno));
  }
  return AppLock(std::move(fd));
}

Error AppLock::Release() {
  if (!fd_) return {};
  Error err;
  if (::flock(fd_.Get(), LOCK_UN) != 0) err = NewError("flock: " + common::ErrnoText(errno));
  fd_.Close();
  return err;
}

}  // namespace tessaro::desktop
