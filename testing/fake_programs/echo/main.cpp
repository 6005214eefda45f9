// Prints what it was started with, one item a line, so that tests can check
// argv, the environment, the working folder and standard input:
//   argv0=<argv[0]>
//   arg=<each argument>
//   cwd=<working folder>
//   env=<each NAME=VALUE>
//   nofile=<soft> <hard>   (the descriptor limits; "unlimited" for none)
//   stdin=<everything read from standard input>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  std::printf("argv0=%s\n", argv[0]);
  for (int i = 1; i < argc; ++i) std::printf("arg=%s\n", argv[i]);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd)) std::printf("cwd=%s\n", cwd);
  for (char** e = environ; *e; ++e) std::printf("env=%s\n", *e);
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    auto text = [](rlim_t n) { return n == RLIM_INFINITY ? std::string("unlimited") : std::to_string(n); };
    std::printf("nofile=%s %s\n", text(lim.rlim_cur).c_str(), text(lim.rlim_max).c_str());
  }
  std::string in;
  char buf[65536];
  ssize_t n;
  while ((n = read(0, buf, sizeof buf)) > 0) in.append(buf, static_cast<size_t>(n));
  std::printf("stdin=%s\n", in.c_str());
  return 0;
}
