/*
 * Replaces files atomically and reads whole files into strings. A write goes to a randomly named
 * temporary file, is flushed and closed, is renamed over the target and ends with a flush of the
 * target's folder; the first error skips the remaining steps and removes the temporary file. Both
 * readers share one loop and differ in how they open the path and what file types they accept.
 */
#include "launcher/internal/fs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "launcher/internal/fs/crash_point.h"
#include "utils/random.h"

namespace tessaro::launcher::fs {
namespace {

std::string DirOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

std::string_view BaseOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// For path "/d/QCV" and default options the result is "/d/.QCV.<32 hex digits>.tmp". The last "*"
// is the one replaced, so a "*" in the target's own name stays as it is.
Result<std::string> TempName(const std::string& path, const AtomicWriteOptions& options) {
  auto random = utils::SecureRandomHex(16);
  if (!random) return Fail(random.error());
  std::string name = options.tempPattern.empty() ? "." + std::filesystem::path(path).filename().string() + ".*.tmp"
                                                 : options.tempPattern;
  if (size_t star = name.rfind('*'); star != std::string::npos) {
    name.replace(star, 1, *random);
  } else {
    name += *random;
  }
  return (options.tempDir.empty() ? DirOf(path) : options.tempDir) + "/" + name;
}

// A rename changes the folder, not the file, so the folder needs its own fsync before the new name
// can be relied on after a power cut.
Error SyncDir(const std::string& dir) {
  common::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return common::PathError("open", dir, errno);
  if (::fsync(fd.Get()) != 0) return common::PathError("fsync", dir, errno);
  return {};
}

}  // namespace

Error WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::PathError("write", path, errno);
    }
    // After a short write of 4 bytes out of 10, the next round starts at the fifth byte with 6
    // left. Empty data makes no write call.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error WriteFileAtomic(const std::string& path, std::string_view data, const AtomicWriteOptions& options) {
  auto temp = TempName(path, options);
  if (!temp) return temp.error();
  // With O_EXCL an existing name, even a dangling link, makes the open fail, and that error is
  // returned without a second try.
  common::Fd fd(::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode));
  if (!fd) return common::PathError("open", *temp, errno);

  Error err = WriteAll(fd.Get(), data, *temp);
  // The data must reach the disk before the rename; otherwise a crash could leave the target's
  // name on a file whose content was never stored.
  if (!err && ::fsync(fd.Get()) != 0) err = common::PathError("fsync", *temp, errno);
  if (!err) {
    // close reports delayed write errors of some file systems.
    if (::close(fd.Release()) != 0) err = common::PathError("close", *temp, errno);
  }
  if (!err) CrashPoint(BaseOf(path), ".before-rename");
  if (!err && ::rename(temp->c_str(), path.c_str()) != 0) err = common::PathError("rename", path, errno);
  if (err) {
    fd.Close();
    ::unlink(temp->c_str());
    return err;
  }
  // The temporary name is already gone at this point, so a failure here has nothing to unlink and
  // cannot bring the old content back.
  if (Error e = SyncDir(DirOf(path))) return Wrap(e, "written but not flushed");
  CrashPoint(BaseOf(path), ".after-rename");
  return {};
}

namespace {

Result<std::string> readAll(const common::Fd& fd, const std::string& path) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(common::PathError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  common::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(common::PathError("open", path, errno));
  return readAll(fd, path);
}

const Error ErrNotRegularFile = NewError("not a regular file");

Result<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return Fail(common::PathError("realpath", path, errno));
  return std::string(buf);
}

Result<std::string> ReadRegularFile(const std::string& path, LastLink links) {
  const int noFollow = links == LastLink::Refuse ? O_NOFOLLOW : 0;
  // O_NONBLOCK lets a FIFO without a writer open at once instead of waiting, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. O_NOFOLLOW concerns the last element only; links
  // in earlier folders are still followed.
  common::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | noFollow));
  if (!fd) return Fail(common::PathError("open", path, errno));
  struct stat st {};
  // The type is taken from the open descriptor, so it belongs to the very file that is read, even
  // if the path is replaced meanwhile.
  if (::fstat(fd.Get(), &st) != 0) return Fail(common::PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("read %s: %w", path, ErrNotRegularFile));
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Fail(common::PathError("fcntl", path, errno));
  }
  return readAll(fd, path);
}

}  // namespace tessaro::launcher::fs
