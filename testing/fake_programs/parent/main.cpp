// A parent that starts a program and leaves it behind:
//   fake_parent <go-file> <program> [args...]
// starts the program as its child (standard streams shared), writes the
// child's pid to <go-file>.pid, waits until <go-file> exists (at most two
// minutes) and exits with 0 without waiting for the child. With
// FAKE_PARENT_FSIZE=<bytes> the child's file size limit is set to that.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fake_parent <go-file> <program> [args...]\n");
    return 2;
  }
  const std::string go = argv[1];
  pid_t pid = fork();
  if (pid < 0) return 3;
  if (pid == 0) {
    if (const char* limit = std::getenv("FAKE_PARENT_FSIZE")) {
      rlim_t n = std::strtoull(limit, nullptr, 10);
      struct rlimit rl {
        n, n
      };
      setrlimit(RLIMIT_FSIZE, &rl);
      signal(SIGXFSZ, SIG_IGN);
    }
    execv(argv[2], argv + 2);
    _exit(127);
  }
  const std::string pidFile = go + ".pid";
  const std::string tmp = pidFile + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    std::fprintf(f, "%d\n", static_cast<int>(pid));
    std::fclose(f);
    std::rename(tmp.c_str(), pidFile.c_str());
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (access(go.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}
