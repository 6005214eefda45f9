#include "browser_adapter/pkg/plugin/serve.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "browser_adapter/pkg/plugin/wire.h"
#include "common/format.h"
#include "common/sync/task_group.h"

namespace tessaro::adapter::plugin {
namespace {

std::atomic<int> gSignalFd{-1};

extern "C" void OnStopSignal(int) {
  int fd = gSignalFd.load();
  if (fd >= 0) {
    char c = 1;
    (void)!::write(fd, &c, 1);
  }
}

// Turns SIGTERM, SIGINT and SIGHUP into a readable pipe while Serve runs.
class StopSignals {
 public:
  StopSignals() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    gSignalFd.store(fds_[1]);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &old_[i]);
  }
  ~StopSignals() {
    if (fds_[0] < 0) return;
    for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
    gSignalFd.store(-1);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int Fd() const { return fds_[0]; }

 private:
  static constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
  int fds_[2] = {-1, -1};
  struct sigaction old_[3]{};
};

// Answers calls on worker threads that stay for the next call. A call never
// waits behind another: when no worker is idle, a new one starts.
class CallWorkers {
 public:
  void Run(std::function<void()> job) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size()) {
      cv_.notify_one();
      return;
    }
    lock.unlock();
    (void)group_.Go([this](const Ctx&) { Loop(); });
  }
  // Lets the workers finish what is queued and joins them.
  void Finish() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
      cv_.notify_all();
    }
    group_.Wait();
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!queue_.empty()) {
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        lock.lock();
        continue;
      }
      if (closing_) return;
      ++idle_;
      cv_.wait(lock, [&] { return !queue_.empty() || closing_; });
      --idle_;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  bool closing_ = false;
  common::TaskGroup group_{"plugin-call"};
};

void Say(const ServeConfig& cfg, const std::string& line) {
  if (cfg.Logger) {
    cfg.Logger(line + "\n");
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

bool VersionOffered(const char* list, int version) {
  if (!list) return false;
  std::string want = std::to_string(version);
  std::string_view s(list);
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(',', start);
    if (end == std::string_view::npos) end = s.size();
    if (s.substr(start, end - start) == want) return true;
    start = end + 1;
  }
  return false;
}

// Waits for fd or the stop pipe; 1 when fd is ready, 0 on timeout, -1 on a
// stop signal.
int WaitFor(int fd, int stopFd, int timeoutMs) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    int rc = ::poll(p, stopFd >= 0 ? 2 : 1, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return 0;
    if (stopFd >= 0 && (p[1].revents & POLLIN)) return -1;
    return 1;
  }
}

}  // namespace

int Serve(const ServeConfig& cfg) {
  const char* cookie = std::getenv(cfg.Handshake.MagicCookieKey.c_str());
  if (!cookie || cfg.Handshake.MagicCookieValue != cookie) {
    Say(cfg,
        "This program is a plug-in of the launcher. It is started by the launcher and is not meant to be "
        "run directly.");
    return 1;
  }
  if (!VersionOffered(std::getenv(kEnvProtocolVersions), cfg.Handshake.ProtocolVersion)) {
    Say(cfg, Sprintf("plug-in: the host does not offer protocol version %d", cfg.Handshake.ProtocolVersion));
    return 1;
  }
  const char* dirEnv = std::getenv(kEnvSocketDir);
  const char* tokenEnv = std::getenv(kEnvToken);
  if (!dirEnv || !*dirEnv || !tokenEnv || !*tokenEnv) {
    Say(cfg, "plug-in: the host gave no socket folder or token");
    return 1;
  }
  const std::string dir = dirEnv;
  const std::string token = tokenEnv;
  // Nothing this program starts (a browser) inherits the secret.
  ::unsetenv(kEnvToken);

  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    Say(cfg, Sprintf("plug-in: the socket folder %q is not a private folder of this user", dir));
    return 1;
  }

  const std::string path = dir + "/plugin.sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    Say(cfg, Sprintf("plug-in: socket path too long: %q", path));
    return 1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 4) != 0) {
    Say(cfg, Sprintf("plug-in: listen on %q: %s", path, std::strerror(errno)));
    if (lfd >= 0) ::close(lfd);
    return 1;
  }
  ::chmod(path.c_str(), 0600);

  StopSignals signals;
  std::string line = Sprintf("%d|%d|unix|%s|%s\n", kCoreProtocolVersion, cfg.Handshake.ProtocolVersion, path, token);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  // Accept until a peer of our user proves it holds the token.
  const SteadyTime deadline = std::chrono::steady_clock::now() + cfg.ConnectTimeout;
  int cfd = -1;
  while (cfd < 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      Say(cfg, "plug-in: the host did not connect in time");
      break;
    }
    int w = WaitFor(lfd, signals.Fd(), static_cast<int>(left.count()));
    if (w <= 0) {
      if (w < 0) break;
      continue;
    }
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    auto hello = ReadFrame(fd, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    auto f = hello ? DecodeFrame(*hello) : Result<Frame>(Fail(hello.error()));
    if (!f || f->kind != FrameKind::Hello || !SameSecret(f->token, token)) {
      Say(cfg, "plug-in: refused a connection without the launch token");
      ::close(fd);
      continue;
    }
    cfd = fd;
  }
  ::close(lfd);
  ::unlink(path.c_str());
  if (cfd < 0) return 1;

  // Build the serving side of every plug-in.
  std::map<std::string, std::shared_ptr<Handler>, std::less<>> handlers;
  Frame ack;
  ack.kind = FrameKind::HelloAck;
  for (const auto& [name, plugin] : cfg.Plugins) {
    auto h = plugin->Server();
    if (!h) {
      Say(cfg, Sprintf("plug-in %s: %s", name, h.error().Text()));
      ::close(cfd);
      return 1;
    }
    handlers.emplace(name, *h);
    ack.names.push_back(name);
  }
  std::mutex writeMu;
  if (Error err = WriteFrame(cfd, EncodeFrame(ack))) {
    ::close(cfd);
    return 1;
  }

  {
    // The Ctx of every call; it ends when the host lets the plug-in go.
    auto [callCtx, endCalls] = WithCancel(Background());
    CallWorkers workers;
    for (;;) {
      int w = WaitFor(cfd, signals.Fd(), -1);
      if (w < 0) break;
      auto payload = ReadFrame(cfd);
      if (!payload) break;  // the host is gone
      auto f = DecodeFrame(*payload);
      if (!f) {
        Say(cfg, Sprintf("plug-in: bad frame from the host: %s", f.error().Text()));
        break;
      }
      if (f->kind == FrameKind::Quit) break;
      if (f->kind != FrameKind::Request) continue;
      auto it = handlers.find(f->plugin);
      std::shared_ptr<Handler> h = it == handlers.end() ? nullptr : it->second;
      workers.Run([h, req = std::move(*f), cfd, &writeMu, ctx = callCtx] {
        Frame resp;
        resp.kind = FrameKind::Response;
        resp.id = req.id;
        if (!h) {
          resp.failed = true;
          resp.errorText = Sprintf("unknown plug-in %q", req.plugin);
        } else {
          auto r = h->Handle(ctx, req.method, req.value);
          if (r) {
            resp.value = std::move(*r);
          } else {
            resp.failed = true;
            resp.errorText = r.error().Text();
          }
        }
        std::lock_guard lock(writeMu);
        (void)WriteFrame(cfd, EncodeFrame(resp));
      });
    }
    if (cfg.OnStop) cfg.OnStop();
    endCalls();
    // Answers still being worked out go out before the connection closes.
    workers.Finish();
  }
  ::close(cfd);
  return 0;
}

}  // namespace tessaro::adapter::plugin
