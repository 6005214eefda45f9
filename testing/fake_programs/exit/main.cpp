// Ends as told:
//   code <n>          exits with status n
//   signal <n>        is ended by signal n (its default action)
//   flood <bytes>     writes that many bytes of numbered lines, then exits 0
//   partial <text>    writes text without a line feed, then exits 0
//   skip-stdin        exits 0 at once without reading standard input
//   wait              prints "ready" and waits for a signal (default actions)
//   late-write        prints "ready", waits for SIGUSR1, then writes a line:
//                     exits 0 when it was written, 5 when it met EPIPE
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  const char* arg = argc > 2 ? argv[2] : "0";
  if (mode == "code") return std::atoi(arg);
  if (mode == "signal") {
    int sig = std::atoi(arg);
    signal(sig, SIG_DFL);
    raise(sig);
    pause();
    return 3;
  }
  if (mode == "flood") {
    long left = std::atol(arg);
    for (long i = 0; left > 0; ++i) {
      char line[64];
      int n = std::snprintf(line, sizeof line, "line %08ld\n", i);
      if (n > left) n = static_cast<int>(left);
      if (write(1, line, static_cast<size_t>(n)) != n) return 4;
      left -= n;
    }
    return 0;
  }
  if (mode == "partial") {
    if (write(1, arg, std::strlen(arg)) < 0) return 4;
    return 0;
  }
  if (mode == "skip-stdin") return 0;
  if (mode == "late-write") {
    sigset_t usr1, before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, &before);
    signal(SIGUSR1, [](int) {});
    if (write(1, "ready\n", 6) != 6) return 4;
    sigsuspend(&before);
    if (write(1, "late\n", 5) == 5) return 0;
    return errno == EPIPE ? 5 : 4;
  }
  if (mode == "wait") {
    if (write(1, "ready\n", 6) != 6) return 4;
    for (;;) pause();
  }
  return 2;
}
