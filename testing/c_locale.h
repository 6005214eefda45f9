// The process under LC_ALL=C for a scope, as a program that takes its
// locale from the environment (setlocale(LC_ALL, "")) starts in it; the
// variable and the locale are put back after.
#pragma once

#include <locale.h>

#include <string>

#include "testing/temp_dir.h"

namespace tessaro::testing {

class ScopedCLocale {
 public:
  ScopedCLocale() : previous_(::setlocale(LC_ALL, nullptr)) { ::setlocale(LC_ALL, ""); }
  ~ScopedCLocale() { ::setlocale(LC_ALL, previous_.c_str()); }
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

 private:
  std::string previous_;
  ScopedEnv env_{"LC_ALL", "C"};  // set before the constructor's body runs
};

}  // namespace tessaro::testing
