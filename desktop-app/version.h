// The program's build-time values, its running version and the settings of
// its background jobs.
//
//   std::string version = getLocalVersion();        // APP_VERSION, else
//   Version JobSettings jobs = getAppConfig(headless, version);
#pragma once

#include <string>
#include <string_view>

#include "common/json/config.h"
#include "common/time.h"

namespace tessaro::desktop {

// Fixed when the program is built (cmake/build_values.cmake).
extern const std::string_view Version;          // e.g. "12.18.0"; "development" without a release number
extern const std::string_view BuildKind;        // "dev" selects the development window title
extern const std::string_view UpcomingRelease;  // shown in the development window title
extern const std::string_view LauncherVersion;  // shown in the development window title
// The public-IP service of the distribution address; empty in development
// and test builds, so that the lookup fails at once.
extern const std::string_view IPInfoServiceURL;

// APP_VERSION when it is set and not empty; else builtIn, where
// "development" counts as "0.0.0". Logs "App Version: %s" at info level.
std::string getLocalVersion(std::string_view builtIn = Version, const common::EnvLookup& env = {});

// Defaults of the background jobs (the service manager applies them).
inline constexpr Duration kDefaultUpdateInterval = std::chrono::hours(1);
inline constexpr Duration kDefaultLogUploadInterval = std::chrono::hours(6);
inline constexpr Duration kDefaultLogUploadDelay = std::chrono::seconds(30);

// The settings of the shell's background jobs, from DESKTOP_UPDATE_INTERVAL,
// LOG_UPLOAD_INTERVAL and LOG_UPLOAD_DELAY (Go duration texts, "1h30m").
struct JobSettings {
  std::string version;
  bool headless = false;
  Duration updateInterval{0};     // zero: unset, the service manager's default (1 hour)
  Duration logUploadInterval{0};  // zero: unset, the default (6 hours)
  // Zero: unset, the default (30 seconds); negative: no delay at all. The
  // service manager takes it as it stands and applies both rules.
  Duration logUploadDelay{0};

  // The values in use: an unset one takes its default.
  Duration UpdateIntervalOrDefault() const {
    return updateInterval > Duration(0) ? updateInterval : kDefaultUpdateInterval;
  }
  Duration LogUploadIntervalOrDefault() const {
    return logUploadInterval > Duration(0) ? logUploadInterval : kDefaultLogUploadInterval;
  }
};

// An unset, unreadable or zero value is unset; a negative interval too; a
// negative delay is kept: it means no delay.
JobSettings getAppConfig(bool headless, std::string version, const common::EnvLookup& env = {});

}  // namespace tessaro::desktop
