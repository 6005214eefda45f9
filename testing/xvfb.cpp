#include "testing/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/format.h"
#include "common/oserror.h"
#include "testing/temp_dir.h"

// Fontconfig's caches, JavaScriptCore's heap and GLib's start-up buffers
// live until exit, and the leak checker of the sanitizer build would report
// them. None is ours; the checker's fast unwinder stops inside these
// libraries, so a stack through them shows no frame of ours either way.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libglib-2.0.so\n";
}

namespace tessaro::testing {

namespace {

std::string FindProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    std::string candidate = dir + "/" + std::string(name);
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

struct Server {
  pid_t pid = -1;
  std::string display;
  Error err;
  std::optional<TempDir> runtimeDir;  // made for this process; removed with it

  ~Server() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Reads the display number that Xvfb writes to its -displayfd.
Result<std::string> ReadDisplay(int fd) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string got;
  while (got.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fail(NewError("Xvfb did not report its display in time"));
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buf[32];
    ssize_t r = ::read(fd, buf, sizeof(buf));
    if (r == 0) return Fail(NewError("Xvfb ended before reporting its display"));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(common::SyscallError("read from Xvfb", errno));
    }
    got.append(buf, static_cast<size_t>(r));
  }
  return ":" + got.substr(0, got.find('\n'));
}

Result<pid_t> StartXvfb(int* readFd) {
  std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty()) return Fail(NewError("Xvfb is not installed (scripts/setup installs it)"));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(common::SyscallError("pipe", errno));
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t parent = ::getpid();
  const char* argv[] = {xvfb.c_str(), "-displayfd",   "3",        "-nolisten", "tcp", "-screen",
                        "0",          "1280x1024x24", "-noreset", nullptr};
  pid_t pid = ::fork();
  if (pid < 0) return Fail(common::SyscallError("fork", errno));
  if (pid == 0) {
    // Only async-signal-safe calls here.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(fds[1], 3);  // the copy has no close-on-exec
    if (devnull >= 0) {
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (devnull >= 0) ::close(devnull);
  *readFd = fds[0];
  return pid;
}

void PrepareEnvironment(Server& server) {
  const std::string& display = server.display;
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  // No session bus: libnotify and GIO fail at once instead of looking for one.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessaro-test-bus", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GTK_A11Y", "none", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  // Software rendering only: a developer's GPU must not change what tests see.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    server.runtimeDir.emplace();  // mode 0700
    if (!server.runtimeDir->Path().empty()) ::setenv("XDG_RUNTIME_DIR", server.runtimeDir->Path().c_str(), 1);
  }
}

}  // namespace

Result<std::string> HeadlessDisplay() {
  static std::mutex mu;
  static Server server;
  std::lock_guard lock(mu);
  if (!server.display.empty()) return server.display;
  if (server.err) return Fail(server.err);
  int fd = -1;
  auto pid = StartXvfb(&fd);
  if (!pid) {
    server.err = pid.error();
    return Fail(server.err);
  }
  server.pid = *pid;
  auto display = ReadDisplay(fd);
  ::close(fd);
  if (!display) {
    server.err = display.error();
    return Fail(server.err);
  }
  server.display = *display;
  PrepareEnvironment(server);
  return server.display;
}

}  // namespace tessaro::testing
