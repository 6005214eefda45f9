#include "desktop-app/tools/updater/updater.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include "common/datadir.h"
#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "common/process/process.h"
#include "desktop-app/internal/cfg/cfg.h"
#include "desktop-app/internal/log/log.h"
#include "desktop-app/tools/updater/spawn.h"
#include "utils/files.h"
#include "utils/path.h"

namespace tessaro::desktop::updater {
namespace {

using namespace std::chrono_literals;

// Shut-down stops every profile first, which can take long.
constexpr Duration kParentExitLimit = std::chrono::minutes(30);
constexpr auto kParentPoll = 50ms;

common::Logger& L() { return log::Log(); }

// The value after the last occurrence of name, when one follows it.
std::optional<std::string> ScanOption(const std::vector<std::string>& args, std::string_view name) {
  std::optional<std::string> out;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) out = args[i + 1];
  }
  return out;
}

int Usage() {
  L().Infof("This is an internal updater. Please do not run it manually.");
  L().Infof("Usage: updater --apply-update <newBinaryPath> --target <currentAppPath> [restartArgs...]");
  return 1;
}

std::string BackupPath(const std::string& target) { return target + ".bck"; }

// Waits until the process that started us has ended: we were handed to
// another parent, or the process is gone.
bool waitForParentExit(pid_t parent, Duration limit) {
  if (parent <= 1) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (::getppid() != parent) return true;
    if (::kill(parent, 0) != 0 && errno == ESRCH) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kParentPoll);
  }
}

// Copies the open file src into an exclusive new file dst (no link followed).
Error CopyInto(int src, const std::string& dst, mode_t mode) {
  common::Fd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.Get() < 0) return common::PathError("open", dst, errno);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(src, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return common::PathError("read", dst, errno);
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out.Get(), buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        const int e = errno;
        ::unlink(dst.c_str());
        return common::PathError("write", dst, e);
      }
      off += w;
    }
  }
  if (::fsync(out.Get()) != 0) {
    const int e = errno;
    ::unlink(dst.c_str());
    return common::PathError("fsync", dst, e);
  }
  return nullptr;
}

// The old executable as target.bck: a hard link, else a copy. A missing
// target needs none.
Error MakeBackup(const std::string& target) {
  const std::string backup = BackupPath(target);
  if (::link(target.c_str(), backup.c_str()) == 0) return nullptr;
  if (errno == ENOENT) return nullptr;
  common::Fd in(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) return errno == ENOENT ? nullptr : common::PathError("open", target, errno);
  return CopyInto(in.Get(), backup, 0755);
}

// The staged copy of newBinary beside target, 0755, flushed.
Result<utils::AtomicFile> Stage(const std::string& newBinary, const std::string& target) {
  common::Fd in(::open(newBinary.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) return std::unexpected(common::PathError("open", newBinary, errno));
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0) return std::unexpected(common::PathError("stat", newBinary, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(Errorf("%s is not a regular file", newBinary));
  auto staged = utils::AtomicFile::Create(target);
  if (!staged) return std::unexpected(staged.error());
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(common::PathError("read", newBinary, errno));
    if (n == 0) break;
    if (auto w = staged->Write(std::string_view(buf, static_cast<size_t>(n))); !w) {
      return std::unexpected(w.error());
    }
  }
  if (Error err = staged->Chmod(0755)) return std::unexpected(err);
  return std::move(*staged);
}

// Puts the backup back over target; true when target holds the old program.
bool RestoreBackup(const std::string& target) {
  const std::string backup = BackupPath(target);
  if (::access(backup.c_str(), F_OK) != 0) return true;  // no backup made: nothing was replaced
  if (::rename(backup.c_str(), target.c_str()) != 0) {
    L().Errorf("can't restore the old binary: %v", common::PathError("rename", backup, errno));
    return false;
  }
  return true;
}

void RemoveBackup(const std::string& target) {
  const std::string backup = BackupPath(target);
  if (::unlink(backup.c_str()) != 0 && errno != ENOENT) {
    L().Errorf("can't remove the backup binary: %v", common::PathError("remove", backup, errno));
  }
}

void RemoveNewBinary(const std::string& newBinary) {
  if (::unlink(newBinary.c_str()) != 0 && errno != ENOENT) {
    L().Errorf("can't remove the installed update: %v", common::PathError("remove", newBinary, errno));
  }
}

// After a failure: the old executable back in place and started again.
int RelaunchOld(const std::string& target, const std::vector<std::string>& restartArgs) {
  if (!RestoreBackup(target)) {
    // The old program still lies at the backup path.
    if (Error err = restartApp(BackupPath(target), restartArgs)) L().Errorf("failed to restart app: %v", err);
    return 1;
  }
  if (Error err = restartApp(target, restartArgs)) L().Errorf("failed to restart app: %v", err);
  return 1;
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// ---- The elevated road ----
//
// The elevated copy replaces the program, writes the done marker and then
// waits on its standard input for the user's copy to say whether the new
// program started: "ok" (or the end of input, or no word in time) removes
// the backup, "restore" puts the old program back from it. Only the
// elevated copy can change the target's folder.

constexpr std::string_view kVerdictOK = "ok\n";
constexpr std::string_view kVerdictRestore = "restore\n";
constexpr auto kVerdictLimit = std::chrono::seconds(60);

// How a child ended, as an error (none for status 0).
Error ExitErr(int status) {
  common::ExitStatus st;
  if (WIFEXITED(status)) st.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) st.signal = WTERMSIG(status);
  return st.Err();
}

// The elevated copy, running, and the write end of its standard input.
struct Elevated {
  pid_t pid = -1;
  common::Fd verdict;
  std::optional<int> status;  // once it has ended

  // Waits until the marker exists or the child has ended.
  void WaitForMarker(const std::string& marker) {
    for (;;) {
      if (::access(marker.c_str(), F_OK) == 0) return;
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        status = st;
        return;
      }
      std::this_thread::sleep_for(kParentPoll);
    }
  }
  // Hands over the verdict and waits for the child to end; its end as an error.
  Error Finish(std::string_view word) {
    if (verdict) {
      (void)!::write(verdict.Get(), word.data(), word.size());
      verdict.Close();
    }
    if (!status) {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      status = st;
    }
    return ExitErr(*status);
  }
};

Result<Elevated> startElevatedUpdater(const std::string& newBinary, const std::string& target,
                                      const std::string& configsDir, const std::string& logsDir) {
  const std::string self = ExecutablePath();
  if (self.empty()) return Fail(common::PathError("readlink", "/proc/self/exe", errno));
  const std::string marker = utils::JoinPath(logsDir, kDoneMarker);
  ::unlink(marker.c_str());  // only this run's marker counts
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(common::SyscallError("pipe", errno));
  common::Fd in(fds[0]);
  Elevated e{.pid = -1, .verdict = common::Fd(fds[1]), .status = std::nullopt};
  // A verdict written after the child has gone must not end us.
  ::signal(SIGPIPE, SIG_IGN);
  auto pid = SpawnWithInput("pkexec",
                            {self, "--replace-binary", newBinary, target, "--configs_dir", configsDir, "--logs_dir",
                             logsDir, "--done-marker", marker},
                            in.Get());
  if (!pid) return Fail(pid.error());
  e.pid = *pid;
  return e;
}

// The elevated copy's end: the user's copy's word from standard input, or
// none (the end of input, a read error, the time limit).
std::string ReadVerdict() {
  std::string word;
  const auto deadline = std::chrono::steady_clock::now() + kVerdictLimit;
  while (word.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{.fd = 0, .events = POLLIN, .revents = 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[64];
    const ssize_t got = ::read(0, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    word.append(buf, static_cast<size_t>(got));
  }
  return word;
}

// The done marker, written as a new file: an old entry is removed first and
// no link is followed.
Error WriteDoneMarker(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return common::PathError("remove", path, errno);
  common::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.Get() < 0) return common::PathError("open", path, errno);
  if (::write(fd.Get(), "ok", 2) != 2) return common::PathError("write", path, errno);
  return nullptr;
}

// The user's copy on the elevated road: the elevated copy replaces the
// program, this copy starts it and tells the elevated copy whether to keep
// it or to put the old one back.
int ApplyElevated(const std::string& newBinary, const std::string& target, const std::vector<std::string>& restartArgs,
                  const std::string& configsDir, const std::string& logsDir) {
  auto elevated = startElevatedUpdater(newBinary, target, configsDir, logsDir);
  if (!elevated) {
    L().Errorf("Elevated updater failed: %v", elevated.error());
    if (Error e = restartApp(target, restartArgs)) L().Errorf("failed to restart app: %v", e);
    return 1;
  }
  const std::string marker = utils::JoinPath(logsDir, kDoneMarker);
  elevated->WaitForMarker(marker);
  if (elevated->status) {
    // It ended before its marker: it failed, or could not write the marker.
    if (Error err = elevated->Finish(kVerdictOK)) {
      L().Errorf("Elevated updater failed: %v", err);
      if (Error e = restartApp(target, restartArgs)) L().Errorf("failed to restart app: %v", e);
      return 1;
    }
  }
  if (::unlink(marker.c_str()) != 0) {
    L().Warnf("the elevated updater left no done marker: %v", common::PathError("remove", marker, errno));
  }
  L().Infof("update done by elevated process, restarting app as user, UID: %d, EUID: %d", ::getuid(), ::geteuid());
  Error started = restartApp(target, restartArgs);
  Error ended = elevated->Finish(started ? kVerdictRestore : kVerdictOK);
  if (started) {
    L().Errorf("failed to restart app: %v", started);
    if (ended) {
      // The old program could not be put back; it still lies at the backup.
      L().Errorf("Elevated updater failed: %v", ended);
      if (Error e = restartApp(BackupPath(target), restartArgs)) L().Errorf("failed to restart app: %v", e);
      return 1;
    }
    if (Error e = restartApp(target, restartArgs)) L().Errorf("failed to restart app: %v", e);
    return 1;
  }
  if (ended) L().Warnf("the elevated updater ended with %v after the update", ended);
  RemoveNewBinary(newBinary);
  L().Infof("Update applied successfully with elevation.");
  return 0;
}

int ApplyUpdate(const std::vector<std::string>& args, pid_t parent, const std::string& configsDir,
                const std::string& logsDir) {
  const std::string& newBinary = args[2];
  const std::string& target = args[4];
  const std::vector<std::string> restartArgs(args.begin() + 5, args.end());

  L().Infof("waiting for the desktop program (pid %d) to exit", parent);
  if (!waitForParentExit(parent, kParentExitLimit)) {
    L().Errorf("the desktop program (pid %d) did not exit within %v, nothing was replaced", parent, kParentExitLimit);
    return 1;
  }

  const char* assume = std::getenv(kAssumeNoWriteEnv);
  const bool writable = !(assume && std::string_view(assume) == "1") && hasWritePermission(target);
  if (writable) {
    L().Infof("starting to replace binary without elevation, UID: %d, EUID: %d", ::getuid(), ::geteuid());
    if (Error err = performUpdate(newBinary, target)) {
      L().Errorf("Update failed: %v", err);
      return RelaunchOld(target, restartArgs);
    }
    L().Infof("replacing binary done without elevation.");
    if (Error err = restartApp(target, restartArgs)) {
      L().Errorf("failed to restart app: %v", err);
      return RelaunchOld(target, restartArgs);
    }
    RemoveBackup(target);
    RemoveNewBinary(newBinary);
    L().Infof("Update success! Relaunching...");
    return 0;
  }

  L().Infof("No permission, relaunching with elevation, UID: %d, EUID: %d", ::getuid(), ::geteuid());
  return ApplyElevated(newBinary, target, restartArgs, configsDir, logsDir);
}

int ReplaceBinary(const std::vector<std::string>& args) {
  if (args.size() < 4) return Usage();
  const auto marker = ScanOption(args, "--done-marker");
  const std::string& target = args[3];
  if (Error err = performUpdate(args[2], target)) {
    L().Errorf("Root update failed: %v", err);
    return 1;
  }
  // Without its marker the user's copy waits for our end, not for a word.
  bool told = false;
  if (marker) {
    if (Error err = WriteDoneMarker(*marker)) {
      L().Warnf("can't write the done marker: %v", err);
    } else {
      told = true;
    }
  }
  if (told && ReadVerdict() == kVerdictRestore) {
    if (!RestoreBackup(target)) return 1;
    L().Infof("the new binary did not start, the old binary is back in place");
    return 0;
  }
  RemoveBackup(target);
  return 0;
}

int RestartOnly(const std::vector<std::string>& args) {
  const auto target = ScanOption(args, "--target");
  if (!target) {
    L().Errorf("restart-app called without --target");
    return 1;
  }
  const std::vector<std::string> restartArgs =
      args.size() > 4 ? std::vector<std::string>(args.begin() + 4, args.end()) : std::vector<std::string>{};
  std::this_thread::sleep_for(3s);
  if (Error err = restartApp(*target, restartArgs)) {
    L().Errorf("failed to restart app after elevated update: %v", err);
    return 1;
  }
  L().Infof("app restarted after elevated update");
  return 0;
}

}  // namespace

bool hasWritePermission(const std::string& path) {
  auto probe = utils::CreateUniqueFile(utils::DirPath(path), "." + utils::BasePath(path) + ".probe-", "");
  if (!probe) return false;
  ::unlink(probe->second.c_str());
  return true;
}

Error performUpdate(const std::string& newBinary, const std::string& target) {
  L().Infof("performing update, newBinary: %s, oldBinary: %s", newBinary, target);
  // A backup left by an earlier run is not the program we replace now.
  ::unlink(BackupPath(target).c_str());
  auto staged = Stage(newBinary, target);
  if (!staged) {
    return Errorf("failed to stage new binary, newBinary: %s, target: %s, err: %w", newBinary, target, staged.error());
  }
  if (Error err = MakeBackup(target)) {
    return Errorf("failed to rename old binary, oldBinary: %s, backupPath: %s, err: %w", target, BackupPath(target),
                  err);
  }
  if (Error err = staged->Commit()) {
    RemoveBackup(target);
    return Errorf("failed to replace binary, newBinaryPath: %s, oldBinaryPath: %s (rollback done), err: %w", newBinary,
                  target, err);
  }
  return nullptr;
}

Error restartApp(const std::string& path, const std::vector<std::string>& args) {
  L().Infof("Restarting app: %s, UID: %d, EUID: %d, args: %v", path, ::getuid(), ::geteuid(), args);
  auto pid = SpawnDetached(path, args, utils::DirPath(path));
  if (!pid) return pid.error();
  return nullptr;
}

int Run(const std::vector<std::string>& args, pid_t parent) {
  std::string configsDir = common::GetConfigsDir();
  std::string logsDir = common::GetLogsDir();
  if (auto v = ScanOption(args, "--configs_dir")) configsDir = *v;
  if (auto v = ScanOption(args, "--logs_dir")) logsDir = *v;

  cfg::AppConfig config;
  cfg::GetStartupConfigWithoutFlag(configsDir, config);
  if (config.LogLevel.empty()) config.LogLevel = "info";
  const std::string mode = args.size() > 1 ? args[1] : "";
  // The elevated copy creates no file in the user's folders but its marker.
  if (mode == "--replace-binary") config.LogConsole = true;
  log::Init(logsDir, config);
  L().Infof("updater starting with args: %v", args);

  if (args.size() < 2) return Usage();
  if (mode == "--replace-binary") return ReplaceBinary(args);
  if (mode == "--restart-app") return RestartOnly(args);
  if (mode == "--migrate-install") {
    L().Errorf("migrate-install is not supported on this platform");
    return 1;
  }
  if (mode == "--migrate-rename") {
    L().Errorf("migrate-rename is only supported on macOS");
    return 1;
  }
  if (mode == "--apply-update" && args.size() >= 5 && args[3] == "--target") {
    return ApplyUpdate(args, parent, configsDir, logsDir);
  }
  return Usage();
}

}  // namespace tessaro::desktop::updater
