#include "testing/fake_adapter/chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "common/ctx.h"
#include "common/format.h"
#include "common/oserror.h"
#include "common/process/process.h"
#include "testing/processes.h"
#include "testing/temp_dir.h"

namespace tessaro::testing {

namespace fs = std::filesystem;

namespace {

int PidfdOpen(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSignal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

// The DevTools port once the browser has written it whole.
int ReadPortFile(const std::string& dir) {
  std::string s = ReadFile(dir + "/DevToolsActivePort");
  size_t nl = s.find('\n');
  if (nl == std::string::npos || nl == 0) return 0;
  int port = 0;
  for (size_t i = 0; i < nl; ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    port = port * 10 + (s[i] - '0');
    if (port > 65535) return 0;
  }
  return port;
}

// Signals every process that mentions one of the texts and waits up to
// limit for them to end; answers the ones still there.
std::vector<int> EndMentioning(const std::vector<std::string>& texts, int sig, Duration limit) {
  std::set<int> pids;
  for (const auto& t : texts) {
    for (int pid : ProcessesMentioning(t)) pids.insert(pid);
  }
  std::vector<int> fds;
  for (int pid : pids) {
    int fd = PidfdOpen(pid);
    if (fd < 0) continue;
    // The pidfd pins this very process; check again that it is one of ours.
    bool ours = false;
    for (const auto& t : texts) ours = ours || MentionsText(pid, t);
    if (ours && PidfdSignal(fd, sig) == 0) {
      fds.push_back(fd);
    } else {
      ::close(fd);
    }
  }
  const SteadyTime deadline = std::chrono::steady_clock::now() + limit;
  std::vector<pollfd> waits;
  for (int fd : fds) waits.push_back({fd, POLLIN, 0});
  for (;;) {
    std::vector<pollfd> open;
    for (auto& p : waits) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) open.push_back({p.fd, POLLIN, 0});
    }
    waits.swap(open);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (waits.empty() || left.count() <= 0) break;
    int rc = ::poll(waits.data(), waits.size(), static_cast<int>(left.count()));
    if (rc < 0 && errno != EINTR) break;
  }
  for (int fd : fds) ::close(fd);
  std::vector<int> left;
  for (const auto& t : texts) {
    for (int pid : ProcessesMentioning(t)) left.push_back(pid);
  }
  return left;
}

}  // namespace

std::vector<std::string> ChromiumArgs(const std::string& userDataDir) {
  std::vector<std::string> args = {"--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--remote-debugging-port=0",
                                   "--user-data-dir=" + userDataDir};
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("about:blank");
  return args;
}

bool ChromiumAvailable(const std::string& binary) { return ::access(binary.c_str(), X_OK) == 0; }

struct HeadlessChromium::Impl {
  std::shared_ptr<common::Process> proc;
  std::thread waiter;  // writes exitFd when the browser has ended
  int exitFd = -1;
  void JoinWaiter() {
    if (waiter.joinable()) waiter.join();
  }
  ~Impl() {
    JoinWaiter();
    if (exitFd >= 0) ::close(exitFd);
  }
};

Result<std::unique_ptr<HeadlessChromium>> HeadlessChromium::Start(const ChromiumOptions& options) {
  std::string root = options.tempRoot;
  if (root.empty()) {
    const char* t = std::getenv("TMPDIR");
    root = t && *t ? t : "/tmp";
  }
  std::string tmpl = root + "/tessaro-chromium-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return Fail(common::SyscallError("chromium run folder", errno));

  std::unique_ptr<HeadlessChromium> b(new HeadlessChromium());
  b->impl_ = std::make_unique<Impl>();
  b->runDir_ = tmpl;
  // Chromium aborts when the path of its singleton socket, made in TMPDIR,
  // does not fit a Unix socket address: its temporary folder is a short
  // private one under /tmp whatever the caller's TMPDIR.
  std::string shortTmp = std::string(kShortTempRoot) + "/tessaro-chromium-tmp-XXXXXX";
  if (!::mkdtemp(shortTmp.data())) {
    Error err = common::SyscallError("chromium temporary folder", errno);
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return Fail(err);
  }
  b->tempDir_ = shortTmp;
  b->userDataDir_ = options.userDataDir.empty() ? tmpl + "/profile" : options.userDataDir;
  std::error_code ec;
  fs::create_directories(b->userDataDir_, ec);
  if (ec) return Fail(Errorf("chromium profile folder %s: %s", b->userDataDir_, ec.message()));
  ::chmod(b->userDataDir_.c_str(), 0700);
  // A browser that was killed leaves its port file behind; this one must not
  // be taken for it.
  fs::remove(b->userDataDir_ + "/DevToolsActivePort", ec);

  common::Command cmd;
  cmd.path = options.binary;
  cmd.args = ChromiumArgs(b->userDataDir_);
  // Crash reports and caches stay inside the run folder, temporary files in
  // the short folder; nothing of the plug-in's handshake reaches the browser.
  cmd.unsetEnvPrefixes = {"TESSARO_"};
  cmd.env = {{"XDG_CONFIG_HOME", tmpl + "/config"}, {"XDG_CACHE_HOME", tmpl + "/cache"}, {"TMPDIR", shortTmp}};
  cmd.output = options.inheritOutput ? common::OutputMode::kInherit : common::OutputMode::kDiscard;
  // Well inside the plug-in host's grace after it asks the adapter to quit,
  // so the adapter has ended its browsers before the host signals it.
  cmd.killGrace = std::chrono::seconds(3);

  b->impl_->exitFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (b->impl_->exitFd < 0 || inotify < 0) {
    if (inotify >= 0) ::close(inotify);
    return Fail(common::SyscallError("chromium", errno));
  }
  ::inotify_add_watch(inotify, b->userDataDir_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);

  auto proc = common::Process::Start(cmd);
  if (!proc) {
    ::close(inotify);
    return Fail(proc.error());
  }
  b->impl_->proc = *proc;
  b->impl_->waiter = std::thread([p = *proc, fd = b->impl_->exitFd] {
    (void)p->Wait(Background());
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  });

  const SteadyTime deadline = std::chrono::steady_clock::now() + options.startTimeout;
  Error err;
  for (;;) {
    if (int port = ReadPortFile(b->userDataDir_); port > 0) {
      b->port_ = port;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      err = Errorf("chromium did not open its DevTools port within %v", options.startTimeout);
      break;
    }
    pollfd p[2] = {{inotify, POLLIN, 0}, {b->impl_->exitFd, POLLIN, 0}};
    int rc = ::poll(p, 2, static_cast<int>(left.count()));
    if (rc < 0 && errno != EINTR) {
      err = common::SyscallError("chromium: poll", errno);
      break;
    }
    if (p[1].revents & POLLIN) {
      if (int port = ReadPortFile(b->userDataDir_); port > 0) {
        b->port_ = port;
        break;
      }
      auto st = b->impl_->proc->Status();
      err =
          Errorf("chromium exited before it opened its DevTools port (%s)", st ? st->String() : std::string("exited"));
      break;
    }
    char buf[4096];
    while (::read(inotify, buf, sizeof buf) > 0) {
    }
  }
  ::close(inotify);
  if (err) {
    (void)b->Stop();
    return Fail(err);
  }
  return b;
}

HeadlessChromium::~HeadlessChromium() { (void)Stop(); }

int HeadlessChromium::Pid() const { return impl_ && impl_->proc ? impl_->proc->Pid() : -1; }

bool HeadlessChromium::Alive() const { return impl_ && impl_->proc && !impl_->proc->Exited(); }

Error HeadlessChromium::Stop() {
  if (stopped_ || !impl_) return {};
  stopped_ = true;
  // SIGTERM, and SIGKILL when it is still there after the grace.
  if (impl_->proc) impl_->proc->Terminate();
  impl_->JoinWaiter();
  // Helpers of the run that outlive the browser (crash handlers run detached).
  std::vector<std::string> texts = {runDir_};
  if (userDataDir_.rfind(runDir_, 0) != 0) texts.push_back(userDataDir_);
  std::vector<int> left = EndMentioning(texts, SIGTERM, std::chrono::seconds(2));
  if (!left.empty()) left = EndMentioning(texts, SIGKILL, std::chrono::seconds(2));
  std::error_code ec;
  fs::remove_all(runDir_, ec);
  fs::remove_all(tempDir_, ec);
  if (!left.empty()) return Errorf("chromium processes left running: %v", left);
  return {};
}

}  // namespace tessaro::testing
