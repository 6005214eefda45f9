// The service manager: what the shell's background work shares (running
// version, job intervals, the desktop folder, the logger, the log-upload
// cache, the dependency manager, the helper download addresses and the
// launcher's desktop adapter), and the window context it runs with.
//
//   service::SetupDistURL();                               // once, at start
//   auto cache = service::NewLogCache();
//   auto m = service::New(logger, version, headless, cfg.AppUpdateInterval, cfg.LogUploadInterval,
//                         cfg.LogUploadDelay, cache, adapter, dependencyManager);
//   m->AssignDesktopContext({windowCtx, [&](auto name, auto data) { (void)window->Emit(name, data); }});
//
// Threads: New and AssignDesktopContext run on the shell's thread before the
// jobs start; every other method may be called from any thread at once.
// The manager shares, never owns, the logger, cache, adapter and
// dependency manager.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/logger.h"
#include "common/sync/expiring_cache.h"
#include "common/time.h"
#include "desktop-app/internal/machineconfig/machineconfig.h"

namespace tessaro::launcher::desktop {
class Adapter;
}  // namespace tessaro::launcher::desktop
namespace tessaro::desktop::dependencymanager {
class DependencyManager;
}  // namespace tessaro::desktop::dependencymanager
namespace tessaro::common {
class TaskGroup;
}  // namespace tessaro::common

namespace tessaro::desktop::service {

// ---- Package values: the distribution address ----

// Unscrambles the stored distribution template and forms the three derived
// templates (again: a template set for a test is replaced).
void SetupDistURL();
// The distribution template, with the CDN label's "%s" still in it.
std::string DistURL();
// Replaces the template and the derived ones (tests; the phone launcher's
// version address has no setting of its own).
void SetDistURL(std::string tmpl);
// DistURL() + "/scripts", "/phone_launcher/latest-build", "/phone_launcher/latest".
std::string ScriptsTemplateURL();
std::string PhoneLauncherTemplateURL();
std::string LatestPhoneLauncherTemplateURL();

// ---- The manager ----

// The last uploaded log day, kept under kLogCheckpointKey.
using LogCache = common::ExpiringCache<std::string, std::string>;
inline constexpr std::string_view kLogCheckpointKey = "log:latest:day";
inline constexpr std::string_view kLogCheckpointFile = "latest_log_upload.txt";
// Entries live 12 hours; expired ones are swept once a day.
std::shared_ptr<LogCache> NewLogCache(std::shared_ptr<Clock> clock = nullptr);

inline constexpr Duration kDefaultAppUpdateInterval = std::chrono::hours(1);
inline constexpr Duration kDefaultLogUploadInterval = std::chrono::hours(6);
inline constexpr Duration kDefaultLogUploadDelay = std::chrono::seconds(30);

// The result of a manual update check; filled by the update checker.
struct VersionCheckResult;

// Sends one event to the page: its name and each value as one JSON text.
using EventSink = std::function<void(std::string_view name, std::vector<std::string> data)>;

// The window's context (or the headless one), its event sink (none
// headless), the shell's quit request, which runs the normal shut-down
// (none: quitting after an update hand-over does nothing), and the shell's
// hand-off onto its main loop, where the screen probe runs (none headless:
// the probe is called directly).
struct DesktopContext {
  Ctx ctx = Background();
  EventSink emit;
  std::function<void()> quit{};
  machineconfig::MainLoopRunner onMainLoop{};
};

class Manager {
 public:
  virtual ~Manager() = default;

  // Keeps ctx and its sink, and hands ctx to the desktop adapter.
  virtual void AssignDesktopContext(DesktopContext ctx) = 0;
  virtual Ctx Context() const = 0;
  // Sends an event to the page; nothing without a sink.
  virtual void Emit(std::string_view name, std::vector<std::string> data) const = 0;
  // Asks the shell to quit (its normal shut-down); nothing without a quit
  // function.
  virtual void Quit() const = 0;

  virtual std::shared_ptr<launcher::desktop::Adapter> GetDesktopAdapter() const = 0;
  // Drops the adapter; GetDesktopAdapter answers null afterwards.
  virtual void SetEmptyDesktopAdapter() = 0;
  virtual std::string GetAppDataDir() const = 0;

  virtual const std::string& AppRunningVersion() const = 0;
  virtual Duration AppUpdateInterval() const = 0;
  virtual Duration LogUploadInterval() const = 0;
  virtual Duration LogUploadDelay() const = 0;
  virtual bool IsHeadless() const = 0;
  virtual std::shared_ptr<common::Logger> Logger() const = 0;
  virtual std::shared_ptr<LogCache> LogCacheClient() const = 0;
  virtual std::shared_ptr<dependencymanager::DependencyManager> GetDependencyManager() const = 0;
  // The country of the public address for the CDN labels of the update
  // check and the helper downloads; empty (the default label) until
  // start-up has looked it up. The addresses New formed keep the default.
  virtual std::string IPCountryCode() const = 0;
  // Set by start-up before it releases the update checker.
  virtual void SetIPCountryCode(std::string code) = 0;
  virtual std::string PhoneLauncherURL() const = 0;
  virtual std::string ScriptsURL() const = 0;
  virtual std::string LatestPhoneLauncherURL() const = 0;

  virtual std::shared_ptr<const VersionCheckResult> CheckUpdateResult() const = 0;
  virtual void SetCheckUpdateResult(std::shared_ptr<const VersionCheckResult> result) = 0;

  // The manager's own tasks (the manual update check); joined when the
  // manager goes.
  virtual common::TaskGroup& BackgroundTasks() = 0;

  // ---- Self-update ----
  // Starts the automatic checker and returns at once: one check 3 s after
  // the call, but not before ReleaseUpdateChecker, then one each update
  // interval counted from the call. Checks never overlap; periods missed
  // while one runs are dropped. Runs until ctx ends or the manager goes;
  // later calls do nothing.
  virtual void StartAutoUpdateChecker(const Ctx& ctx) = 0;
  // Lets the first automatic check run; start-up calls it once the
  // distribution address is settled (after setDefaultDistURL).
  virtual void ReleaseUpdateChecker() = 0;
  // The page's manual check: starts it and returns at once
  // ("check-update" events; the verdict is kept for StartUpdate).
  virtual void CheckUpdate() = 0;
  // Applies the last manual verdict on the caller's thread: downloads when
  // needed, starts the updater and quits ("update-result" events).
  virtual void StartUpdate() = 0;
  // Hands a downloaded build to the updater and quits, on the caller's
  // thread ("auto-update-result"); without a ready build it answers
  // "no update available" and keeps running.
  virtual void ApplyUpdate() = 0;

  virtual void SetSkipConfirmFunc(std::function<void(bool)> fn) = 0;
  virtual std::function<void(bool)> SkipConfirmFunc() const = 0;

  // The last uploaded day (YYYYMMDD) from the checkpoint file; the local day
  // four days back when the file is missing, unreadable or earlier.
  virtual std::string readLogCheckpointFile() const = 0;
  // Replaces the checkpoint file with day, no line break, mode 0644.
  virtual Error writeLogCheckpointFile(std::string_view day) const = 0;

  // Machine information: today's "machine_info_YYYYMMDD.json" in the logs
  // folder, written at once and then every 6 hours (GenerateMachineInfo),
  // or once (genMachineInfo). Failures are logged.
  virtual void GenerateMachineInfo() = 0;
  virtual void genMachineInfo() const = 0;
  // The log upload: AutoUploadLog runs logUploaderJobAuto after the upload
  // delay, then at each upload interval counted from its start.
  // ManualUploadLog sends today's files and moves no checkpoint.
  virtual void AutoUploadLog() = 0;
  virtual void logUploaderJobAuto() const = 0;
  virtual void ManualUploadLog() const = 0;
  // Packs the day's desktop log, machine information and phone logs and
  // hands them to the desktop adapter; an error unless it answers 200.
  virtual Error uploadLogs(const std::string& logFilePath, const std::string& machineInfoPath,
                           const std::string& day) const = 0;

  // Migrations and shortcuts of other platforms: none here.
  virtual bool migrationPending() const = 0;
  virtual bool NeedsRenameMigration() const = 0;
  virtual void StartRenameMigrationBlocking() = 0;
  virtual void RepairLegacyShortcuts() = 0;
};

struct ManagerOptions {
  // The folder the desktop folder lives in; empty: the data folder.
  std::string dataDir;
  // The day of the default checkpoint and the jobs' time; null: the
  // system clock.
  std::shared_ptr<Clock> clock;
  // The logs folder; empty: common::GetLogsDir().
  std::string logsDir;
  // The machine information; null: machineconfig's system probes.
  std::function<Result<machineconfig::SysInfo>()> sysInfo;
  // The screen probe of the machine information; null: GDK's. With a main
  // loop hand-off in the desktop context it is asked there.
  std::shared_ptr<const machineconfig::ScreenProbe> screens{};
  // The updater program's bytes, written out at each update hand-over
  // (the program passes its built-in copy); empty: no hand-over.
  std::span<const unsigned char> updaterProgram{};
  // The distribution description; empty: "/etc/os-release".
  std::string osReleasePath{};
  // The running executable; empty: the one of this process.
  std::string executablePath{};
};

// Makes the desktop folder (0755; a failure logs at fatal and ends the
// process), takes the defaults for zero durations (a negative upload delay
// means no delay: the first upload runs at once), caches the checkpoint and
// forms the download addresses. A null logger is the process-wide one.
std::shared_ptr<Manager> New(std::shared_ptr<common::Logger> logger, std::string appRunningVersion, bool isHeadless,
                             Duration appUpdateInterval, Duration logUploadInterval, Duration logUploadDelay,
                             std::shared_ptr<LogCache> logCache,
                             std::shared_ptr<launcher::desktop::Adapter> desktopAdapter,
                             std::shared_ptr<dependencymanager::DependencyManager> dependencyManager,
                             ManagerOptions options = {});

// The checkpoint when none is usable: the local date four days before now.
std::string DefaultLogCheckpoint(const Time& now);

}  // namespace tessaro::desktop::service
