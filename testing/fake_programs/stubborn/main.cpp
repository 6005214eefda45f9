// Ignores SIGTERM and runs until killed. Prints "ready <pid>" once it
// ignores the signal. With "tree", it first starts a child of its own that
// does the same and prints "child <pid>"; both keep standard output open.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

static void Stay() {
  for (;;) pause();
}

int main(int argc, char** argv) {
  signal(SIGTERM, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "tree") == 0) {
    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      std::printf("child %d\n", static_cast<int>(getpid()));
      std::fflush(stdout);
      Stay();
    }
  }
  std::printf("ready %d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  Stay();
}
