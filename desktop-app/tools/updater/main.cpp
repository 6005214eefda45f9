// The updater program's entry (see updater.h).
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "desktop-app/tools/updater/updater.h"

int main(int argc, char** argv) {
  // The desktop program that started us; it is about to quit.
  pid_t parent = ::getppid();
  if (const char* named = std::getenv(tessaro::desktop::updater::kParentPidEnv)) {
    if (const long pid = std::strtol(named, nullptr, 10); pid > 1) parent = static_cast<pid_t>(pid);
    ::unsetenv(tessaro::desktop::updater::kParentPidEnv);  // not for the programs we start
  }
  // A failed write is an error to handle, not the end of the process.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  return tessaro::desktop::updater::Run(std::vector<std::string>(argv, argv + argc), parent);
}
