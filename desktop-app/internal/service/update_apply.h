// The road of an update after the version policy: the automatic checker,
// the build for this system downloaded into the desktop folder as
// "desktop.bin" with its version in "cloud_version.txt", and the hand-over
// to the updater program followed by the program's own exit.
//
// The manager's StartAutoUpdateChecker, StartUpdate and ApplyUpdate run
// these with the manager's UpdateEnv. Every write of "desktop.bin" and
// "cloud_version.txt" holds UpdateEnv::filesMu, so the automatic check and
// a user's StartUpdate never interleave; the version file is written after
// the build is in place, atomically, 0644.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "desktop-app/internal/service/cloud_download.h"
#include "desktop-app/internal/service/semver.h"

namespace tessaro::desktop::service {

class Manager;

inline constexpr std::string_view kAppBinary = "AppBinary";
inline constexpr std::string_view kLocalVersionFile = "cloud_version.txt";
inline constexpr std::string_view kDefaultOsRelease = "/etc/os-release";
inline constexpr Duration kAutoUpdateFirstDelay = std::chrono::seconds(3);
inline constexpr Duration kQuitDelay = std::chrono::milliseconds(500);

// A gate opened once; waiters give up when their Ctx ends.
class Latch {
 public:
  void Release();
  // True once released; false when ctx ended first.
  bool Wait(const Ctx& ctx);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// What the update road needs beyond the manager's public methods.
struct UpdateEnv {
  std::shared_ptr<Clock> clock;
  std::string osReleasePath;   // empty: kDefaultOsRelease
  std::string executablePath;  // empty: this process's executable
  std::span<const unsigned char> updaterProgram;
  std::mutex filesMu;  // every write of "desktop.bin" and "cloud_version.txt"
  Latch distSettled;   // the distribution address is settled
  std::atomic<bool> checkerStarted{false};
};

// ---- Names and paths ----

// The keys and values of an os-release file ('#' lines and blank lines
// skipped, split at the first '=', double quotes around values dropped, a
// later key wins).
Result<std::map<std::string, std::string>> getLinuxDistro(const std::string& path);
// "desktop-linux-<ID>-<VERSION_ID>_amd64.bin.tar.gz".
Result<std::string> getCloudAppFileName(const std::string& osReleasePath);
// "desktop.bin" (amd64 only).
Result<std::string> getLocalAppFileName();
Result<std::string> getLocalBinaryPath(std::string_view dir);
// base / desktop folder / "latest" / archive name.
Result<std::string> getLatestCloudBinaryPath(const Manager& m, const UpdateEnv& env, std::string_view key);
// The text up to and including the first ".app" when path holds ".app/",
// else path.
std::string getAppBundleRoot(std::string_view path);

// ---- Local files ----

// Whether path can be examined; the reason is logged at warning level when not.
bool isFileExists(const Manager& m, const std::string& path);
// The version the file names; 0.0.0 when it is missing or not a version,
// 0.0.0 with the error when it cannot be read.
Result<SemVersion> getLatestAppVersionOnLocal(const Manager& m, const std::string& path);
// Replaces the version file with text (0644, atomically).
Error writeLocalVersionFile(const Manager& m, const std::string& path, std::string_view text);
bool needToDownloadApp(const Manager& m, const std::string& versionFile, const SemVersion& wanted,
                       const std::string& programFile);

// ---- Download ----

Result<TempDownload> getLatestCloudBinary(const Manager& m, const UpdateEnv& env, const Ctx& ctx, std::string_view key);
// Under filesMu: the build, then the version file.
Error downloadLatestBinary(const Manager& m, const UpdateEnv& env, const Ctx& ctx, const std::string& programFile,
                           const std::string& versionFile, std::string_view version);
// Makes sure "desktop.bin" holds version; holds filesMu throughout.
Error downloadLatestVersion(const Manager& m, UpdateEnv& env, const Ctx& ctx, const SemVersion& version);

// ---- The checker ----

// One automatic check: the policy, the download, then "update-ready"
// (window mode only). Failures are logged.
void checkAndUpdateApp(Manager& m, UpdateEnv& env, const Ctx& ctx);
// The checker's loop, on the calling thread, until ctx ends.
void RunAutoUpdateChecker(Manager& m, UpdateEnv& env, const Ctx& ctx, Duration interval);

// ---- The hand-over ----

// Nothing when "desktop.bin" is a regular file and "cloud_version.txt"
// names a version other than the running one.
Error CheckUpdateReady(const Manager& m, UpdateEnv& env);
// Writes the updater as "app_updater.bin" (0755) into a new folder
// "desktop_app_updater_*" of the temporary folder.
Result<std::string> extractEmbeddedUpdater(const UpdateEnv& env);
Error startDetachedUpdater(const Manager& m, const std::string& updaterPath, const std::string& newBinary,
                           const std::string& target);
Error startUpdater(const Manager& m, const UpdateEnv& env);
// Waits 500 ms, skips the close confirmation and asks the shell to quit.
void quitApp(const Manager& m, const UpdateEnv& env);

void RunStartUpdate(Manager& m, UpdateEnv& env);
void RunApplyUpdate(Manager& m, UpdateEnv& env);

extern const Error ErrNoUpdateAvailable;  // "no update available"

}  // namespace tessaro::desktop::service
