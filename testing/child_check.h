// Checks inside a death-test child that runs a scenario of process-wide
// state (loggers made once per process): the first broken expectation
// becomes the child's message and exit status 2; ChildPass removes the
// child's own folders (its destructors never run) and exits with 0.
//
//   void Scenario() {
//     TempDir dir;
//     CHILD_CHECK(ok, "what went wrong");
//     ChildPass({&dir});
//   }
//   EXPECT_EXIT(Scenario(), ::testing::ExitedWithCode(0), "");
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "testing/temp_dir.h"

#define CHILD_CHECK(cond, msg)                                \
  do {                                                        \
    if (!(cond)) {                                            \
      std::fprintf(stderr, "%s\n", std::string(msg).c_str()); \
      std::fflush(stderr);                                    \
      std::_Exit(2);                                          \
    }                                                         \
  } while (0)

namespace tessaro::testing {

[[noreturn]] inline void ChildPass(std::initializer_list<const TempDir*> dirs) {
  for (const TempDir* d : dirs) {
    std::error_code ec;
    std::filesystem::remove_all(d->Path(), ec);
  }
  std::_Exit(0);
}

}  // namespace tessaro::testing
