/*
 * Copies a folder tree by walking it depth first through file descriptors that refuse to follow a
 * link at the last path component. CopyFilesAndDirectories makes the destination root, then hands
 * it to a TreeCopy, whose Walk calls itself for each name in a folder and copyFile for each
 * regular file. The root must exist before TreeCopy is built, because its constructor records the
 * root's identity to recognise it during the walk. Errors gain context on the way up, and whatever
 * was copied before a failure stays in place.
 */
#include "launcher/internal/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "launcher/internal/fs/dirs.h"

namespace tessaro::launcher {

namespace {

using common::Fd;

// Only the owner's execute bit passes over from the source: 0755 gives 0600 | 0100 = 0700, while
// 0644 or 0611 gives 0600.
mode_t copyMode(mode_t src) { return fs::kPrivateFileMode | (src & S_IXUSR); }

Error copyContents(int in, int out, const std::string& src, const std::string& dst) {
  std::vector<char> buf(128 * 1024);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::PathError("read", src, errno);
    }
    if (n == 0) return {};
    // write may take fewer bytes than asked, so the loop goes on from done until all n bytes of
    // this block are out.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return common::PathError("write", dst, errno);
      }
      done += w;
    }
  }
}

// Holds dst and exclude by reference, so both must outlive the object.
class TreeCopy {
 public:
  TreeCopy(const std::string& dst, const PathSet& exclude) : dst_(dst), exclude_(exclude) {
    struct stat st {};
    if (::stat(dst.c_str(), &st) == 0) {
      dstDev_ = st.st_dev;
      dstIno_ = st.st_ino;
    }
  }

  // One entry of the walk and, for a folder, everything below it.
  Error Walk(const std::string& path, const std::string& rel) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      return Errorf("error accessing path %s: %w", path, common::PathError("lstat", path, errno));
    }
    // Tested before the type, so a match on a folder ends the descent there and nothing below it
    // is read.
    if (exclude_.contains(rel)) return {};
    const std::string target = rel.empty() ? dst_ : dst_ + "/" + rel;
    if (S_ISDIR(st.st_mode)) {
      // A destination inside the source is not copied into itself.
      if (!rel.empty() && st.st_dev == dstDev_ && st.st_ino == dstIno_) return {};
      // The root has an empty rel and was already made by CopyFilesAndDirectories; only folders
      // below it are made here.
      if (!rel.empty()) {
        if (Error err = fs::MkdirNoFollow(target, fs::kPrivateDirMode)) {
          return Errorf("failed to create directory at %s: %w", target, err);
        }
      }
      auto names = fs::ReadDirNames(path);
      if (!names) return Errorf("error accessing path %s: %w", path, names.error());
      for (const std::string& name : *names) {
        if (Error err = Walk(path + "/" + name, rel.empty() ? name : rel + "/" + name)) return err;
      }
      return {};
    }
    if (S_ISREG(st.st_mode)) {
      if (Error err = copyFile(path, target)) return Errorf("failed to copy file %s to %s: %w", path, target, err);
    }
    return {};
  }

 private:
  const std::string& dst_;
  const PathSet& exclude_;
  dev_t dstDev_ = 0;
  ino_t dstIno_ = 0;
};

}  // namespace

Error copyFile(const std::string& src, const std::string& dst) {
  // O_NONBLOCK: opening a FIFO (or a file swapped for one since the walk
  // looked at it) must not wait for a writer. The type is checked on the
  // opened descriptor, then reads block again.
  Fd in(::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (in.Get() < 0) return Errorf("failed to open source file: %w", common::PathError("open", src, errno));
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0)
    return Errorf("failed to open source file: %w", common::PathError("stat", src, errno));
  if (!S_ISREG(st.st_mode)) {
    return Errorf("failed to open source file: %w", Errorf("open %s: not a regular file", src));
  }
  // Clears O_NONBLOCK alone and keeps the descriptor's other status flags.
  int flags = ::fcntl(in.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(in.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Errorf("failed to open source file: %w", common::PathError("fcntl", src, errno));
  }
  const mode_t mode = copyMode(st.st_mode);
  // Opened only after the source has passed its checks, so a refused source neither creates nor
  // truncates dst.
  Fd out(::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.Get() < 0) return Errorf("failed to create destination file: %w", common::PathError("open", dst, errno));
  if (Error err = copyContents(in.Get(), out.Get(), src, dst)) return Errorf("failed to copy file contents: %w", err);
  // The mode given to open counts only for a new file and is cut by the umask; without this call
  // an existing 0644 file would stay 0644.
  if (::fchmod(out.Get(), mode) != 0) {
    return Errorf("failed to set permissions for file: %w", common::PathError("chmod", dst, errno));
  }
  return {};
}

Error CopyFilesAndDirectories(const std::string& src, const std::string& dst, const PathSet& exclude) {
  if (Error err = fs::MkdirAll(dst, fs::kPrivateDirMode))
    return Errorf("failed to create destination directory: %w", err);
  TreeCopy copy(dst, exclude);
  if (Error err = copy.Walk(src, "")) return Errorf("failed to walk through source directory: %w", err);
  return {};
}

}  // namespace tessaro::launcher
