/*
 * Keeps the name in a function-local static behind a mutex; AppName copies it while the lock is
 * held, so callers never share the string.
 */
#include "launcher/internal/cfg/app_name.h"

#include <mutex>
#include <utility>

namespace tessaro::launcher::cfg {
namespace {

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

std::string& Name() {
  static std::string name = kDefaultAppName;
  return name;
}

}  // namespace

std::string AppName() {
  std::lock_guard lock(Mu());
  return Name();
}

void SetAppName(std::string name) {
  std::lock_guard lock(Mu());
  Name() = std::move(name);
}

}  // namespace tessaro::launcher::cfg
