/*
 * Derives the running version and the background job settings from environment variables. Both
 * public functions read through a lookup that falls back to the process environment when the
 * caller passes an empty one, which lets tests supply a fixed map. The version is handed to
 * getAppConfig by the caller, not looked up again there.
 */
#include "desktop-app/version.h"

#include <algorithm>

#include "desktop-app/internal/log/log.h"

namespace tessaro::desktop {
namespace {

// The duration of a variable; zero when unset or unreadable.
Duration EnvDuration(const common::EnvLookup& env, const std::string& name) {
  std::optional<std::string> text = env(name);
  if (!text) return Duration(0);
  auto d = ParseDuration(*text);
  return d ? *d : Duration(0);
}

}  // namespace

std::string getLocalVersion(std::string_view builtIn, const common::EnvLookup& env) {
  const common::EnvLookup lookup = env ? env : common::ProcessEnv();
  std::string version;
  if (std::optional<std::string> v = lookup("APP_VERSION"); v && !v->empty()) {
    version = *v;
  } else {
    version = builtIn == "development" ? "0.0.0" : std::string(builtIn);
  }
  log::Log().Infof("App Version: %s", version);
  return version;
}

JobSettings getAppConfig(bool headless, std::string version, const common::EnvLookup& env) {
  const common::EnvLookup lookup = env ? env : common::ProcessEnv();
  JobSettings s;
  s.version = std::move(version);
  s.headless = headless;
  // Clamping makes a negative interval zero, which counts as unset: "-1h" is stored as 0, and
  // UpdateIntervalOrDefault then gives one hour.
  s.updateInterval = std::max(EnvDuration(lookup, "DESKTOP_UPDATE_INTERVAL"), Duration(0));
  s.logUploadInterval = std::max(EnvDuration(lookup, "LOG_UPLOAD_INTERVAL"), Duration(0));
  s.logUploadDelay = EnvDuration(lookup, "LOG_UPLOAD_DELAY");
  return s;
}

}  // namespace tessaro::desktop
