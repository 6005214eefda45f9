// The helper programs brought into the "deps" folder at every start: the
// command-line tool and the script runner (through the dependency manager),
// the scripts archive and the phone launcher; then their paths in
// "app.yaml" where they are missing.
//
//   RunDependencyManager(*m, ctx, appDev, appConfig);   // once per start, blocking
//
// RunDependencyManager returns when the scripts, the phone launcher and the
// settings step are done; every download is bounded by its connect and
// stall limits. The tool and runner checks go on on the dependency
// manager's jobs. Each step's failure is logged and the next step runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/ctx.h"
#include "common/error.h"
#include "common/json/config.h"
#include "desktop-app/internal/cfg/cfg.h"

namespace tessaro::desktop::service {

class Manager;

inline constexpr std::string_view kPhoneLauncherFile = "phone_launcher_linux_amd64_webkit2_41";
inline constexpr std::string_view kScriptRunnerFile = "script_runner_linux_amd64.bin";

// SCRIPTS_URL and PHONE_LAUNCHER_URL are read through env (empty: the
// process environment).
void RunDependencyManager(Manager& m, const Ctx& ctx, std::string_view appDev, const cfg::AppConfig& config,
                          const common::EnvLookup& env = {});

// Register the tool and the script runner with the manager's dependency
// manager (fetched from appDev's "cli-qvx" and "script_runner-qvx" when
// appDev is set).
Error configureCliDependency(const Manager& m, std::string_view appDev, const cfg::AppConfig& config);
Error configureScriptRunnerDependency(const Manager& m, std::string_view appDev);

// Fetches "scripts.zip" (under override, else the manager's scripts
// address) and unpacks it into deps/scripts: files 0644, folders 0755,
// each file by a rename. Every entry is checked before anything is
// written, so a refused archive writes nothing.
Error DownloadScripts(const Manager& m, const Ctx& ctx, std::string_view override);

struct PhoneLauncherCheck {
  bool needDownload = false;
  // The remote version text to record once the executable is in place.
  std::optional<std::string> newVersion;
};
// Compares deps/phone_launcher/version with the remote version byte for
// byte; writes nothing but the folder.
Result<PhoneLauncherCheck> CheckAndUpdatePhoneLauncherVersion(const Manager& m);
// Puts the phone launcher in place (0755, by a rename).
Error DownloadPhoneLauncher(const Manager& m, std::string_view override);
// Records the downloaded version text (0644, atomically).
Error writePhoneLauncherVersion(std::string_view version);

// Sets "scriptsdirpath", "scriptrunnerpath" and "phonelauncherpath" in
// configs/app.yaml where the loader (file and QVX_ variables) finds them
// unset, or the phone launcher path names another file of its folder. Only
// those keys are written, into the file's own content; nothing is written
// when nothing changed, except that a missing file is created empty. The
// file ends 0644, replaced atomically.
Error UpdateAppConfig(const common::EnvLookup& env = {});

}  // namespace tessaro::desktop::service
