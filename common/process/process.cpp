#include "common/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "common/process/spawn.h"
#include "common/sync/thread_name.h"

extern char** environ;

namespace tessaro::common {

const Error ErrProcessDone = NewError("process already finished");
const Error ErrProcessReleased = NewError("process released");

namespace {

using Clock = std::chrono::steady_clock;

// Called through syscall(2): the C library's header for them lacks C++ linkage.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// The C library's signal descriptions start with a capital ("Terminated");
// Go's, which our texts follow, do not, except for abbreviations ("I/O
// possible", "CPU time limit exceeded").
std::string LowerFirst(std::string s) {
  if (s.size() >= 2 && s[0] >= 'A' && s[0] <= 'Z' && s[1] >= 'a' && s[1] <= 'z')
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string SignalText(int sig) {
  const char* d = sigdescr_np(sig);
  return d ? LowerFirst(d) : Sprintf("signal %d", sig);
}

using common::Fd;

// A pipe whose ends are close-on-exec and above the standard descriptors
// (so that a dup2 onto 0, 1 or 2 is never a no-op that keeps the flag).
struct Pipe {
  Fd read, write;
};

Result<Fd> Raise(int fd) {
  if (fd > 2) return Fd(fd);
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  if (moved < 0) return Fail(SyscallError("fcntl", err));
  return Fd(moved);
}

Result<Pipe> MakePipe(bool parentReads) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail(SyscallError("pipe2", errno));
  auto r = Raise(fds[0]);
  auto w = Raise(fds[1]);
  if (!r) return Fail(r.error());
  if (!w) return Fail(w.error());
  Pipe p{std::move(*r), std::move(*w)};
  // Only our end is non-blocking; the child's end stays as programs expect.
  int ours = parentReads ? p.read.Get() : p.write.Get();
  fcntl(ours, F_SETFL, fcntl(ours, F_GETFL) | O_NONBLOCK);
  return p;
}

bool ValidEnvName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Result<std::vector<std::string>> BuildEnv(const Command& cmd) {
  std::vector<std::string> out;
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  auto dropped = [&](std::string_view name) {
    if (std::find(cmd.unsetEnv.begin(), cmd.unsetEnv.end(), name) != cmd.unsetEnv.end()) return true;
    for (const auto& p : cmd.unsetEnvPrefixes) {
      if (!p.empty() && name.starts_with(p)) return true;
    }
    for (const auto& [k, v] : cmd.env) {
      if (k == name) return true;
    }
    return false;
  };
  for (const auto& [k, v] : cmd.env) {
    if (!ValidEnvName(k)) return Fail(Errorf("invalid environment variable name %q", k));
    if (v.find('\0') != std::string::npos) return Fail(Errorf("environment variable %s holds a NUL byte", k));
  }
  if (cmd.inheritEnv && environ) {
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      std::string_view name = nameOf(entry);
      if (dropped(name)) continue;
      // Keep the first of a doubled name only, as getenv sees it.
      if (std::any_of(out.begin(), out.end(), [&](const std::string& o) { return nameOf(o) == name; })) continue;
      out.emplace_back(entry);
    }
  }
  for (const auto& [k, v] : cmd.env) {
    std::string entry = k + "=" + v;
    auto same = std::find_if(out.begin(), out.end(), [&](const std::string& o) { return nameOf(o) == k; });
    if (same != out.end()) {
      *same = std::move(entry);  // a later override of the same name wins
    } else {
      out.push_back(std::move(entry));
    }
  }
  return out;
}

// The last bytes of a stream, up to a limit.
struct Capture {
  std::string buf;
  size_t limit = 0;
  uint64_t total = 0;

  void Append(std::string_view data) {
    total += data.size();
    if (limit == 0) return;
    buf.append(data);
    // Trim now and then rather than on every chunk.
    if (buf.size() > 2 * limit) buf.erase(0, buf.size() - limit);
  }
  std::string Kept() const { return buf.size() > limit ? buf.substr(buf.size() - limit) : buf; }
  uint64_t Dropped() const { return total - std::min<uint64_t>(buf.size(), limit); }
};

// Cuts a stream into lines.
struct Lines {
  std::string pending;

  template <class Emit>
  void Feed(std::string_view data, size_t maxLine, Emit&& emit) {
    while (!data.empty()) {
      size_t nl = data.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(data);
        while (pending.size() >= maxLine && maxLine > 0) {
          emit(std::string_view(pending).substr(0, maxLine));
          pending.erase(0, maxLine);
        }
        return;
      }
      if (pending.empty()) {
        emit(data.substr(0, nl));
      } else {
        pending.append(data.substr(0, nl));
        emit(std::string_view(pending));
        pending.clear();
      }
      data.remove_prefix(nl + 1);
    }
  }
  template <class Emit>
  void Flush(Emit&& emit) {
    if (!pending.empty()) emit(std::string_view(pending));
    pending.clear();
  }
};

ExitStatus FromSiginfo(const siginfo_t& si) {
  ExitStatus st;
  switch (si.si_code) {
    case CLD_EXITED:
      st.code = si.si_status;
      break;
    case CLD_KILLED:
      st.signal = si.si_status;
      break;
    case CLD_DUMPED:
      st.signal = si.si_status;
      st.coreDumped = true;
      break;
    default:
      st.signal = si.si_status;
      break;
  }
  return st;
}

}  // namespace

std::string ExitStatus::String() const {
  std::string s = signal ? "signal: " + SignalText(signal) : Sprintf("exit status %d", code);
  if (coreDumped) s += " (core dumped)";
  return s;
}

Error ExitStatus::Err() const {
  if (Success()) return {};
  return MakeError<ExitError>(*this);
}

struct Process::State {
  Command cmd;  // the settings the reader needs (callbacks, limits)
  pid_t pid = 0;
  Fd pidfd;  // invalid when the kernel has none; then exits are polled
  Fd stdinW, outR, errR;
  std::string stdinData;
  size_t stdinOff = 0;

  mutable std::mutex mu;
  std::condition_variable cv;
  bool exited = false;  // seen to end (still unreaped: the pid cannot be reused)
  bool ioDone = false;  // reader finished
  bool reaped = false;
  bool canceled = false;  // ended by our cancellation
  bool ending = false;    // EndChild is ending it
  bool released = false;  // given up by Release: never signalled or reaped by us
  Fd wake;                // an eventfd that wakes the reader for Release
  ExitStatus status;
  Capture out, err;
  std::thread reader;
  std::once_flag joinOnce;

  // Sends a signal to the child or its group. Called under mu.
  Error SendLocked(int sig, bool group) {
    if (released) return ErrProcessReleased;
    if (pid <= 0) return ErrProcessDone;  // never pid 0 or -1
    if (group) {
      if (!cmd.newProcessGroup) return NewError("process has no process group of its own");
      if (reaped) return ErrProcessDone;
      if (::kill(-pid, sig) != 0) return SyscallError("kill", errno);
      return {};
    }
    if (exited || reaped) return ErrProcessDone;
    int rc = pidfd.Valid() ? PidfdSendSignal(pidfd.Get(), sig) : ::kill(pid, sig);
    if (rc != 0) {
      if (errno == ESRCH) return ErrProcessDone;
      return SyscallError(pidfd.Valid() ? "pidfd_send_signal" : "kill", errno);
    }
    return {};
  }

  // waitid(2) on our child, through its pidfd when there is one.
  int WaitId(siginfo_t* si, int flags) const {
    return pidfd.Valid() ? waitid(P_PIDFD, static_cast<id_t>(pidfd.Get()), si, WEXITED | flags)
                         : waitid(P_PID, static_cast<id_t>(pid), si, WEXITED | flags);
  }

  // Sees whether the child has ended, leaving it unreaped. Called under mu.
  void CheckExitLocked() {
    if (exited) return;
    siginfo_t si{};
    int rc = WaitId(&si, WNOHANG | WNOWAIT);
    if (rc != 0) {
      if (errno == EINTR) return;
      // Someone else reaped it (or it cannot be waited for): it is gone.
      exited = true;
      reaped = true;
      status = ExitStatus{};
      cv.notify_all();
      return;
    }
    if (si.si_pid == 0) return;  // still running
    exited = true;
    status = FromSiginfo(si);
    cv.notify_all();
  }

  void ReapLocked() {
    if (reaped || !exited) return;
    if (released) return;
    // The unreaped child keeps its id from being reused, so the group
    // signalled here is still the child's own.
    if (cmd.newProcessGroup && cmd.killGroupOnExit && pid > 0) (void)::kill(-pid, SIGKILL);
    siginfo_t si{};
    for (;;) {
      int rc = WaitId(&si, 0);
      if (rc == 0 || errno != EINTR) break;
    }
    reaped = true;
  }

  void Deliver(OutputStream which, std::string_view data, Lines& lines) {
    {
      std::lock_guard lock(mu);
      (which == OutputStream::kStderr ? err : out).Append(data);
    }
    if (cmd.onChunk) cmd.onChunk(which, data);
    if (cmd.onLine) lines.Feed(data, cmd.maxLine, [&](std::string_view l) { cmd.onLine(which, l); });
  }

  void Read() {
    SetThreadName(Sprintf("proc-%d", pid));
    // A write to a pipe the child closed gives EPIPE, not a signal that would end us.
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);

    Lines outLines, errLines;
    std::vector<char> buf(64 * 1024);
    std::optional<Clock::time_point> giveUpAt;  // set once the child has ended
    bool gaveUp = false;
    for (;;) {
      bool ended;
      {
        std::lock_guard lock(mu);
        gaveUp = released;
        if (gaveUp) break;
        CheckExitLocked();
        ended = exited;
      }
      if (ended) {
        stdinW.Close();
        if (!giveUpAt) giveUpAt = Clock::now() + cmd.outputGrace;
        if (!outR.Valid() && !errR.Valid()) break;
        if (Clock::now() >= *giveUpAt) break;
      }

      pollfd pfds[5];
      int n = 0;
      int iIn = -1, iOut = -1, iErr = -1;
      if (stdinW.Valid()) {
        iIn = n;
        pfds[n++] = {stdinW.Get(), POLLOUT, 0};
      }
      if (outR.Valid()) {
        iOut = n;
        pfds[n++] = {outR.Get(), POLLIN, 0};
      }
      if (errR.Valid()) {
        iErr = n;
        pfds[n++] = {errR.Get(), POLLIN, 0};
      }
      // The pidfd turns readable when the child ends; the exit is then
      // picked up at the top of the loop, as a Release is.
      if (pidfd.Valid() && !ended) pfds[n++] = {pidfd.Get(), POLLIN, 0};
      if (wake.Valid()) pfds[n++] = {wake.Get(), POLLIN, 0};
      int timeout = -1;
      if (ended) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*giveUpAt - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<int64_t>(left + 1, 0, 60'000));
      } else if (!pidfd.Valid()) {
        timeout = 20;  // no pidfd: look for the exit now and then
      }
      int rc = ::poll(pfds, static_cast<nfds_t>(n), timeout);
      if (rc < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (iIn >= 0 && pfds[iIn].revents) WriteStdin();
      if (iOut >= 0 && pfds[iOut].revents) Drain(outR, OutputStream::kStdout, outLines, buf);
      if (iErr >= 0 && pfds[iErr].revents) Drain(errR, OutputStream::kStderr, errLines, buf);
    }
    outR.Close();
    errR.Close();
    stdinW.Close();
    if (!gaveUp) AwaitExit();
    if (cmd.onLine) {
      outLines.Flush([&](std::string_view l) { cmd.onLine(OutputStream::kStdout, l); });
      errLines.Flush([&](std::string_view l) { cmd.onLine(OutputStream::kStderr, l); });
    }
    std::lock_guard lock(mu);
    ioDone = true;
    cv.notify_all();
  }

  void WriteStdin() {
    while (stdinOff < stdinData.size()) {
      ssize_t w = ::write(stdinW.Get(), stdinData.data() + stdinOff, stdinData.size() - stdinOff);
      if (w > 0) {
        stdinOff += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno == EAGAIN) return;
      if (w < 0 && errno == EPIPE) {
        // Take the pending SIGPIPE so it stays ours.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        timespec zero{0, 0};
        sigtimedwait(&set, nullptr, &zero);
      }
      break;
    }
    stdinW.Close();
    std::string().swap(stdinData);
  }

  void Drain(Fd& fd, OutputStream which, Lines& lines, std::vector<char>& buf) {
    for (;;) {
      ssize_t r = ::read(fd.Get(), buf.data(), buf.size());
      if (r > 0) {
        Deliver(which, std::string_view(buf.data(), static_cast<size_t>(r)), lines);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno == EAGAIN) return;
      fd.Close();  // end of output, or an error
      return;
    }
  }

  void JoinReader() {
    std::call_once(joinOnce, [&] {
      if (reader.joinable()) reader.join();
    });
  }

  // cancelSignal, then SIGKILL after killGrace; returns once the child has
  // ended (and, with a group, once its output is closed or the grace passed).
  void EndChild(bool cancel) {
    std::unique_lock lock(mu);
    const bool group = cmd.newProcessGroup;
    auto gone = [&] { return exited && (!group || ioDone); };
    if (gone() || released) return;
    ending = true;
    if (cancel) canceled = true;
    (void)SendLocked(cmd.cancelSignal, group);
    if (cv.wait_for(lock, cmd.killGrace, gone)) return;
    KillLocked();
    cv.wait(lock, [&] { return exited; });
  }

  // SIGKILL to the child and, when it has one, to its group. Called under mu.
  void KillLocked() {
    (void)SendLocked(SIGKILL, false);
    if (cmd.newProcessGroup) (void)SendLocked(SIGKILL, true);
  }

  // Waits for the end of the child when the reader stopped before seeing it.
  void AwaitExit() {
    std::unique_lock lock(mu);
    while (!exited) {
      lock.unlock();
      siginfo_t si{};
      int rc = WaitId(&si, WNOWAIT);
      lock.lock();
      if (rc != 0 && errno == EINTR) continue;
      CheckExitLocked();
      if (rc != 0 && !exited) {
        exited = true;  // cannot be waited for: count it as gone
        cv.notify_all();
      }
    }
  }
};

Result<std::shared_ptr<Process>> Process::Start(const Command& cmd) {
  if (cmd.path.empty()) return Fail(NewError("fork/exec: no executable given"));
  auto nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (nul(cmd.path) || nul(cmd.argv0) || nul(cmd.dir) || std::any_of(cmd.args.begin(), cmd.args.end(), nul)) {
    return Fail(Errorf("fork/exec %s: argument holds a NUL byte", cmd.path));
  }
  auto env = BuildEnv(cmd);
  if (!env) return Fail(env.error());

  auto st = std::make_shared<State>();
  st->cmd = cmd;
  st->cmd.stdinData.clear();  // kept once, in stdinData
  st->out.limit = cmd.captureLimit;
  st->err.limit = cmd.captureLimit;

  SpawnRequest request{.path = cmd.path, .search = cmd.path.find('/') == std::string::npos, .envp = std::move(*env)};
  request.argv.push_back(cmd.argv0.empty() ? cmd.path : cmd.argv0);
  request.argv.insert(request.argv.end(), cmd.args.begin(), cmd.args.end());
  request.dir = cmd.dir;
  request.newProcessGroup = cmd.newProcessGroup;
  request.ignoreSigpipe = cmd.ignoreSigpipe;
  request.descriptorLimit = cmd.descriptorLimit;

  // Ends of the pipes that go to the child, closed here once it has them.
  std::vector<Fd> childEnds;
  if (!cmd.stdinData.empty()) {
    auto p = MakePipe(/*parentReads=*/false);
    if (!p) return Fail(p.error());
    request.redirects.push_back({0, p->read.Get()});
    st->stdinW = std::move(p->write);
    st->stdinData = cmd.stdinData;
    childEnds.push_back(std::move(p->read));
  } else {
    request.redirects.push_back({0, -1, O_RDONLY});
  }
  switch (cmd.output) {
    case OutputMode::kCombined: {
      auto p = MakePipe(/*parentReads=*/true);
      if (!p) return Fail(p.error());
      request.redirects.push_back({1, p->write.Get()});
      request.redirects.push_back({2, p->write.Get()});
      st->outR = std::move(p->read);
      childEnds.push_back(std::move(p->write));
      break;
    }
    case OutputMode::kSeparate: {
      auto po = MakePipe(true);
      if (!po) return Fail(po.error());
      auto pe = MakePipe(true);
      if (!pe) return Fail(pe.error());
      request.redirects.push_back({1, po->write.Get()});
      request.redirects.push_back({2, pe->write.Get()});
      st->outR = std::move(po->read);
      st->errR = std::move(pe->read);
      childEnds.push_back(std::move(po->write));
      childEnds.push_back(std::move(pe->write));
      break;
    }
    case OutputMode::kDiscard:
      request.redirects.push_back({1, -1, O_WRONLY});
      request.redirects.push_back({2, -1, O_WRONLY});
      break;
    case OutputMode::kInherit:
      break;
  }

  // Created before the child, so that no later failure leaves it running.
  st->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!st->wake) return Fail(SyscallError("eventfd", errno));

  // Nothing else of ours reaches the child; it starts with no blocked
  // signals, default dispositions (SIGPIPE ignored when asked) and the
  // descriptor limit it is due, whatever this process set for itself.
  const std::expected<pid_t, int> spawned = Spawn(request);
  childEnds.clear();
  if (!spawned) return Fail(SyscallError("fork/exec " + cmd.path, spawned.error()));
  const pid_t pid = *spawned;
  st->pid = pid;
  // The child is ours and unreaped, so its pid cannot have been reused yet.
  int pfd = PidfdOpen(pid);
  if (pfd >= 0) st->pidfd = Fd(pfd);

  try {
    st->reader = std::thread([s = st.get()] { s->Read(); });
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(st->mu);
      st->KillLocked();
    }
    st->AwaitExit();
    std::lock_guard lock(st->mu);
    st->ReapLocked();
    return Fail(Errorf("start reader for %s: %s", cmd.path, e.what()));
  }
  return std::shared_ptr<Process>(new Process(std::move(st)));
}

Process::~Process() {
  bool running;
  {
    std::lock_guard lock(st_->mu);
    running = !st_->exited && !st_->released;
  }
  if (running) {
    std::unique_lock lock(st_->mu);
    st_->canceled = true;
    st_->KillLocked();
    st_->cv.wait(lock, [&] { return st_->exited; });
  }
  st_->JoinReader();
  std::lock_guard lock(st_->mu);
  st_->ReapLocked();
}

int Process::Pid() const { return st_->pid; }

Result<ExitStatus> Process::Wait(const Ctx& ctx) {
  {
    auto reg = ctx.OnCancel([st = st_] {
      std::lock_guard l(st->mu);
      st->cv.notify_all();
    });
    std::unique_lock lock(st_->mu);
    st_->cv.wait(lock, [&] { return st_->ioDone || st_->released || ctx.Done(); });
  }
  bool ioDone;
  {
    std::lock_guard lock(st_->mu);
    if (st_->released) return Fail(ErrProcessReleased);
    ioDone = st_->ioDone;
  }
  if (!ioDone) st_->EndChild(/*cancel=*/true);
  st_->JoinReader();
  std::lock_guard lock(st_->mu);
  st_->ReapLocked();
  if (st_->canceled) {
    Error why = ctx.Err() ? ctx.Err() : Canceled;
    return Fail(Errorf("%s: %w", st_->status.String(), why));
  }
  return st_->status;
}

bool Process::Exited() const {
  std::lock_guard lock(st_->mu);
  // Look now rather than wait for the reader to notice.
  st_->CheckExitLocked();
  return st_->exited;
}

std::optional<ExitStatus> Process::Status() const {
  std::lock_guard lock(st_->mu);
  if (!st_->exited) return std::nullopt;
  return st_->status;
}

Error Process::Signal(int sig) {
  std::lock_guard lock(st_->mu);
  return st_->SendLocked(sig, false);
}

Error Process::SignalGroup(int sig) {
  std::lock_guard lock(st_->mu);
  return st_->SendLocked(sig, true);
}

void Process::Terminate() { st_->EndChild(/*cancel=*/false); }

bool Process::Release() {
  {
    std::lock_guard lock(st_->mu);
    st_->CheckExitLocked();
    if (st_->exited || st_->ending || st_->released) return st_->released;
    st_->released = true;
    st_->cv.notify_all();
  }
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(st_->wake.Get(), &one, sizeof one);
  st_->JoinReader();
  return true;
}

std::string Process::Output() const {
  std::lock_guard lock(st_->mu);
  return st_->out.Kept();
}

std::string Process::Stderr() const {
  std::lock_guard lock(st_->mu);
  return st_->err.Kept();
}

uint64_t Process::OutputDropped() const {
  std::lock_guard lock(st_->mu);
  return st_->out.Dropped() + st_->err.Dropped();
}

Result<RunResult> RunProcess(const Ctx& ctx, const Command& cmd) {
  if (Error err = ctx.Err()) return Fail(err);
  auto proc = Process::Start(cmd);
  if (!proc) return Fail(proc.error());
  auto st = (*proc)->Wait(ctx);
  if (!st) return Fail(st.error());
  return RunResult{*st, (*proc)->Output(), (*proc)->Stderr()};
}

}  // namespace tessaro::common
