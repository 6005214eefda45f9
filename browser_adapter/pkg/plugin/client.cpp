#include "browser_adapter/pkg/plugin/client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "browser_adapter/pkg/plugin/child.h"
#include "browser_adapter/pkg/plugin/connection.h"
#include "browser_adapter/pkg/plugin/errors.h"
#include "browser_adapter/pkg/plugin/wire.h"
#include "common/format.h"

extern char** environ;

namespace tessaro::adapter::plugin {

const Error ErrHandshakeTimeout = NewError("plug-in did not complete the handshake in time");
const Error ErrNotPlugin = NewError("program did not answer the plug-in handshake");
const Error ErrWrongToken = NewError("plug-in answered the handshake with a wrong token");
const Error ErrExitedBeforeHandshake = NewError("plug-in exited before completing the handshake");
const Error ErrIncompatibleVersion = NewError("incompatible plug-in protocol version");

namespace {

constexpr size_t kMaxHandshakeLine = 4096;
constexpr size_t kStderrTail = 512;
constexpr const char* kSocketName = "plugin.sock";

Result<std::string> MakePrivateDir() {
  std::string base = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && *t) base = t;
  // A Unix socket path must fit in sun_path with room for the socket's name.
  if (base.size() > 60) base = "/tmp";
  std::string tmpl = base + "/tessaro-plugin-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return Fail(Errorf("create the plug-in's private folder: %s", std::strerror(errno)));
  ::chmod(tmpl.c_str(), 0700);
  return tmpl;
}

Result<std::string> RandomToken() {
  unsigned char buf[32];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::getrandom(buf + got, sizeof buf - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("random token: %s", std::strerror(errno)));
    }
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : buf) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t i = s.find(sep, start);
    out.emplace_back(s.substr(start, i == std::string_view::npos ? std::string_view::npos : i - start));
    if (i == std::string_view::npos) return out;
    start = i + 1;
  }
}

std::string KeyOf(std::string_view kv) { return std::string(kv.substr(0, kv.find('='))); }

class ProtocolImpl;

class ClientImpl final : public Client, public std::enable_shared_from_this<ClientImpl> {
 public:
  explicit ClientImpl(ClientConfig cfg) : cfg_(std::move(cfg)) {}
  ~ClientImpl() override { Kill(); }

  Result<std::shared_ptr<ClientProtocol>> Connect() override;
  bool Exited() const override {
    std::lock_guard lock(mu_);
    return child_ && child_->Exited();
  }
  void Kill() override;
  void KillLocked();  // startMu_ held
  int Pid() const override {
    std::lock_guard lock(mu_);
    return child_ ? child_->Pid() : -1;
  }

  Result<std::shared_ptr<PluginInterface>> Dispense(std::string_view name);

 private:
  void Trace(std::string_view line) const {
    if (cfg_.Logger) cfg_.Logger(Sprintf("[TRACE] plugin: %s\n", line));
  }
  Result<std::shared_ptr<ClientProtocol>> Start();
  Result<std::string> AwaitHandshakeLine(SteadyTime deadline);
  Result<int> Dial(const std::string& socketPath, SteadyTime deadline);
  void PumpStdout(int fd);
  void PumpStderr(int fd);
  // Reads what fd has until it ends or the wake pipe fires; false on end.
  bool PumpOnce(int fd, std::string& chunk);
  void StopPumps();
  void RemoveDir();

  const ClientConfig cfg_;
  std::mutex startMu_;  // Connect and Kill, one at a time

  mutable std::mutex mu_;  // everything below
  std::condition_variable cv_;
  std::optional<std::string> handshakeLine_;
  bool stdoutEnded_ = false;
  bool childEnded_ = false;
  bool stderrEnded_ = false;
  std::string stderrTail_;
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<ClientProtocol> proto_;
  std::vector<std::string> served_;
  Error startErr_;
  std::string dir_;
  int wake_[2] = {-1, -1};
  std::thread outThread_, errThread_;
  std::unique_ptr<Child> child_;  // last: its waiter calls back into the fields above
};

class ProtocolImpl final : public ClientProtocol {
 public:
  explicit ProtocolImpl(std::weak_ptr<ClientImpl> c) : client_(std::move(c)) {}
  Result<std::shared_ptr<PluginInterface>> Dispense(std::string_view name) override {
    auto c = client_.lock();
    if (!c) return Fail(NewError("plug-in client is gone"));
    return c->Dispense(name);
  }

 private:
  std::weak_ptr<ClientImpl> client_;
};

Result<std::shared_ptr<ClientProtocol>> ClientImpl::Connect() {
  std::lock_guard start(startMu_);
  {
    std::lock_guard lock(mu_);
    if (proto_) return proto_;
    if (startErr_) return Fail(startErr_);
  }
  auto res = Start();
  if (!res) {
    // A child that did not become a working plug-in is not left running.
    std::string err = res.error().Text();
    Trace(Sprintf("plugin start failed: %s", err));
    {
      std::lock_guard lock(mu_);
      startErr_ = res.error();
    }
    KillLocked();
  }
  return res;
}

Result<std::shared_ptr<ClientProtocol>> ClientImpl::Start() {
  const SteadyTime deadline = std::chrono::steady_clock::now() + cfg_.StartTimeout;
  auto dir = MakePrivateDir();
  if (!dir) return Fail(dir.error());
  {
    std::lock_guard lock(mu_);
    dir_ = *dir;
  }
  auto token = RandomToken();
  if (!token) return Fail(token.error());

  const std::string cookieKey = cfg_.Handshake.MagicCookieKey;
  std::vector<std::string> ours = {
      cookieKey + "=" + cfg_.Handshake.MagicCookieValue,
      std::string(kEnvProtocolVersions) + "=" + std::to_string(cfg_.Handshake.ProtocolVersion),
      std::string(kEnvSocketDir) + "=" + *dir,
      std::string(kEnvToken) + "=" + *token,
  };
  std::vector<std::string> env;
  auto overridden = [&](std::string_view kv) {
    std::string k = KeyOf(kv);
    for (const auto& o : ours) if (KeyOf(o) == k) return true;
    for (const auto& o : cfg_.Env) if (KeyOf(o) == k) return true;
    return false;
  };
  for (char** e = environ; e && *e; ++e) {
    if (!overridden(*e)) env.emplace_back(*e);
  }
  for (const auto& kv : cfg_.Env) env.push_back(kv);
  for (const auto& kv : ours) env.push_back(kv);

  if (::pipe2(wake_, O_CLOEXEC) != 0) return Fail(Errorf("pipe: %s", std::strerror(errno)));

  ChildSpec spec;
  spec.path = cfg_.Path;
  spec.argv.push_back(cfg_.Path);
  for (const auto& a : cfg_.Args) spec.argv.push_back(a);
  spec.env = std::move(env);
  spec.dir = cfg_.Dir;
  spec.onExit = [this] {
    std::lock_guard lock(mu_);
    childEnded_ = true;
    cv_.notify_all();
  };
  Trace(Sprintf("starting plugin: path=%s args=%v dir=%s", cfg_.Path, spec.argv, cfg_.Dir));
  auto child = Child::Spawn(spec);
  if (!child) return Fail(child.error());
  int outFd = (*child)->TakeStdout();
  int errFd = (*child)->TakeStderr();
  {
    std::lock_guard lock(mu_);
    child_ = std::move(*child);
    Trace(Sprintf("plugin started: path=%s pid=%d", cfg_.Path, child_->Pid()));
  }
  outThread_ = std::thread([this, outFd] { PumpStdout(outFd); });
  errThread_ = std::thread([this, errFd] { PumpStderr(errFd); });

  auto line = AwaitHandshakeLine(deadline);
  if (!line) return Fail(line.error());

  // <core version>|<app version>|unix|<socket path>|<token>
  auto parts = Split(*line, '|');
  if (parts.size() != 5 || parts[0].empty() || parts[0].find_first_not_of("0123456789") != std::string::npos) {
    return Fail(Errorf("%s: %w: unexpected output %q", cfg_.Path, ErrNotPlugin, *line));
  }
  if (parts[0] != std::to_string(kCoreProtocolVersion)) {
    return Fail(Errorf("%s: %w: core version %s, want %d", cfg_.Path, ErrIncompatibleVersion, parts[0],
                       kCoreProtocolVersion));
  }
  if (parts[1] != std::to_string(cfg_.Handshake.ProtocolVersion)) {
    return Fail(Errorf("%s: %w: %q, want %d", cfg_.Path, ErrIncompatibleVersion, parts[1],
                       cfg_.Handshake.ProtocolVersion));
  }
  if (parts[2] != "unix") {
    return Fail(Errorf("%s: plug-in offered the unsupported network %q", cfg_.Path, parts[2]));
  }
  if (parts[3] != *dir + "/" + kSocketName) {
    return Fail(Errorf("%s: plug-in announced a socket outside its private folder: %q", cfg_.Path, parts[3]));
  }
  if (!SameSecret(parts[4], *token)) return Fail(Errorf("%s: %w", cfg_.Path, ErrWrongToken));

  auto fd = Dial(parts[3], deadline);
  if (!fd) return Fail(fd.error());

  Frame hello;
  hello.kind = FrameKind::Hello;
  hello.token = *token;
  if (Error err = WriteFrame(*fd, EncodeFrame(hello))) {
    ::close(*fd);
    return Fail(Errorf("%s: plug-in handshake: %w", cfg_.Path, err));
  }
  auto ack = ReadFrame(*fd, deadline);
  Result<Frame> ackFrame = ack ? DecodeFrame(*ack) : Result<Frame>(Fail(ack.error()));
  if (!ackFrame || ackFrame->kind != FrameKind::HelloAck) {
    ::close(*fd);
    if (!ackFrame && Is(ackFrame.error(), DeadlineExceeded)) {
      return Fail(Errorf("%s: %w (waited %v)", cfg_.Path, ErrHandshakeTimeout, cfg_.StartTimeout));
    }
    Error why = ackFrame ? NewError("unexpected frame") : ackFrame.error();
    return Fail(Errorf("%s: plug-in refused the connection: %w", cfg_.Path, why));
  }
  auto conn = std::make_shared<Connection>(*fd);
  auto proto = std::make_shared<ProtocolImpl>(weak_from_this());
  {
    std::lock_guard lock(mu_);
    conn_ = conn;
    served_ = ackFrame->names;
    proto_ = proto;
  }
  Trace(Sprintf("plugin connected: path=%s plugins=%v", cfg_.Path, ackFrame->names));
  return std::shared_ptr<ClientProtocol>(proto);
}

Result<std::string> ClientImpl::AwaitHandshakeLine(SteadyTime deadline) {
  std::unique_lock lock(mu_);
  bool ready = cv_.wait_until(lock, deadline, [&] { return handshakeLine_ || stdoutEnded_ || childEnded_; });
  if (handshakeLine_) return *handshakeLine_;
  if (!ready) return Fail(Errorf("%s: %w (waited %v)", cfg_.Path, ErrHandshakeTimeout, cfg_.StartTimeout));
  // Standard output ended without an announcement: the child is usually on
  // its way out, and its last words on standard error say why.
  const SteadyTime grace = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
  cv_.wait_until(lock, grace, [&] { return childEnded_ && stderrEnded_; });
  if (handshakeLine_) return *handshakeLine_;
  if (childEnded_) {
    std::string tail = stderrTail_;
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    std::string exit = child_ ? child_->ExitText() : std::string("exited");
    if (tail.empty()) return Fail(Errorf("%s: %w (%s)", cfg_.Path, ErrExitedBeforeHandshake, exit));
    return Fail(Errorf("%s: %w (%s): %s", cfg_.Path, ErrExitedBeforeHandshake, exit, tail));
  }
  return Fail(Errorf("%s: %w: it closed its standard output", cfg_.Path, ErrNotPlugin));
}

Result<int> ClientImpl::Dial(const std::string& socketPath, SteadyTime deadline) {
  (void)deadline;  // connect on a local socket does not block for long
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Errorf("socket: %s", std::strerror(errno)));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof addr.sun_path) {
    ::close(fd);
    return Fail(Errorf("%s: socket path too long: %q", cfg_.Path, socketPath));
  }
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    int e = errno;
    ::close(fd);
    return Fail(Errorf("%s: connect to the plug-in: %s", cfg_.Path, std::strerror(e)));
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(Errorf("%s: peer credentials: %s", cfg_.Path, std::strerror(e)));
  }
  int pid = Pid();
  if (cred.pid != pid || cred.uid != ::getuid()) {
    ::close(fd);
    return Fail(Errorf("%s: the plug-in's socket is served by another process (pid %d, want %d)", cfg_.Path,
                       int(cred.pid), pid));
  }
  return fd;
}

bool ClientImpl::PumpOnce(int fd, std::string& chunk) {
  pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  int rc = ::poll(p, 2, -1);
  if (rc < 0) return errno == EINTR;
  char buf[4096];
  if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      chunk.assign(buf, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) return true;
    return false;
  }
  // Woken: the child is gone, but a descendant may hold the pipe open.
  return false;
}

void ClientImpl::PumpStdout(int fd) {
  std::string pending, chunk;
  bool announced = false;
  while (PumpOnce(fd, chunk)) {
    pending += chunk;
    chunk.clear();
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!announced) {
        announced = true;
        std::lock_guard lock(mu_);
        handshakeLine_ = line;
        cv_.notify_all();
      } else {
        Trace(Sprintf("plugin stdout: %s", line));
      }
    }
    if (!announced && pending.size() > kMaxHandshakeLine) {
      announced = true;
      std::lock_guard lock(mu_);
      handshakeLine_ = pending.substr(0, 64);
      pending.clear();
      cv_.notify_all();
    }
  }
  ::close(fd);
  std::lock_guard lock(mu_);
  if (!announced && !pending.empty()) handshakeLine_ = pending;
  stdoutEnded_ = true;
  cv_.notify_all();
}

void ClientImpl::PumpStderr(int fd) {
  std::string chunk;
  while (PumpOnce(fd, chunk)) {
    if (cfg_.Stderr) cfg_.Stderr(chunk);
    std::lock_guard lock(mu_);
    stderrTail_ += chunk;
    if (stderrTail_.size() > kStderrTail) stderrTail_.erase(0, stderrTail_.size() - kStderrTail);
  }
  ::close(fd);
  std::lock_guard lock(mu_);
  stderrEnded_ = true;
  cv_.notify_all();
}

void ClientImpl::StopPumps() {
  if (wake_[1] >= 0) {
    char c = 1;
    (void)!::write(wake_[1], &c, 1);
  }
  if (outThread_.joinable()) outThread_.join();
  if (errThread_.joinable()) errThread_.join();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void ClientImpl::RemoveDir() {
  std::string dir;
  {
    std::lock_guard lock(mu_);
    dir = std::exchange(dir_, std::string());
  }
  if (dir.empty()) return;
  ::unlink((dir + "/" + kSocketName).c_str());
  ::rmdir(dir.c_str());
}

void ClientImpl::Kill() {
  std::lock_guard start(startMu_);
  KillLocked();
}

void ClientImpl::KillLocked() {
  std::shared_ptr<Connection> conn;
  Child* child;
  {
    std::lock_guard lock(mu_);
    conn = conn_;
    child = child_.get();
  }
  if (child && !child->Exited()) {
    Trace(Sprintf("stopping plugin: path=%s pid=%d", cfg_.Path, child->Pid()));
    bool asked = conn && !conn->Closed() && !conn->SendQuit();
    if (!asked) child->Signal(SIGTERM);
    if (!child->WaitFor(cfg_.StopGrace)) {
      Trace(Sprintf("plugin did not exit in %v, killing it: pid=%d", cfg_.StopGrace, child->Pid()));
      child->Signal(SIGKILL);
      child->WaitFor(std::chrono::seconds(10));
    }
    Trace(Sprintf("plugin exited: path=%s %s", cfg_.Path, child->ExitText()));
  }
  if (conn) conn->Close(Errorf("%w: the plug-in was stopped", ErrConnectionClosed));
  StopPumps();
  RemoveDir();
}

Result<std::shared_ptr<PluginInterface>> ClientImpl::Dispense(std::string_view name) {
  std::shared_ptr<Connection> conn;
  bool served = false;
  {
    std::lock_guard lock(mu_);
    conn = conn_;
    for (const auto& n : served_) served = served || n == name;
  }
  auto it = cfg_.Plugins.find(name);
  if (it == cfg_.Plugins.end()) return Fail(Errorf("unknown plug-in type: %q", name));
  if (!conn) return Fail(NewError("plug-in is not connected"));
  if (!served) return Fail(Errorf("%s does not serve the plug-in %q", cfg_.Path, name));
  return it->second->Client(NewConnectionCaller(conn, std::string(name)));
}

}  // namespace

std::shared_ptr<Client> NewClient(ClientConfig config) { return std::make_shared<ClientImpl>(std::move(config)); }

}  // namespace tessaro::adapter::plugin
