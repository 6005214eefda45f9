/*
 * Decides whether a process becomes the running instance or passes its launch on, with a file lock
 * for the decision and a Unix socket for the transfer. Open checks the id and folder, then loops:
 * winning the lock leads to Listen, which builds the channel, and losing it leads to Connect and
 * HandOver. Serve starts one thread that waits on the listener and a wake descriptor and turns
 * accepted connections into callbacks through Receive. The socket file is replaced or removed only
 * while the lock is held.
 */
#include "desktop-app/internal/webview/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"

namespace tessaro::desktop::webview {

namespace {

using Clock = std::chrono::steady_clock;

// Upper bound for the body a receiver allocates, 1 MiB; the 4-byte length could otherwise ask for
// almost 4 GiB.
constexpr size_t kMaxMessage = 1 << 20;
constexpr auto kHandOverLimit = std::chrono::seconds(5);
constexpr auto kConnectionLimit = std::chrono::seconds(2);
constexpr char kAck = 'K';

Error SysError(std::string_view what, int err) { return common::SyscallError(what, err); }

using common::Fd;

// The id becomes a file name in the instance folder, so "/" is refused and the result cannot point
// outside it.
bool ValidId(const std::string& id) {
  if (id.empty() || id == "." || id == ".." || id.size() > 64) return false;
  for (char c : id) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A folder of this user that nobody else can enter or list.
Result<void> CheckPrivate(const std::filesystem::path& folder) {
  // lstat does not follow links, so a link to a folder fails the S_ISDIR test below.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return Fail(SysError(Sprintf("instance folder %s", folder.string()), errno));
  // The mask covers all group and other bits: mode 0700 passes, while 0750 leaves 050 and is
  // refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return Fail(Errorf("instance folder %s is not a private folder of this user", folder.string()));
  }
  return {};
}

// An existing folder is no error here; CheckPrivate then judges it like a new one. Only the last
// path level is created, so a missing parent fails.
Result<void> EnsurePrivate(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(SysError(Sprintf("create instance folder %s", folder.string()), errno));
  }
  return CheckPrivate(folder);
}

Result<sockaddr_un> SocketAddress(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // sun_path must also hold the closing NUL, hence >=: with the 108 bytes of Linux, the longest
  // accepted path has 107. The copy below takes that NUL along.
  if (p.size() >= sizeof(addr.sun_path)) return Fail(Errorf("instance socket path %s is too long", p));
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// The user on the other side of a connected Unix socket.
Result<uid_t> PeerUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return Fail(SysError("read peer credentials", errno));
  return cred.uid;
}

// Waits until fd is ready for events or the deadline passes.
bool WaitReady(int fd, short events, Clock::time_point deadline) {
  // The remaining time is computed anew each round, so interruptions by signals do not extend the
  // wait. Less than a full millisecond left counts as expired. False means either the deadline or
  // a failed poll.
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Loops because a stream socket may deliver fewer bytes than asked for. With n of 0 it succeeds at
// once without touching the socket.
Result<void> ReadFull(int fd, char* buf, size_t n, Clock::time_point deadline) {
  size_t got = 0;
  while (got < n) {
    if (!WaitReady(fd, POLLIN, deadline)) return Fail(NewError("timed out"));
    ssize_t r = ::recv(fd, buf + got, n - got, 0);
    if (r == 0) return Fail(NewError("connection closed early"));
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(SysError("read", errno));
    }
    got += static_cast<size_t>(r);
  }
  return {};
}

Result<void> WriteFull(int fd, const char* buf, size_t n, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < n) {
    if (!WaitReady(fd, POLLOUT, deadline)) return Fail(NewError("timed out"));
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE would by
    // default end the process.
    ssize_t r = ::send(fd, buf + sent, n - sent, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(SysError("write", errno));
    }
    sent += static_cast<size_t>(r);
  }
  return {};
}

std::string Encode(const SecondInstanceLaunch& launch) {
  nlohmann::json doc = {{"args", launch.args}, {"workingDirectory", launch.workingDirectory}};
  // The replace handler swaps invalid UTF-8 for U+FFFD, where the default handler would throw.
  // Arguments that are not valid UTF-8 therefore arrive altered.
  std::string body = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  uint32_t n = static_cast<uint32_t>(body.size());
  // Highest byte first, as Receive reads it: a body of 300 bytes gets the prefix 00 00 01 2C.
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
  return out + body;
}

Result<SecondInstanceLaunch> Decode(std::string_view body) {
  // With exceptions turned off, bad input, including an empty body, yields a discarded value that
  // the next line rejects.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail(NewError("not a JSON object"));
  SecondInstanceLaunch launch;
  auto args = doc.find("args");
  if (args == doc.end() || !args->is_array()) return Fail(NewError("args must be a list"));
  for (const auto& a : *args) {
    if (!a.is_string()) return Fail(NewError("args must be texts"));
    launch.args.push_back(a.get<std::string>());
  }
  auto wd = doc.find("workingDirectory");
  // A missing or non-text workingDirectory is tolerated and stays empty, unlike args, which must
  // be there.
  if (wd != doc.end() && wd->is_string()) launch.workingDirectory = wd->get<std::string>();
  return launch;
}

// Connects to the running instance; an empty Fd when nobody listens yet.
Result<Fd> Connect(const sockaddr_un& addr) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Fail(SysError("instance socket", errno));
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    // ENOENT means no socket file yet, ECONNREFUSED a file nobody listens on. These and EAGAIN
    // give the empty Fd that makes Open try again; other errors end the start.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return Fd();
    return Fail(SysError("connect to the running instance", errno));
  }
  return fd;
}

// Sends the launch and waits for the one-byte answer, with one deadline for both. The peer's user
// is checked before the first byte goes out, so the arguments do not reach another user's process.
Result<void> HandOver(Fd fd, const SecondInstanceLaunch& launch) {
  auto deadline = Clock::now() + kConnectionLimit;
  auto peer = PeerUser(fd.Get());
  if (!peer) return Fail(peer.error());
  if (*peer != ::geteuid()) return Fail(Errorf("the running instance belongs to user %d", *peer));
  std::string msg = Encode(launch);
  if (auto w = WriteFull(fd.Get(), msg.data(), msg.size(), deadline); !w) {
    return Fail(Wrap(w.error(), "hand the arguments to the running instance"));
  }
  char ack = 0;
  if (auto r = ReadFull(fd.Get(), &ack, 1, deadline); !r || ack != kAck) {
    return Fail(NewError("the running instance did not take the arguments"));
  }
  return {};
}

// Owns the lock, the listening socket and the serving thread; as long as it lives, other starts
// with the same id and folder find the lock taken.
class InstanceChannelImpl final : public InstanceChannel {
 public:
  InstanceChannelImpl(Fd lock, Fd listener, std::filesystem::path socketPath, Fd wake)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        socketPath_(std::move(socketPath)),
        wake_(std::move(wake)) {}

  ~InstanceChannelImpl() override {
    uint64_t one = 1;
    if (::write(wake_.Get(), &one, sizeof(one)) < 0) {
      // The thread then ends at the next connection; nothing else to do.
    }
    // The thread uses the members, so it must end before they are closed. The join waits for a
    // Receive or onLaunch in progress, so the channel must not be destroyed from inside onLaunch:
    // the thread would join itself.
    if (thread_.joinable()) thread_.join();
    listener_.Close();
    ::unlink(socketPath_.c_str());  // still ours: the lock is held until here
    lock_.Close();
  }

  void Serve(std::function<void(SecondInstanceLaunch)> onLaunch) override {
    // A second call is ignored and the first callback stays in place.
    if (thread_.joinable()) return;
    thread_ = std::thread([this, onLaunch = std::move(onLaunch)] {
      // Linux allows 15 characters plus the NUL for a thread name; this one has exactly 15.
      pthread_setname_np(pthread_self(), "single-instance");
      Loop(onLaunch);
    });
  }

 private:
  // Handles connections one after the other: a slow sender or a long onLaunch delays the next
  // launch, which waits in the listen backlog.
  void Loop(const std::function<void(SecondInstanceLaunch)>& onLaunch) {
    while (true) {
      pollfd p[2] = {{listener_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
      int n = ::poll(p, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the listener, so a stop wins over waiting connections. Nobody reads the
      // eventfd, so it stays signalled once written.
      if (p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      Fd conn(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      auto launch = Receive(conn.Get());
      // Closed before the callback, so the second start does not depend on how long onLaunch
      // takes. A failed Receive closes it without an answer, and the sender reports that.
      conn.Close();
      if (launch && onLaunch) onLaunch(std::move(*launch));
    }
  }

  static Result<SecondInstanceLaunch> Receive(int fd) {
    auto deadline = Clock::now() + kConnectionLimit;
    auto peer = PeerUser(fd);
    if (!peer) return Fail(peer.error());
    if (*peer != ::geteuid()) return Fail(NewError("a launch from another user"));
    unsigned char len[4];
    if (auto r = ReadFull(fd, reinterpret_cast<char*>(len), 4, deadline); !r) return Fail(r.error());
    size_t n = (size_t{len[0]} << 24) | (size_t{len[1]} << 16) | (size_t{len[2]} << 8) | size_t{len[3]};
    if (n > kMaxMessage) return Fail(NewError("launch message too large"));
    std::string body(n, '\0');
    if (auto r = ReadFull(fd, body.data(), n, deadline); !r) return Fail(r.error());
    auto launch = Decode(body);
    if (!launch) return Fail(launch.error());
    // The answer confirms a decoded launch, not a handled one. If it cannot be sent, the launch is
    // dropped, matching the failure the sender sees.
    if (auto w = WriteFull(fd, &kAck, 1, deadline); !w) return Fail(w.error());
    return launch;
  }

  Fd lock_;
  Fd listener_;
  std::filesystem::path socketPath_;
  Fd wake_;
  std::thread thread_;
};

// Call only with the lock held: a socket file found now is a leftover of an ended instance. It has
// to go first, since bind fails on an existing path.
Result<std::unique_ptr<InstanceChannel>> Listen(Fd lock, const std::filesystem::path& socketPath,
                                                const sockaddr_un& addr) {
  if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT) {
    return Fail(SysError(Sprintf("remove stale instance socket %s", socketPath.string()), errno));
  }
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return Fail(SysError("instance socket", errno));
  if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    return Fail(SysError(Sprintf("bind instance socket %s", socketPath.string()), errno));
  }
  ::chmod(socketPath.c_str(), 0600);
  if (::listen(listener.Get(), 16) != 0) return Fail(SysError("listen on the instance socket", errno));
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) return Fail(SysError("instance channel eventfd", errno));
  return std::make_unique<InstanceChannelImpl>(std::move(lock), std::move(listener), socketPath, std::move(wake));
}

}  // namespace

std::filesystem::path DefaultInstanceFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The check applies to the runtime folder itself; the "tessaro" folder inside it is created and
  // checked later by Open. For user 1000 the fallback is /tmp/tessaro-1000.
  if (runtime && runtime[0] == '/' && CheckPrivate(runtime)) return std::filesystem::path(runtime) / "tessaro";
  return std::filesystem::path("/tmp") / Sprintf("tessaro-%d", ::geteuid());
}

Result<std::unique_ptr<InstanceChannel>> InstanceChannel::Open(const std::string& id,
                                                               const std::filesystem::path& folder,
                                                               const SecondInstanceLaunch& launch) {
  if (!ValidId(id)) return Fail(Errorf("invalid single-instance id %q", id));
  std::filesystem::path dir = folder.empty() ? DefaultInstanceFolder() : folder;
  if (auto ok = EnsurePrivate(dir); !ok) return Fail(ok.error());
  std::filesystem::path lockPath = dir / (id + ".lock");
  std::filesystem::path socketPath = dir / (id + ".sock");
  auto addr = SocketAddress(socketPath);
  if (!addr) return Fail(addr.error());

  // Either the lock is ours, or its holder listens (it binds right after
  // taking the lock); a holder that ends meanwhile frees the lock for us.
  auto deadline = Clock::now() + kHandOverLimit;
  auto pause = std::chrono::milliseconds(2);
  while (true) {
    // O_NOFOLLOW refuses a link at this path. O_CLOEXEC keeps the descriptor from programs started
    // later, whose copy would hold the lock beyond this process. The lock file is left in place on
    // exit, since removing it could let two starts lock different files.
    Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) return Fail(SysError(Sprintf("open instance lock %s", lockPath.string()), errno));
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) == 0) return Listen(std::move(lock), socketPath, *addr);
    if (errno != EWOULDBLOCK) return Fail(SysError("take the instance lock", errno));
    lock.Close();

    auto conn = Connect(*addr);
    if (!conn) return Fail(conn.error());
    if (*conn) {
      // A failed hand-over is returned, not retried: if only the answer was lost, another try
      // could deliver the same launch twice.
      if (auto ok = HandOver(std::move(*conn), launch); !ok) return Fail(ok.error());
      return std::unique_ptr<InstanceChannel>();
    }
    if (Clock::now() >= deadline) return Fail(NewError("the running instance does not answer"));
    std::this_thread::sleep_for(pause);  // the holder is between its lock and its listen
    // The pauses run 2, 4, 8, 16, 32, 64 and then 100 ms, so a short gap costs little and a long
    // one does not spin.
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

}  // namespace tessaro::desktop::webview
