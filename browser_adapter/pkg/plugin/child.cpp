/*
 * Starts a process with posix_spawn and follows it to its end through a State used by both the
 * callers and one waiter thread. Spawn prepares the redirections and signal settings, then starts
 * the thread, which sleeps until the child ends, reaps it under mu and runs onExit. The reaped
 * flag links the parts: waiting, exit text and signals all consult it under that lock. The
 * destructor kills an unreaped child and joins the thread before State goes away.
 */
#include "browser_adapter/pkg/plugin/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "common/format.h"

namespace tessaro::adapter::plugin {

// mu guards the descriptors, reaped and status. pid and onExit are set before the waiter starts
// and stay unchanged, so the thread reads them without the lock.
struct Child::State {
  pid_t pid = -1;
  int outFd = -1, errFd = -1;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool reaped = false;
  int status = 0;
  std::thread waiter;
  std::function<void()> onExit;

  // Reaps the child once it has ended. Caller holds mu.
  void ReapLocked() {
    if (reaped) return;
    int st = 0;
    pid_t rc;
    do {
      rc = ::waitpid(pid, &st, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    // ECHILD means there is no child left to collect, so it counts as gone too; otherwise WaitFor
    // would sleep on for a process that can no longer be reaped.
    if (rc == pid || (rc < 0 && errno == ECHILD)) {
      reaped = true;
      status = st;
      cv.notify_all();
    }
  }
};

namespace {

// Resetting to -1 makes a second call harmless; the number could by then belong to another open
// file.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The pointers lead into v, which must stay alive and unchanged until the spawn call returns. Two
// strings give three entries, the last being the null that exec needs.
std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Child::Child(std::shared_ptr<State> st) : st_(std::move(st)) {}

Result<std::unique_ptr<Child>> Child::Spawn(const ChildSpec& spec) {
  const bool piped = spec.output == ChildSpec::Output::Pipe;
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (piped) {
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return Fail(Errorf("pipe: %s", std::strerror(errno)));
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
      // Saved first, because the close calls below may overwrite errno.
      int e = errno;
      ::close(outPipe[0]);
      ::close(outPipe[1]);
      return Fail(Errorf("pipe: %s", std::strerror(e)));
    }
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (piped) {
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  } else if (spec.output == ChildSpec::Output::Discard) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // File actions run in the order they were added, so the pipes are already copied to 1 and 2 when
  // everything from 3 up is closed.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec.dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals survive an exec. Resetting both lets the child respond to SIGTERM
  // whatever this process has set.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.newProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<std::string> argv = spec.argv;
  if (argv.empty()) argv.push_back(spec.path);
  std::vector<std::string> env = spec.env;
  auto cargv = CStrings(argv);
  auto cenv = CStrings(env);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, spec.path.c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent's write ends must go, or a reader would never see end of file after the child has
  // ended.
  CloseFd(outPipe[1]);
  CloseFd(errPipe[1]);
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) {
    CloseFd(outPipe[0]);
    CloseFd(errPipe[0]);
    return Fail(Errorf("fork/exec %s: %s", spec.path, std::strerror(rc)));
  }

  auto st = std::make_shared<State>();
  st->pid = pid;
  st->outFd = outPipe[0];
  st->errFd = errPipe[0];
  st->onExit = spec.onExit;
  // The waiter sleeps until the child ends without reaping it (WNOWAIT), then
  // reaps it under the lock that Signal takes: the pid stays ours until then.
  st->waiter = std::thread([raw = st.get()] {
    siginfo_t info{};
    int r;
    do {
      r = ::waitid(P_PID, static_cast<id_t>(raw->pid), &info, WEXITED | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    {
      std::lock_guard lock(raw->mu);
      raw->ReapLocked();
      if (!raw->reaped) {
        // Not reapable (cannot happen after waitid succeeded); mark it gone
        // so that nobody signals a pid we no longer track.
        raw->reaped = true;
        raw->cv.notify_all();
      }
    }
    // Called without the lock, so the callback may use methods that take it. It must not destroy
    // the Child, whose destructor joins this very thread. WaitFor can return before the callback
    // has finished.
    if (raw->onExit) raw->onExit();
  });
  return std::unique_ptr<Child>(new Child(std::move(st)));
}

Child::~Child() {
  if (!st_) return;
  {
    std::unique_lock lock(st_->mu);
    // Holding the lock keeps the waiter from reaping between the check and the kill.
    if (!st_->reaped) ::kill(st_->pid, SIGKILL);
  }
  if (st_->waiter.joinable()) st_->waiter.join();
  CloseFd(st_->outFd);
  CloseFd(st_->errFd);
}

int Child::Pid() const { return st_->pid; }

int Child::TakeStdout() {
  std::lock_guard lock(st_->mu);
  // Ownership passes to the caller, who must close the descriptor; the destructor then finds -1
  // and leaves it alone.
  return std::exchange(st_->outFd, -1);
}

int Child::TakeStderr() {
  std::lock_guard lock(st_->mu);
  return std::exchange(st_->errFd, -1);
}

bool Child::Exited() const {
  std::lock_guard lock(st_->mu);
  if (st_->reaped) return true;
  // The waiter may not have run yet: look without reaping.
  siginfo_t info{};
  info.si_pid = 0;
  // With WNOHANG, waitid also returns 0 when nothing has ended, leaving si_pid at 0, so both tests
  // are needed. Exited can thus be true while ExitText is still empty.
  if (::waitid(P_PID, static_cast<id_t>(st_->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
    return true;
  }
  return false;
}

bool Child::WaitFor(Duration limit) const {
  std::unique_lock lock(st_->mu);
  return st_->cv.wait_for(lock, limit, [&] { return st_->reaped; });
}

std::string Child::ExitText() const {
  std::lock_guard lock(st_->mu);
  if (!st_->reaped) return "";
  int s = st_->status;
  // On Linux a raw status of 256 reads as "exit status 1", and a raw status of 9 as "signal:
  // Killed".
  if (WIFEXITED(s)) return Sprintf("exit status %d", WEXITSTATUS(s));
  if (WIFSIGNALED(s)) return Sprintf("signal: %s", strsignal(WTERMSIG(s)));
  return "exited";
}

bool Child::Signal(int sig) {
  std::lock_guard lock(st_->mu);
  // A child that has ended but is not yet reaped still accepts signals, so true does not prove
  // that it was running.
  if (st_->reaped || st_->pid <= 0) return false;
  return ::kill(st_->pid, sig) == 0;
}

}  // namespace tessaro::adapter::plugin
