// Writes <n> lines, alternating standard output and standard error, each
// with one unbuffered write: "out 0", "err 1", "out 2", ...
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 10;
  for (int i = 0; i < n; ++i) {
    char line[32];
    const bool out = i % 2 == 0;
    int len = std::snprintf(line, sizeof line, "%s %d\n", out ? "out" : "err", i);
    if (write(out ? 1 : 2, line, static_cast<size_t>(len)) != len) return 1;
  }
  return 0;
}
