/*
 * Puts files in place through a temporary sibling and a rename, and makes folder chains.
 * CreateUniqueFile opens a fresh file under a random name; AtomicFile::Create builds on it, Write
 * appends, Chmod sets the mode, and Commit flushes, renames and syncs the folder. A non-empty
 * temp_ marks an AtomicFile as open and owning its temporary file. Discard, which the destructor
 * runs too, unlinks whatever temp_ still names.
 */
#include "utils/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/format.h"
#include "common/oserror.h"
#include "utils/path.h"
#include "utils/random.h"

namespace tessaro::utils {
namespace {

// Flushes a folder so that a rename in it survives a crash.
Error SyncDir(const std::string& dir) {
  common::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return common::PathError("open", dir, errno);
  // EINVAL is let through because some file systems cannot fsync a folder; that alone does not
  // fail a commit.
  if (::fsync(fd.Get()) != 0 && errno != EINVAL) return common::PathError("fsync", dir, errno);
  return {};
}

}  // namespace

Result<std::pair<common::Fd, std::string>> CreateUniqueFile(const std::string& dir, std::string_view prefix,
                                                            std::string_view suffix) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto hex = SecureRandomHex(16);
    if (!hex) return Fail(hex.error());
    std::string path = (dir.empty() ? std::string(".") : dir) + "/" + std::string(prefix) + *hex + std::string(suffix);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair<common::Fd, std::string>(common::Fd(fd), std::move(path));
    // Only a name clash is worth another try, with new random digits; any other error would come
    // back the same.
    if (errno != EEXIST) return Fail(common::PathError("open", path, errno));
  }
  return Fail(Errorf("open %s/%s*%s: no free name", dir, prefix, suffix));
}

Result<AtomicFile> AtomicFile::Create(std::string target) {
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  auto made = CreateUniqueFile(DirPath(target), "." + BasePath(target) + ".tmp-", "");
  if (!made) return Fail(made.error());
  return AtomicFile(std::move(made->first), std::move(target), std::move(made->second));
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : fd_(std::move(o.fd_)),
      target_(std::move(o.target_)),
      temp_(std::exchange(o.temp_, std::string())),
      written_(o.written_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& o) noexcept {
  if (this != &o) {
    Discard();
    fd_ = std::move(o.fd_);
    target_ = std::move(o.target_);
    temp_ = std::exchange(o.temp_, std::string());
    written_ = o.written_;
  }
  return *this;
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  fd_.Close();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Result<void> AtomicFile::Write(std::string_view data) {
  if (temp_.empty()) return Fail(Errorf("write %s: file already closed", target_));
  while (!data.empty()) {
    ssize_t n = ::write(fd_.Get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(common::PathError("write", temp_, errno));
    }
    // write may take fewer bytes than offered; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
    written_ += static_cast<uint64_t>(n);
  }
  return {};
}

Error AtomicFile::Chmod(mode_t mode) {
  if (temp_.empty()) return Errorf("chmod %s: file already closed", target_);
  if (::fchmod(fd_.Get(), mode) != 0) return common::PathError("chmod", temp_, errno);
  return {};
}

Error AtomicFile::Commit() {
  if (temp_.empty()) return Errorf("rename %s: file already closed", target_);
  Error err;
  // The flush comes before the rename, so that after a crash the target's name cannot point at
  // content that never reached the disk.
  if (::fsync(fd_.Get()) != 0) {
    err = common::PathError("fsync", temp_, errno);
  } else if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    err = Errorf("rename %s %s: %s", temp_, target_, common::ErrnoText(errno));
  }
  if (err) {
    // The error text is built before this call, since unlink may change errno.
    Discard();
    return err;
  }
  fd_.Close();
  // After the rename the temporary name is gone; clearing it leaves Discard nothing to unlink.
  temp_.clear();
  return SyncDir(DirPath(target_));
}

Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  auto f = AtomicFile::Create(path);
  if (!f) return f.error();
  if (auto w = f->Write(data); !w) return w.error();
  if (Error err = f->Chmod(mode)) return err;
  return f->Commit();
}

Error MakeDirs(const std::string& path, mode_t mode) {
  size_t pos = 0;
  // Each round makes one longer prefix: "/a/b" gives "" (skipped), "/a", then "/a/b", and pos 5
  // ends the loop.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    const std::string cur = path.substr(0, slash);
    pos = slash + 1;
    if (cur.empty() || cur == ".") continue;
    if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return common::PathError("mkdir", cur, errno);
  }
  // EEXIST above also covers a plain file, so the end result is checked to be a folder.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return common::PathError("mkdir", path, errno);
  if (!S_ISDIR(st.st_mode)) return common::PathError("mkdir", path, ENOTDIR);
  return {};
}

}  // namespace tessaro::utils
