/*
 * Launches a plug-in program, checks that the process answering is the one it launched, and hands
 * out plug-in objects that call it over a Unix socket. Connect runs Start once and keeps the
 * outcome, good or bad, for later calls. Output arrives through OnOutput and the child's end
 * through a waiter thread; both wake AwaitHandshakeLine through mu_ and cv_. Kill and Abort share
 * KillLocked, which stops the child, closes the connection and removes the launch's folder.
 * startMu_ is taken before mu_, never the other way round.
 */
#include "browser_adapter/pkg/plugin/client.h"

#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "browser_adapter/pkg/plugin/connection.h"
#include "browser_adapter/pkg/plugin/errors.h"
#include "browser_adapter/pkg/plugin/wire.h"
#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "common/process/process.h"
#include "common/strings.h"

namespace tessaro::adapter::plugin {

// These are wrapped with %w below, so callers can test for them with Is while the message adds the
// path and details.
const Error ErrHandshakeTimeout = NewError("plug-in did not complete the handshake in time");
const Error ErrNotPlugin = NewError("program did not answer the plug-in handshake");
const Error ErrWrongToken = NewError("plug-in answered the handshake with a wrong token");
const Error ErrExitedBeforeHandshake = NewError("plug-in exited before completing the handshake");
const Error ErrIncompatibleVersion = NewError("incompatible plug-in protocol version");

namespace {

// Bounds the unfinished line held in memory when a child writes without ever sending a newline.
constexpr size_t kMaxHandshakeLine = 4096;
constexpr size_t kStderrTail = 512;
constexpr size_t kQuotedOutput = 200;
// Output still read after the child ended, from pipes a descendant holds.
constexpr Duration kOutputGrace = std::chrono::milliseconds(500);
// The announced socket path is compared with the private folder plus this name, so the plug-in has
// to bind exactly this file.
constexpr const char* kSocketName = "plugin.sock";
constexpr std::string_view kFolderPattern = "/tessaro-plugin-XXXXXX";
constexpr std::string_view kChildTempName = "tmp";
// What a browser started by the plug-in puts below its TMPDIR for sockets of
// its own (Chromium's singleton socket takes 46 bytes), with a little to
// spare.
constexpr size_t kChildSocketRoom = 48;

// The private folder of a launch and, inside it, the child's temporary
// folder. It is made in TMPDIR when our socket and the child's sockets fit
// a Unix socket address there, else in /tmp.
Result<std::string> MakePrivateDir() {
  std::string base = "/tmp";
  if (const char* t = std::getenv("TMPDIR"); t && *t) {
    // The longer of the two paths decides: 11 bytes for the socket name against 3 + 48 = 51 for
    // the child's folder. With 22 bytes of pattern, a slash and Linux's 108-byte sun_path, TMPDIR
    // may have at most 33 bytes (33 + 22 + 1 + 51 = 107); a longer one falls back to /tmp.
    const size_t longest = std::max(std::string_view(kSocketName).size(), kChildTempName.size() + kChildSocketRoom);
    if (std::string_view(t).size() + kFolderPattern.size() + 1 + longest < sizeof(sockaddr_un::sun_path)) base = t;
  }
  std::string tmpl = base + std::string(kFolderPattern);
  // mkdtemp replaces the X's in place, so tmpl must be writable and holds the real path
  // afterwards.
  if (!::mkdtemp(tmpl.data())) {
    return Fail(Errorf("create the plug-in's private folder: %s", common::ErrnoText(errno)));
  }
  ::chmod(tmpl.c_str(), 0700);
  const std::string temp = tmpl + "/" + std::string(kChildTempName);
  if (::mkdir(temp.c_str(), 0700) != 0) {
    // errno is kept before rmdir can change it. The folder is removed here because the caller
    // records it only on success.
    const int e = errno;
    ::rmdir(tmpl.c_str());
    return Fail(Errorf("create the plug-in's temporary folder: %s", common::ErrnoText(e)));
  }
  return tmpl;
}

Result<std::string> RandomToken() {
  unsigned char buf[32];
  size_t got = 0;
  while (got < sizeof buf) {
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on until
    // all 32 are filled.
    ssize_t n = ::getrandom(buf + got, sizeof buf - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("random token: %s", common::ErrnoText(errno)));
    }
    got += static_cast<size_t>(n);
  }
  return common::LowerHex(std::string_view(reinterpret_cast<const char*>(buf), sizeof buf));
}

// The child's output with the launch token masked wherever it appears (a
// malformed announcement still carries it).
std::string Masked(std::string text, std::string_view token) {
  // An empty token would match at every position and the loop would never end.
  if (token.empty()) return text;
  // The search resumes after the three asterisks just written, so it does not scan its own
  // replacement.
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 3)) {
    text.replace(at, token.size(), "***");
  }
  return text;
}

// What an error may quote of the child's output: masked, then cut.
std::string Quotable(std::string text, std::string_view token) {
  // Masking has to come before the cut: a token lying across the 200-byte limit would otherwise
  // lose its tail, no longer match and be quoted in part.
  text = Masked(std::move(text), token);
  if (text.size() > kQuotedOutput) text.resize(kQuotedOutput);
  return text;
}

// Empty fields are kept, so the result has one entry more than there are separators: "a||b" gives
// three, and an empty string gives one. The handshake check relies on that count.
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

class ProtocolImpl;

// The output callback and the waiter thread hold a bare this, so the object must outlive both; the
// destructor's Kill stops the child and joins the waiter. It has to be owned by a shared_ptr,
// because Start passes weak_from_this to ProtocolImpl.
class ClientImpl final : public Client, public std::enable_shared_from_this<ClientImpl> {
 public:
  explicit ClientImpl(ClientConfig cfg) : cfg_(std::move(cfg)) {}
  // May block for the grace periods while the child is being stopped. Without the join inside,
  // destroying a running waiter_ would end the program.
  ~ClientImpl() override { Kill(); }

  Result<std::shared_ptr<ClientProtocol>> Connect(const Ctx& ctx) override;
  // False also before a child has been launched, so it does not mean that one is running.
  bool Exited() const override {
    std::lock_guard lock(mu_);
    return proc_ && proc_->Exited();
  }
  void Kill() override;
  void Abort() override;
  void KillLocked(bool abort = false);  // startMu_ held
  int Pid() const override {
    std::lock_guard lock(mu_);
    return proc_ ? proc_->Pid() : -1;
  }

  Result<std::shared_ptr<PluginInterface>> Dispense(std::string_view name);

 private:
  // Called without mu_ held throughout this class, so a logger may ask for Pid or Exited without a
  // deadlock.
  void Trace(std::string_view line) const {
    if (cfg_.logger) cfg_.logger(Sprintf("[TRACE] plugin: %s\n", line));
  }
  Result<std::shared_ptr<ClientProtocol>> Start(const Ctx& ctx);
  Result<std::string> AwaitHandshakeLine(const Ctx& ctx, SteadyTime deadline);
  Result<common::Fd> Dial(const std::string& socketPath);
  void OnOutput(common::OutputStream which, std::string_view chunk);
  void RemoveDir();

  // Never changed after construction, hence read on every thread without a lock.
  const ClientConfig cfg_;
  std::mutex startMu_;  // Connect and Kill, one at a time

  mutable std::mutex mu_;  // everything below
  std::condition_variable cv_;
  std::string stdoutPending_;
  // Set once the first line of standard output has been taken as the announcement; later lines are
  // only traced.
  bool announced_ = false;
  std::optional<std::string> handshakeLine_;
  bool childEnded_ = false;  // ended and its output read
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<ClientProtocol> proto_;
  // The names the plug-in listed in its hello reply; Dispense refuses others.
  std::vector<std::string> served_;
  // Makes a failed start final: later Connect calls return it without launching again.
  Error startErr_;
  std::string dir_;
  std::string token_;  // this launch's secret; never quoted
  std::shared_ptr<common::Process> proc_;
  std::thread waiter_;  // waits for the child's end
};

// The client owns this object through proto_, so the way back is a weak pointer; a strong one
// would form a cycle and the client's destructor would never run.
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

// Holding startMu_ throughout makes a second caller wait for the first and then receive its stored
// result. A Kill from another thread waits as well; cancelling ctx is the way to cut a start
// short.
Result<std::shared_ptr<ClientProtocol>> ClientImpl::Connect(const Ctx& ctx) {
  std::lock_guard start(startMu_);
  {
    std::lock_guard lock(mu_);
    if (proto_) return proto_;
    if (startErr_) return Fail(startErr_);
  }
  auto res = Start(ctx);
  if (!res) {
    // A child that did not become a working plug-in is not left running.
    std::string err = res.error().Text();
    Trace(Sprintf("plugin start failed: %s", err));
    {
      std::lock_guard lock(mu_);
      startErr_ = res.error();
    }
    // startMu_ is already held here and is not recursive, so calling Abort instead would deadlock.
    KillLocked(/*abort=*/true);
  }
  return res;
}

Result<std::shared_ptr<ClientProtocol>> ClientImpl::Start(const Ctx& ctx) {
  if (Error err = ctx.Err()) return Fail(err);
  // One deadline covers the launch, the wait for the line and the hello reply, so a slow first
  // step leaves less time for the next.
  const SteadyTime deadline = std::chrono::steady_clock::now() + cfg_.startTimeout;
  auto dir = MakePrivateDir();
  if (!dir) return Fail(dir.error());
  {
    std::lock_guard lock(mu_);
    // Recorded before anything else can fail, so that the cleanup after a failed start finds the
    // folder to remove.
    dir_ = *dir;
  }
  auto token = RandomToken();
  if (!token) return Fail(token.error());
  {
    std::lock_guard lock(mu_);
    token_ = *token;
  }

  common::Command cmd;
  cmd.path = cfg_.path;
  cmd.args = cfg_.args;
  cmd.dir = cfg_.dir;
  // The child and what it starts keep their temporary files in the launch's
  // folder, whose sockets fit whatever the caller's TMPDIR.
  cmd.env.emplace_back("TMPDIR", *dir + "/" + std::string(kChildTempName));
  for (const auto& kv : cfg_.env) {
    // Splits at the first equals sign only: "A=b=c" gives A with the value "b=c", and an entry
    // without one gets an empty value.
    size_t eq = kv.find('=');
    cmd.env.emplace_back(kv.substr(0, eq), eq == std::string::npos ? "" : kv.substr(eq + 1));
  }
  cmd.env.emplace_back(cfg_.handshake.magicCookieKey, cfg_.handshake.magicCookieValue);
  cmd.env.emplace_back(kEnvProtocolVersions, std::to_string(cfg_.handshake.protocolVersion));
  cmd.env.emplace_back(kEnvSocketDir, *dir);
  cmd.env.emplace_back(kEnvToken, *token);
  cmd.output = common::OutputMode::kSeparate;
  cmd.captureLimit = kStderrTail;
  cmd.onChunk = [this](common::OutputStream which, std::string_view chunk) { OnOutput(which, chunk); };
  cmd.killGrace = cfg_.stopGrace;
  cmd.outputGrace = kOutputGrace;
  // Its browsers stay in its group, so that signals and the final SIGKILL
  // reach them too.
  cmd.newProcessGroup = true;
  cmd.killGroupOnExit = true;

  Trace(Sprintf("starting plugin: path=%s args=%v dir=%s", cfg_.path, cfg_.args, cfg_.dir));
  auto proc = common::Process::Start(cmd);
  if (!proc) return Fail(proc.error());
  {
    std::lock_guard lock(mu_);
    // Stored before the handshake begins, because Dial compares the peer with Pid() and a failed
    // start is cleaned up through proc_.
    proc_ = *proc;
  }
  Trace(Sprintf("plugin started: path=%s pid=%d", cfg_.path, (*proc)->Pid()));
  waiter_ = std::thread([this, p = *proc] {
    // Waits with a background context, since the child's end must be noticed even after the
    // caller's ctx is cancelled. The copied pointer keeps the process object alive for the thread.
    auto st = p->Wait(Background());
    std::lock_guard lock(mu_);
    childEnded_ = true;
    cv_.notify_all();
  });

  auto line = AwaitHandshakeLine(ctx, deadline);
  if (!line) return Fail(line.error());

  // <core version>|<app version>|unix|<socket path>|<token>
  auto parts = Split(*line, '|');
  // A program that prints "ready" yields one field and is reported as no plug-in at all. A numeric
  // first field gets past this point, so that a differing number is reported as a version mismatch
  // instead.
  if (parts.size() != 5 || parts[0].empty() || parts[0].find_first_not_of("0123456789") != std::string::npos) {
    return Fail(Errorf("%s: %w: unexpected output %q", cfg_.path, ErrNotPlugin, Quotable(*line, *token)));
  }
  if (parts[0] != std::to_string(kCoreProtocolVersion)) {
    return Fail(
        Errorf("%s: %w: core version %s, want %d", cfg_.path, ErrIncompatibleVersion, parts[0], kCoreProtocolVersion));
  }
  // Compared as text, so the plug-in must print the plain decimal form; a leading zero would be
  // refused.
  if (parts[1] != std::to_string(cfg_.handshake.protocolVersion)) {
    return Fail(
        Errorf("%s: %w: %q, want %d", cfg_.path, ErrIncompatibleVersion, parts[1], cfg_.handshake.protocolVersion));
  }
  if (parts[2] != "unix") {
    return Fail(Errorf("%s: plug-in offered the unsupported network %q", cfg_.path, parts[2]));
  }
  // Only the one expected path is accepted, so an announcement cannot direct the client to a
  // socket elsewhere.
  if (parts[3] != *dir + "/" + kSocketName) {
    return Fail(Errorf("%s: plug-in announced a socket outside its private folder: %q", cfg_.path, parts[3]));
  }
  if (!SameSecret(parts[4], *token)) return Fail(Errorf("%s: %w", cfg_.path, ErrWrongToken));

  auto fd = Dial(parts[3]);
  if (!fd) return Fail(fd.error());

  Frame hello;
  hello.kind = FrameKind::kHello;
  hello.token = *token;
  if (Error err = WriteFrame(fd->Get(), EncodeFrame(hello))) {
    return Fail(Errorf("%s: plug-in handshake: %w", cfg_.path, err));
  }
  auto ack = ReadFrame(fd->Get(), deadline);
  // Folds a failed read into a failed decode, so the single test below covers a read error, a bad
  // frame and a frame of the wrong kind.
  Result<Frame> ackFrame = ack ? DecodeFrame(*ack) : Result<Frame>(Fail(ack.error()));
  if (!ackFrame || ackFrame->kind != FrameKind::kHelloAck) {
    // Running out of time gets its own error, so callers can tell a slow plug-in from one that
    // refused.
    if (!ackFrame && Is(ackFrame.error(), DeadlineExceeded)) {
      return Fail(Errorf("%s: %w (waited %v)", cfg_.path, ErrHandshakeTimeout, cfg_.startTimeout));
    }
    Error why = ackFrame ? NewError("unexpected frame") : ackFrame.error();
    return Fail(Errorf("%s: plug-in refused the connection: %w", cfg_.path, why));
  }
  // The hello exchange reads and writes the descriptor directly and must be over before Connection
  // takes it.
  auto conn = std::make_shared<Connection>(std::move(*fd));
  auto proto = std::make_shared<ProtocolImpl>(weak_from_this());
  {
    // Set together under one lock, so Dispense never sees a connection without its list of names.
    std::lock_guard lock(mu_);
    conn_ = conn;
    served_ = ackFrame->names;
    proto_ = proto;
  }
  Trace(Sprintf("plugin connected: path=%s plugins=%v", cfg_.path, ackFrame->names));
  return std::shared_ptr<ClientProtocol>(proto);
}

Result<std::string> ClientImpl::AwaitHandshakeLine(const Ctx& ctx, SteadyTime deadline) {
  // Wakes the wait when ctx ends; registered before the lock is taken.
  auto wake = ctx.OnCancel([this] {
    // Taking the lock closes the gap between the waiter's check of ctx and its going to sleep; a
    // wake-up sent in that gap would be lost.
    std::lock_guard l(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  // ready is false only when the deadline passed with no line, no ended child and no cancelled
  // ctx.
  bool ready = cv_.wait_until(lock, deadline, [&] { return handshakeLine_ || childEnded_ || ctx.Done(); });
  // A line that arrived wins over everything else, even if the child has ended since; Start judges
  // it by its content.
  if (handshakeLine_) return *handshakeLine_;
  // Skipped when the child has ended, because the reason for its exit says more than the
  // cancellation.
  if (ctx.Done() && !childEnded_) return Fail(Errorf("%s: plug-in start: %w", cfg_.path, ctx.Err()));
  if (!ready) return Fail(Errorf("%s: %w (waited %v)", cfg_.path, ErrHandshakeTimeout, cfg_.startTimeout));
  // The child ended after writing text without a newline, so that text never became a line. It is
  // quoted as the sign of a program that is not a plug-in.
  if (!stdoutPending_.empty()) {
    return Fail(Errorf("%s: %w: unexpected output %q", cfg_.path, ErrNotPlugin, Quotable(stdoutPending_, token_)));
  }
  // Its last words on standard error say why.
  std::string tail = Masked(proc_->Stderr(), token_);
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
  auto status = proc_->Status();
  std::string exit = status ? status->String() : std::string("exited");
  if (tail.empty()) return Fail(Errorf("%s: %w (%s)", cfg_.path, ErrExitedBeforeHandshake, exit));
  return Fail(Errorf("%s: %w (%s): %s", cfg_.path, ErrExitedBeforeHandshake, exit, tail));
}

// Chunks need not end at line breaks, so text is gathered in stdoutPending_. "ab" followed by "c"
// newline "d" yields the line "abc" and leaves "d" waiting for the next chunk.
void ClientImpl::OnOutput(common::OutputStream which, std::string_view chunk) {
  if (which == common::OutputStream::kStderr) {
    if (cfg_.childStderr) cfg_.childStderr(chunk);
    return;
  }
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mu_);
    stdoutPending_.append(chunk);
    size_t nl;
    while ((nl = stdoutPending_.find('\n')) != std::string::npos) {
      std::string line = stdoutPending_.substr(0, nl);
      stdoutPending_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!announced_) {
        announced_ = true;
        handshakeLine_ = std::move(line);
        cv_.notify_all();
      } else {
        // Masked under the lock, since token_ is guarded by it; tracing waits until the lock is
        // released.
        lines.push_back(Masked(std::move(line), token_));
      }
    }
    // Text this long without a newline is taken as the announcement at once, which wakes the start
    // instead of letting it run to the deadline.
    if (!announced_ && stdoutPending_.size() > kMaxHandshakeLine) {
      announced_ = true;
      handshakeLine_ = std::move(stdoutPending_);  // refused whole; quoted only in part
      // A moved-from string has no guaranteed content, so it is emptied explicitly before more
      // text is appended.
      stdoutPending_.clear();
      cv_.notify_all();
    }
    // After the announcement an overlong line is traced in pieces, which keeps the buffer bounded
    // for the life of the child.
    if (announced_ && stdoutPending_.size() > kMaxHandshakeLine) {
      lines.push_back(Masked(std::move(stdoutPending_), token_));
      stdoutPending_.clear();
    }
  }
  for (const auto& l : lines) Trace(Sprintf("plugin stdout: %s", l));
}

Result<common::Fd> ClientImpl::Dial(const std::string& socketPath) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The comparison leaves room for the ending zero, which the copy below includes: with 108 bytes,
  // a path may have 107.
  if (socketPath.size() >= sizeof addr.sun_path) {
    return Fail(Errorf("%s: socket path too long: %q", cfg_.path, socketPath));
  }
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  common::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Fail(common::SyscallError("socket", errno));
  int rc;
  do {
    rc = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return Fail(Errorf("%s: connect to the plug-in: %s", cfg_.path, common::ErrnoText(errno)));
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies these credentials, so the peer cannot choose them the way it chooses what
  // it prints.
  if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    return Fail(Errorf("%s: peer credentials: %s", cfg_.path, common::ErrnoText(errno)));
  }
  int pid = Pid();
  // Both must match, so a socket served by a helper process of the plug-in is refused as well.
  if (cred.pid != pid || cred.uid != ::getuid()) {
    return Fail(Errorf("%s: the plug-in's socket is served by another process (pid %d, want %d)", cfg_.path,
                       int(cred.pid), pid));
  }
  return fd;
}

void ClientImpl::RemoveDir() {
  std::string dir;
  {
    std::lock_guard lock(mu_);
    // Taking the name out makes a second call do nothing.
    dir = std::exchange(dir_, std::string());
  }
  // This guard matters: with an empty name the recursive removal below would be aimed at "/tmp"
  // itself.
  if (dir.empty()) return;
  ::unlink((dir + "/" + kSocketName).c_str());
  std::error_code ec;
  // The error_code form does not throw. Only the temporary folder is removed recursively; the
  // rmdir after it succeeds only when nothing else is left in the launch's folder.
  std::filesystem::remove_all(dir + "/" + std::string(kChildTempName), ec);
  ::rmdir(dir.c_str());
}

// Can be repeated: a later call finds the child ended, the waiter joined and the folder name
// already taken.
void ClientImpl::Kill() {
  std::lock_guard start(startMu_);
  KillLocked();
}

void ClientImpl::Abort() {
  std::lock_guard start(startMu_);
  KillLocked(/*abort=*/true);
}

// The pointers are copied under mu_ and the lock is let go, because the waiter and OnOutput need
// it while the child is stopping. The order matters: child first, then connection, waiter thread
// and folder.
void ClientImpl::KillLocked(bool abort) {
  std::shared_ptr<Connection> conn;
  std::shared_ptr<common::Process> proc;
  {
    std::lock_guard lock(mu_);
    conn = conn_;
    proc = proc_;
  }
  if (proc && !proc->Exited()) {
    Trace(Sprintf("stopping plugin: path=%s pid=%d", cfg_.path, proc->Pid()));
    // Ask first and give the plug-in the time to end its own work (its
    // browsers among it); only then SIGTERM to its group, and SIGKILL when
    // it is still there after the grace. One that stopped answering gets a
    // moment to quit and then SIGKILL.
    bool quit = false;
    // SendQuit returns an error, so the negation means that the request went out. Without a
    // working connection there is nothing to wait for and the signals follow at once.
    if (conn && !conn->Closed() && !conn->SendQuit()) {
      std::unique_lock lock(mu_);
      // Waiting releases mu_, which lets the waiter thread set childEnded_. The result is false
      // when the grace runs out first.
      quit = cv_.wait_for(lock, abort ? cfg_.abortGrace : cfg_.quitGrace, [&] { return childEnded_; });
    }
    if (!quit && abort) {
      (void)proc->Signal(SIGKILL);
      (void)proc->SignalGroup(SIGKILL);
    }
    // Returns once it has ended.
    if (!quit) proc->Terminate();
    auto st = proc->Status();
    Trace(Sprintf("plugin exited: path=%s %s", cfg_.path, st ? st->String() : std::string("exited")));
  }
  // Closed only now, since the quit request needed the connection open; the error given names the
  // stop as the reason.
  if (conn) conn->Close(Errorf("%w: the plug-in was stopped", ErrConnectionClosed));
  // Joined without holding mu_, because the thread takes that lock before it finishes.
  if (waiter_.joinable()) waiter_.join();
  // Comes last, once the child no longer needs its socket and temporary files.
  RemoveDir();
}

// A name must be known on both sides: in the configured set, which supplies the factory, and in
// the list the plug-in sent. The checks run in that order, with a missing connection reported
// between them.
Result<std::shared_ptr<PluginInterface>> ClientImpl::Dispense(std::string_view name) {
  std::shared_ptr<Connection> conn;
  bool served = false;
  {
    std::lock_guard lock(mu_);
    conn = conn_;
    for (const auto& n : served_) served = served || n == name;
  }
  auto it = cfg_.plugins.find(name);
  if (it == cfg_.plugins.end()) return Fail(Errorf("unknown plug-in type: %q", name));
  if (!conn) return Fail(NewError("plug-in is not connected"));
  if (!served) return Fail(Errorf("%s does not serve the plug-in %q", cfg_.path, name));
  // The caller is bound to this name on the shared connection. For the browser adapter, Client
  // wraps it in a BrowserAdapterRPC.
  return it->second->Client(NewConnectionCaller(conn, std::string(name)));
}

}  // namespace

// Made with make_shared because weak_from_this in Start needs a shared owner; otherwise
// ProtocolImpl would report the client as gone.
std::shared_ptr<Client> NewClient(ClientConfig config) { return std::make_shared<ClientImpl>(std::move(config)); }

}  // namespace tessaro::adapter::plugin
