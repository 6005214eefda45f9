// Tessaro desktop program.
#include <cstdio>

#include "common/format.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fputs(tessaro::Sprintf("Tessaro %s\n", TESSARO_VERSION).c_str(), stdout);
  std::fputs("The launcher and its window are not built yet; run `make test` to exercise what is.\n", stdout);
  return 0;
}
