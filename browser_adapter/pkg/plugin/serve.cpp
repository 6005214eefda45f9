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
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "browser_adapter/pkg/plugin/wire.h"
#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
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
// The handler reads the write end from gSignalFd; the Fds own both ends.
class StopSignals {
 public:
  StopSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_ = common::Fd(fds[0]);
    write_ = common::Fd(fds[1]);
    gSignalFd.store(write_.Get());
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &old_[i]);
  }
  ~StopSignals() {
    if (!read_) return;
    for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
    gSignalFd.store(-1);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // Readable once a stop signal came; -1 when the pipe could not be made.
  int ReadFd() const { return read_.Get(); }

 private:
  static constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
  common::Fd read_, write_;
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
  if (cfg.logger) {
    cfg.logger(line + "\n");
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

// What the host handed to this launch.
struct HostLaunch {
  std::string dir;    // the private socket folder
  std::string token;  // the launch's secret
};

// Checks that the host started this program: the magic cookie, an offered
// protocol version and a private socket folder of our user.
std::optional<HostLaunch> CheckStartedByHost(const ServeConfig& cfg) {
  const char* cookie = std::getenv(cfg.handshake.magicCookieKey.c_str());
  if (!cookie || cfg.handshake.magicCookieValue != cookie) {
    Say(cfg,
        "This program is a plug-in of the launcher. It is started by the launcher and is not meant to be "
        "run directly.");
    return std::nullopt;
  }
  if (!VersionOffered(std::getenv(kEnvProtocolVersions), cfg.handshake.protocolVersion)) {
    Say(cfg, Sprintf("plug-in: the host does not offer protocol version %d", cfg.handshake.protocolVersion));
    return std::nullopt;
  }
  const char* dirEnv = std::getenv(kEnvSocketDir);
  const char* tokenEnv = std::getenv(kEnvToken);
  if (!dirEnv || !*dirEnv || !tokenEnv || !*tokenEnv) {
    Say(cfg, "plug-in: the host gave no socket folder or token");
    return std::nullopt;
  }
  HostLaunch launch{dirEnv, tokenEnv};
  // Nothing this program starts (a browser) inherits the secret.
  ::unsetenv(kEnvToken);

  struct stat st {};
  if (::lstat(launch.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0) {
    Say(cfg, Sprintf("plug-in: the socket folder %q is not a private folder of this user", launch.dir));
    return std::nullopt;
  }
  return launch;
}

// The listening socket; its file goes with it.
class SocketFile {
 public:
  SocketFile(common::Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  SocketFile(SocketFile&& o) noexcept : fd_(std::move(o.fd_)), path_(std::exchange(o.path_, std::string())) {}
  SocketFile& operator=(SocketFile&&) = delete;
  ~SocketFile() {
    fd_.Close();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int Fd() const { return fd_.Get(); }
  const std::string& Path() const { return path_; }

 private:
  common::Fd fd_;
  std::string path_;
};

// Creates the socket in the private folder, open to our user only.
std::optional<SocketFile> ListenInFolder(const ServeConfig& cfg, const std::string& dir) {
  const std::string path = dir + "/plugin.sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    Say(cfg, Sprintf("plug-in: socket path too long: %q", path));
    return std::nullopt;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  common::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    Say(cfg, Sprintf("plug-in: listen on %q: %s", path, common::ErrnoText(errno)));
    return std::nullopt;
  }
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Say(cfg, Sprintf("plug-in: listen on %q: %s", path, common::ErrnoText(errno)));
    return std::nullopt;
  }
  SocketFile sock(std::move(fd), path);
  if (::listen(sock.Fd(), 4) != 0) {
    Say(cfg, Sprintf("plug-in: listen on %q: %s", path, common::ErrnoText(errno)));
    return std::nullopt;
  }
  ::chmod(path.c_str(), 0600);
  return sock;
}

// Tells the host, on standard output, where to connect.
void Announce(const ServeConfig& cfg, const std::string& path, const std::string& token) {
  std::string line = Sprintf("%d|%d|unix|%s|%s\n", kCoreProtocolVersion, cfg.handshake.protocolVersion, path, token);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Accepts until a peer of our user proves it holds the token; an invalid Fd
// when the connect timeout passes or a stop signal comes first.
common::Fd AcceptHost(const ServeConfig& cfg, int listenFd, int stopFd, const std::string& token) {
  const SteadyTime deadline = std::chrono::steady_clock::now() + cfg.connectTimeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      Say(cfg, "plug-in: the host did not connect in time");
      return {};
    }
    int w = WaitFor(listenFd, stopFd, static_cast<int>(left.count()));
    if (w < 0) return {};
    if (w == 0) continue;
    common::Fd fd(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) continue;
    auto hello = ReadFrame(fd.Get(), std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    auto f = hello ? DecodeFrame(*hello) : Result<Frame>(Fail(hello.error()));
    if (!f || f->kind != FrameKind::kHello || !SameSecret(f->token, token)) {
      Say(cfg, "plug-in: refused a connection without the launch token");
      continue;
    }
    return fd;
  }
}

using Handlers = std::map<std::string, std::shared_ptr<Handler>, std::less<>>;

// Builds the serving side of every plug-in and answers the Hello with their
// names.
std::optional<Handlers> Greet(const ServeConfig& cfg, int connFd) {
  Handlers handlers;
  Frame ack;
  ack.kind = FrameKind::kHelloAck;
  for (const auto& [name, plugin] : cfg.plugins) {
    auto h = plugin->Server();
    if (!h) {
      Say(cfg, Sprintf("plug-in %s: %s", name, h.error().Text()));
      return std::nullopt;
    }
    handlers.emplace(name, *h);
    ack.names.push_back(name);
  }
  if (Error err = WriteFrame(connFd, EncodeFrame(ack))) return std::nullopt;
  return handlers;
}

// Sends a reply. One too large to send is answered as a failed call, so
// the host's caller never waits for it; a connection that fails in the
// middle of a frame is shut, so the host sees it end.
void SendReply(Frame& resp, const std::string& method, int connFd, std::mutex& writeMu, size_t limit) {
  std::string payload = EncodeFrame(resp);
  std::lock_guard lock(writeMu);
  Error err = WriteFrame(connFd, payload, limit);
  if (err && Is(err, ErrFrameTooLarge)) {
    resp.failed = true;
    resp.errorText = Sprintf("reply to %s cannot be sent: %s", method, err.Text());
    resp.value = Value();
    payload = EncodeFrame(resp);
    err = WriteFrame(connFd, payload, limit);
  }
  if (err) ::shutdown(connFd, SHUT_RDWR);
}

// Answers one request; runs on a call worker.
void Answer(const std::shared_ptr<Handler>& h, const Frame& req, const Ctx& ctx, int connFd, std::mutex& writeMu,
            size_t limit) {
  Frame resp;
  resp.kind = FrameKind::kResponse;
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
  SendReply(resp, req.method, connFd, writeMu, limit);
}

// Hands each request to a worker until the host asks us to quit or leaves,
// or a stop signal comes; then ends the calls and waits for their answers.
void ServeCalls(const ServeConfig& cfg, int connFd, const Handlers& handlers, int stopFd) {
  std::mutex writeMu;
  // The Ctx of every call; it ends when the host lets the plug-in go.
  auto [callCtx, endCalls] = WithCancel(Background());
  CallWorkers workers;
  for (;;) {
    if (WaitFor(connFd, stopFd, -1) < 0) break;
    auto payload = ReadFrame(connFd);
    if (!payload) break;  // the host is gone
    auto f = DecodeFrame(*payload);
    if (!f) {
      Say(cfg, Sprintf("plug-in: bad frame from the host: %s", f.error().Text()));
      break;
    }
    if (f->kind == FrameKind::kQuit) break;
    if (f->kind != FrameKind::kRequest) continue;
    auto it = handlers.find(f->plugin);
    std::shared_ptr<Handler> h = it == handlers.end() ? nullptr : it->second;
    const size_t limit = cfg.maxReplyBytes > 0 ? cfg.maxReplyBytes : kMaxFrameBytes;
    workers.Run([h, req = std::move(*f), connFd, &writeMu, ctx = callCtx, limit] {
      Answer(h, req, ctx, connFd, writeMu, limit);
    });
  }
  if (cfg.onStop) cfg.onStop();
  endCalls();
  // Answers still being worked out go out before the connection closes.
  workers.Finish();
}

}  // namespace

int Serve(const ServeConfig& cfg) {
  auto launch = CheckStartedByHost(cfg);
  if (!launch) return 1;
  auto sock = ListenInFolder(cfg, launch->dir);
  if (!sock) return 1;
  StopSignals signals;
  Announce(cfg, sock->Path(), launch->token);
  common::Fd conn = AcceptHost(cfg, sock->Fd(), signals.ReadFd(), launch->token);
  sock.reset();  // no second host: the socket and its file go
  if (!conn) return 1;
  auto handlers = Greet(cfg, conn.Get());
  if (!handlers) return 1;
  ServeCalls(cfg, conn.Get(), *handlers, signals.ReadFd());
  return 0;
}

}  // namespace tessaro::adapter::plugin
