/*
 * Builds the data folder's path and those of its subfolders, passing each through a creation step
 * before returning it. A subfolder getter asks for the data folder first, so the parent is handled
 * before the child. The step is replaceable and shared by the whole process, so a mutex guards it.
 * A failed mkdir or a missing HOME ends the process, so callers get no status to check.
 */
#include "common/datadir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "common/format.h"
#include "common/oserror.h"

namespace tessaro::common {
namespace {

constexpr mode_t kDataDirMode = 0700;
constexpr mode_t kSubDirMode = 0755;

std::mutex createMu;
CreateDirFn& CreateDirStep() {
  static CreateDirFn fn = doCreateDir;
  return fn;
}

void CreateDir(const std::string& path, mode_t mode) {
  // The step is copied under the lock and run outside it, so a step that itself calls a getter or
  // SetCreateDir does not deadlock.
  CreateDirFn fn;
  {
    std::lock_guard lock(createMu);
    fn = CreateDirStep();
  }
  fn(path, mode);
}

// One line with the local date and time on standard error, then exit 1.
[[noreturn]] void Die(const std::string& msg) {
  time_t now = ::time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  std::string line = Sprintf("%04d/%02d/%02d %02d:%02d:%02d %s\n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                             tm.tm_hour, tm.tm_min, tm.tm_sec, msg);
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::_Exit(1);
}

std::string Sub(std::string_view name) {
  std::string path = GetDataDir() + "/" + std::string(name);
  CreateDir(path, kSubDirMode);
  return path;
}

}  // namespace

CreateDirFn SetCreateDir(CreateDirFn fn) {
  std::lock_guard lock(createMu);
  CreateDirFn old = std::move(CreateDirStep());
  // An empty fn puts the default back, so the stored step is not left empty.
  CreateDirStep() = fn ? std::move(fn) : CreateDirFn(doCreateDir);
  return old;
}

void doCreateDir(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return;
  // EEXIST means the folder appeared after the stat, which is as good as making it here.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    Die(Sprintf("can't create data dir %s", PathError("mkdir", path, errno).Text()));
  }
}

std::string GetDataDir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) Die("can't find user home dir $HOME is not defined");
  std::string path(home);
  if (path.back() != '/') path += '/';
  path += BasePath;
  CreateDir(path, kDataDirMode);
  return path;
}

std::string GetLogsDir() { return Sub("logs"); }
std::string GetDepsDir() { return Sub("deps"); }
std::string GetConfigsDir() { return Sub("configs"); }

}  // namespace tessaro::common
