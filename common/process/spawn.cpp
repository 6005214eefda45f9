#include "common/process/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "common/fd.h"

namespace tessaro::common {
namespace {

// What the child reads between its clone and its exec: plain data only,
// prepared before the clone, since the child shares our memory and may
// neither allocate nor take a lock.
struct Plan {
  const char* const* candidates = nullptr;  // the files to exec, in order
  size_t candidateCount = 0;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const SpawnRequest::Redirect* redirects = nullptr;
  size_t redirectCount = 0;
  const char* dir = nullptr;  // null: ours
  int errorFd = -1;           // close-on-exec; the child writes its errno here
  unsigned closeUpTo = 0;     // where closing by hand stops when close_range is missing
  bool newProcessGroup = false;
  bool newSession = false;
  bool ignoreSigpipe = false;
  rlimit nofile{};
};

// The kernel's own sigaction; the C library's differs, and its wrapper is
// one that the sanitizers intercept.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};

// The child runs on a stack of its own in our memory while we wait: only
// system calls, no sanitizer instrumentation, nothing written but its stack.
#define TESSARO_CHILD_CODE __attribute__((no_sanitize("address", "undefined")))

[[noreturn]] TESSARO_CHILD_CODE void ChildFail(const Plan& p, int err) {
  (void)::syscall(SYS_write, p.errorFd, &err, sizeof err);
  (void)::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

TESSARO_CHILD_CODE bool ExecTriesNext(int err) {
  return err == EACCES || err == ENOENT || err == ENOTDIR || err == ESTALE || err == ENODEV || err == ETIMEDOUT ||
         err == ELOOP || err == ENAMETOOLONG;
}

// Closes from..to, one by one up to the soft limit where close_range is
// missing.
TESSARO_CHILD_CODE void CloseRange(const Plan& p, unsigned from, unsigned to) {
  if (from > to || ::syscall(SYS_close_range, from, to, 0) == 0) return;
  for (unsigned fd = from; fd <= to && fd < p.closeUpTo; ++fd) (void)::syscall(SYS_close, fd);
}

TESSARO_CHILD_CODE void ChildDescriptors(const Plan& p) {
  for (size_t i = 0; i < p.redirectCount; ++i) {
    const SpawnRequest::Redirect& r = p.redirects[i];
    int src = r.source;
    if (src < 0) {
      src = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/dev/null", r.nullFlags | O_CLOEXEC, 0));
      if (src < 0) ChildFail(p, errno);
    }
    if (src == r.target) {
      if (::syscall(SYS_fcntl, src, F_SETFD, 0) != 0) ChildFail(p, errno);
    } else {
      if (::syscall(SYS_dup3, src, r.target, 0) < 0) ChildFail(p, errno);
      if (r.source < 0) (void)::syscall(SYS_close, src);
    }
  }
  // Everything above 2 but the error pipe, which its exec closes.
  const auto errorFd = static_cast<unsigned>(p.errorFd);
  CloseRange(p, 3, errorFd - 1);
  CloseRange(p, errorFd + 1, ~0U);
}

TESSARO_CHILD_CODE int ChildMain(void* arg) {
  const Plan& p = *static_cast<const Plan*>(arg);
  // Default dispositions first: a handler of ours must never run here.
  for (int sig = 1; sig <= 64; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    KernelSigaction sa;
    sa.handler = p.ignoreSigpipe && sig == SIGPIPE ? SIG_IGN : SIG_DFL;
    sa.flags = 0;
    sa.restorer = nullptr;
    sa.mask = 0;
    (void)::syscall(SYS_rt_sigaction, sig, &sa, nullptr, sizeof sa.mask);
  }
  if (p.newSession) {
    if (::syscall(SYS_setsid) < 0) ChildFail(p, errno);
  } else if (p.newProcessGroup) {
    if (::syscall(SYS_setpgid, 0, 0) != 0) ChildFail(p, errno);
  }
  ChildDescriptors(p);
  if (p.dir && ::syscall(SYS_chdir, p.dir) != 0) ChildFail(p, errno);
  if (::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, &p.nofile, nullptr) != 0) ChildFail(p, errno);
  const uint64_t none = 0;
  (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);

  // As execvp: a file that is missing or not ours to run gives way to the
  // next; permission denied is told once none could run.
  int err = ENOENT;
  bool denied = false;
  for (size_t i = 0; i < p.candidateCount; ++i) {
    (void)::syscall(SYS_execve, p.candidates[i], p.argv, p.envp);
    err = errno;
    if (!ExecTriesNext(err)) ChildFail(p, err);
    denied = denied || err == EACCES;
  }
  ChildFail(p, denied ? EACCES : err);
}

// The files to try for path: itself, or each folder of our PATH with it.
std::vector<std::string> Candidates(const SpawnRequest& request) {
  if (!request.search || request.path.find('/') != std::string::npos) return {request.path};
  const char* env = std::getenv("PATH");
  const std::string_view path = env ? env : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (size_t start = 0;;) {
    const size_t end = std::min(path.find(':', start), path.size());
    const std::string_view folder = path.substr(start, end - start);
    out.push_back((folder.empty() ? std::string(".") : std::string(folder)) + "/" + request.path);
    if (end == path.size()) break;
    start = end + 1;
  }
  return out;
}

rlim_t ToRlim(size_t n) { return n == SIZE_MAX ? RLIM_INFINITY : static_cast<rlim_t>(n); }

// fd moved above the standard descriptors, close-on-exec.
Fd Above2(int fd) {
  if (fd < 0 || fd > 2) return Fd(fd);
  Fd moved(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  ::close(fd);
  return moved;
}

}  // namespace

DescriptorLimits ChildDescriptorLimits() {
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return {SIZE_MAX, SIZE_MAX};
  const size_t hard = now.rlim_max == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(now.rlim_max);
  return {std::min(GivenDescriptorLimit(), hard), hard};
}

std::expected<pid_t, int> Spawn(const SpawnRequest& request) {
  std::vector<std::string> candidates = Candidates(request);
  std::vector<const char*> candidatePtrs;
  for (const std::string& c : candidates) candidatePtrs.push_back(c.c_str());
  std::vector<std::string> argvStore = request.argv, envStore = request.envp;
  std::vector<char*> argv, envp;
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd errorRead = Above2(fds[0]), errorWrite = Above2(fds[1]);
  if (!errorRead || !errorWrite) return std::unexpected(EMFILE);

  const DescriptorLimits limits = request.descriptorLimit ? *request.descriptorLimit : ChildDescriptorLimits();
  rlimit ours{};
  (void)::getrlimit(RLIMIT_NOFILE, &ours);
  Plan plan;
  plan.candidates = candidatePtrs.data();
  plan.candidateCount = candidatePtrs.size();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.redirects = request.redirects.data();
  plan.redirectCount = request.redirects.size();
  plan.dir = request.dir.empty() ? nullptr : request.dir.c_str();
  plan.errorFd = errorWrite.Get();
  plan.closeUpTo = static_cast<unsigned>(std::min<rlim_t>(ours.rlim_cur, 1u << 20));
  plan.newProcessGroup = request.newProcessGroup;
  plan.newSession = request.newSession;
  plan.ignoreSigpipe = request.ignoreSigpipe;
  plan.nofile = {ToRlim(limits.soft), ToRlim(limits.hard)};

  // The child borrows our memory until its exec (CLONE_VM | CLONE_VFORK):
  // no copy of a large process, and we wait while it sets itself up. With
  // every signal blocked, no handler of ours runs on its stack before it
  // has put the dispositions back to their defaults.
  constexpr size_t kStack = 64 << 10;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return std::unexpected(errno);
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::clone(ChildMain, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int cloneErr = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::munmap(stack, kStack);
  errorWrite.Close();
  if (pid < 0) return std::unexpected(cloneErr);

  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(errorRead.Get(), &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(childErr);
  }
  return pid;
}

}  // namespace tessaro::common
