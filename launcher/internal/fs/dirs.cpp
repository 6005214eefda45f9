/*
 * Creates, lists and removes folders with plain POSIX calls and turns each failure into a path
 * error built from errno. MkdirAll accepts links to folders along its path, while the other
 * functions look at the last element itself and refuse a link there, or in RemoveAll unlink it.
 * RemoveAll takes its children from ReadDirNames and calls itself on each, stopping at the first
 * error.
 */
#include "launcher/internal/fs/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/oserror.h"

namespace tessaro::launcher::fs {

Error MkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return common::PathError("mkdir", path, ENOENT);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return common::PathError("mkdir", path, ENOTDIR);
  }
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // For "/a/b/" the trimmed end is 4, the slash found is at 2 and the recursion gets "/a". There
  // the slash is at 0, so the recursion stops before the root.
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (Error err = MkdirAll(path.substr(0, slash), mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    // Made meanwhile by someone else, or the path ends in "/" or "..".
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return common::PathError("mkdir", path, e);
  }
  return {};
}

Error MkdirNoFollow(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return {};
  int e = errno;
  if (e != EEXIST) return common::PathError("mkdir", path, e);
  struct stat st {};
  // lstat describes a link itself; stat would describe the folder behind it and let the link pass.
  if (::lstat(path.c_str(), &st) != 0) return common::PathError("lstat", path, errno);
  if (S_ISLNK(st.st_mode)) return common::PathError("mkdir", path, ELOOP);
  if (!S_ISDIR(st.st_mode)) return common::PathError("mkdir", path, ENOTDIR);
  return {};
}

Result<std::vector<std::string>> ReadDirNames(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(common::PathError("open", path, errno));
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int e = errno;
    ::close(fd);
    return Fail(common::PathError("fdopendir", path, e));
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, so only an errno cleared beforehand
    // tells the two apart.
    errno = 0;
    const dirent* ent = ::readdir(dir);
    if (!ent) break;
    std::string_view name = ent->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved first because closedir, which also closes fd, may change errno.
  int e = errno;
  ::closedir(dir);
  if (e != 0) return Fail(common::PathError("readdirent", path, e));
  std::sort(names.begin(), names.end());
  return names;
}

Error RemoveAll(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return common::PathError("lstat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    // A folder we cannot read is opened up first (our own files only).
    if ((st.st_mode & 0700) != 0700) ::chmod(path.c_str(), st.st_mode | 0700);
    // The names are collected and the folder is closed before the recursion, so a deep tree does
    // not hold one descriptor per level.
    auto names = ReadDirNames(path);
    if (!names) return names.error();
    for (const std::string& name : *names) {
      if (Error err = RemoveAll(path + "/" + name)) return err;
    }
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return common::PathError("rmdir", path, errno);
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return common::PathError("unlink", path, errno);
  return {};
}

}  // namespace tessaro::launcher::fs
