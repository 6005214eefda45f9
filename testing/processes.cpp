/*
 * Answers questions about processes from Linux's /proc, a pidfd and waitid, without signalling or
 * reaping anything. ProcessesMentioning walks the numeric names in /proc and lets MentionsText
 * judge each one.
 */
#include "testing/processes.h"

#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "testing/temp_dir.h"

namespace tessaro::testing {
bool MentionsText(int pid, std::string_view text) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The process name may itself hold ')', so the last one is the anchor: in "42 (a) b) Z 1" the
  // state letter sits two characters after it.
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z') return false;
  std::string cmd = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(cmd.begin(), cmd.end(), '\0', ' ');
  return cmd.find(text) != std::string::npos;
}

bool WaitForExit(int pid, Duration limit) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // ESRCH means no such process exists, which counts as gone; other failures give false.
  if (fd < 0) return errno == ESRCH;
  // A pidfd polls readable once the process terminates, even while it is still an unreaped zombie.
  pollfd p{fd, POLLIN, 0};
  int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
  int rc;
  do {
    rc = ::poll(&p, 1, ms);
  } while (rc < 0 && errno == EINTR);
  ::close(fd);
  return rc > 0;
}

std::vector<int> ProcessesMentioning(std::string_view text) {
  std::vector<int> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  const int self = ::getpid();
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end != '\0' || pid <= 0 || pid == self) continue;
    if (MentionsText(static_cast<int>(pid), text)) out.push_back(static_cast<int>(pid));
  }
  ::closedir(d);
  return out;
}

bool HasChildProcesses() {
  siginfo_t info{};
  // WNOWAIT leaves an exited child for its owner to reap. With WNOHANG, children still running
  // give 0, so only ECHILD means there are none.
  int rc = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
  return !(rc < 0 && errno == ECHILD);
}

int OpenDescriptorCount() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n - 1;  // the listing's own descriptor
}

}  // namespace tessaro::testing
