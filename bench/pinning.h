// Benchmarks that compare two loops on one machine run pinned to one CPU by
// default, so that both sides see the same core; "--spread" lets them run
// anywhere. Call before any thread starts, so that every thread inherits it.
#pragma once

#include <sched.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace tessaro::bench {

// Pins the process to the CPU it runs on.
inline void PinToThisCpu() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(std::max(0, sched_getcpu()), &one);
  sched_setaffinity(0, sizeof one, &one);
}

// Returns argv without "--spread" (for benchmark::Initialize); pins the
// process to the CPU it runs on unless "--spread" was given.
inline std::vector<char*> PinUnlessSpread(int argc, char** argv) {
  std::vector<char*> args;
  bool spread = false;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--spread") {
      spread = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  if (!spread) PinToThisCpu();
  return args;
}

}  // namespace tessaro::bench
