/*
 * Builds the manager that the desktop shell's background jobs run on, and keeps the download
 * templates its addresses come from. New settles the defaults, constructs ManagerImpl, caches the
 * log checkpoint and forms the addresses before it hands the manager out, so the addresses can be
 * read without a lock. What changes later sits behind one shared mutex, and callbacks are copied
 * out and called after it is released. Periodic jobs run in the manager's own task group, and free
 * functions do the update, upload and machine information work on the manager and its UpdateEnv or
 * JobEnv.
 */
#include "desktop-app/internal/service/manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>

#include "common/datadir.h"
#include "common/fd.h"
#include "common/format.h"
#include "common/oserror.h"
#include "common/sync/task_group.h"
#include "desktop-app/internal/dependencymanager/dependencymanager.h"
#include "desktop-app/internal/log/log.h"
#include "desktop-app/internal/service/build_values.h"
#include "desktop-app/internal/service/log_upload.h"
#include "desktop-app/internal/service/update_apply.h"
#include "desktop-app/internal/service/update_check.h"
#include "launcher/pkg/adapter/desktop/adapter.h"
#include "utils/cdn.h"
#include "utils/files.h"
#include "utils/path.h"
#include "utils/scramble.h"

namespace tessaro::desktop::service {
namespace {

// ---- The scrambled package values ----

struct DistURLs {
  // Holds the template and the three addresses derived from it. They change together under mu, so
  // a reader copying a string never meets one half assigned.
  std::mutex mu;
  std::string dist, scripts, phoneLauncher, latestPhoneLauncher;

  // The derived strings are built from dist because tmpl has been moved from. A template "base/%s"
  // gives "base/%s/scripts"; the "%s" stays in until FormAddresses fills it.
  void Set(std::string tmpl) {
    std::lock_guard lock(mu);
    dist = std::move(tmpl);
    scripts = dist + "/scripts";
    phoneLauncher = dist + "/phone_launcher/latest-build";
    latestPhoneLauncher = dist + "/phone_launcher/latest";
  }
  // The caller names the member by pointer so that the copy is made while mu is held; a returned
  // reference could be read during a later Set.
  std::string Get(std::string DistURLs::*field) {
    std::lock_guard lock(mu);
    return this->*field;
  }
};

// std::less<> lets find take a string_view without building a std::string. The values are views
// too, so the stored text must outlive the table.
const std::map<std::string, std::string_view, std::less<>>& ScrambledValues() {
  static const std::map<std::string, std::string_view, std::less<>> table = {{"DistURL", StoredDistURL}};
  return table;
}

// The unscrambled value stored under name; empty when there is none.
std::string getFromScrambledString(std::string_view name) {
  auto it = ScrambledValues().find(name);
  return it == ScrambledValues().end() ? "" : utils::Unscramble(it->second);
}

// The first use fills the templates from the stored value, so the getters work even before
// SetupDistURL. The function-local static makes this happen once when threads race, and as the
// object is never deleted, code running during static destruction can still reach it.
DistURLs& Dist() {
  static DistURLs* urls = [] {
    auto* u = new DistURLs;  // lives as long as the process
    u->Set(getFromScrambledString("DistURL"));
    return u;
  }();
  return *urls;
}

// The whole content of an open file; none on a read error or a bad fd.
std::optional<std::string> ReadAll(int fd) {
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  // Succeeds only when read returns 0. An empty file therefore gives an empty string, which a
  // caller can tell from the nullopt of a failed read.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// ---- The manager ----

class ManagerImpl final : public Manager {
 public:
  // New fills this in completely before the manager exists. Afterwards only adapter changes, so
  // the other fields are read without mu_.
  struct Fields {
    std::shared_ptr<common::Logger> logger;
    std::string appRunningVersion;
    bool isHeadless = false;
    std::string appDataDir;
    Duration appUpdateInterval, logUploadInterval, logUploadDelay;
    std::shared_ptr<LogCache> logCache;
    std::shared_ptr<launcher::desktop::Adapter> adapter;
    std::shared_ptr<dependencymanager::DependencyManager> dependencyManager;
    std::shared_ptr<Clock> clock;
    JobEnv jobs;
    std::span<const unsigned char> updaterProgram;
    std::string osReleasePath, executablePath;
    std::shared_ptr<const machineconfig::ScreenProbe> screens;
  };

  // Copies from f_, since f has been moved from; f_ is declared before update_ and is ready by
  // then. updaterProgram is a span, so its bytes must outlive the manager.
  explicit ManagerImpl(Fields f) : f_(std::move(f)), jobs_("manager-jobs") {
    update_.clock = f_.clock;
    update_.updaterProgram = f_.updaterProgram;
    update_.osReleasePath = f_.osReleasePath;
    update_.executablePath = f_.executablePath;
  }

  void AssignDesktopContext(DesktopContext ctx) override {
    std::shared_ptr<launcher::desktop::Adapter> adapter;
    {
      std::unique_lock lock(mu_);
      ctx_ = std::move(ctx);
      adapter = f_.adapter;
    }
    // Called with mu_ released: Context() locks it again, which would deadlock inside the block
    // above, and the adapter may call back into the manager.
    if (adapter) adapter->AssignDesktopContext(Context());
  }
  Ctx Context() const override {
    std::shared_lock lock(mu_);
    return ctx_.ctx;
  }
  // The sink is copied under the lock and called outside it, so it may use the manager's locking
  // methods itself. A call already under way can still reach the old sink after
  // AssignDesktopContext has put in a new one.
  void Emit(std::string_view name, std::vector<std::string> data) const override {
    EventSink sink;
    {
      std::shared_lock lock(mu_);
      sink = ctx_.emit;
    }
    if (sink) sink(name, std::move(data));
  }
  void Quit() const override {
    std::function<void()> quit;
    {
      std::shared_lock lock(mu_);
      quit = ctx_.quit;
    }
    if (quit) quit();
  }

  // The returned pointer shares ownership, so a caller that holds it can go on using the adapter
  // after SetEmptyDesktopAdapter.
  std::shared_ptr<launcher::desktop::Adapter> GetDesktopAdapter() const override {
    std::shared_lock lock(mu_);
    return f_.adapter;
  }
  void SetEmptyDesktopAdapter() override {
    std::unique_lock lock(mu_);
    f_.adapter.reset();
  }
  std::string GetAppDataDir() const override { return f_.appDataDir; }

  // The reference stays good as long as the manager, because the version is not changed after
  // construction.
  const std::string& AppRunningVersion() const override { return f_.appRunningVersion; }
  Duration AppUpdateInterval() const override { return f_.appUpdateInterval; }
  Duration LogUploadInterval() const override { return f_.logUploadInterval; }
  Duration LogUploadDelay() const override { return f_.logUploadDelay; }
  bool IsHeadless() const override { return f_.isHeadless; }
  std::shared_ptr<common::Logger> Logger() const override { return f_.logger; }
  std::shared_ptr<LogCache> LogCacheClient() const override { return f_.logCache; }
  std::shared_ptr<dependencymanager::DependencyManager> GetDependencyManager() const override {
    return f_.dependencyManager;
  }
  std::string IPCountryCode() const override {
    std::shared_lock lock(mu_);
    return ipCountryCode_;
  }
  void SetIPCountryCode(std::string code) override {
    std::unique_lock lock(mu_);
    ipCountryCode_ = std::move(code);
  }
  // No lock here or in the next two: FormAddresses writes these strings before New returns the
  // manager.
  std::string PhoneLauncherURL() const override { return phoneLauncherURL_; }
  std::string ScriptsURL() const override { return scriptsURL_; }
  std::string LatestPhoneLauncherURL() const override { return latestPhoneLauncherURL_; }

  // A new verdict replaces the pointer and leaves the old object alone, so a reader keeps one
  // consistent result while another check finishes.
  std::shared_ptr<const VersionCheckResult> CheckUpdateResult() const override {
    std::shared_lock lock(mu_);
    return checkUpdateResult_;
  }
  void SetCheckUpdateResult(std::shared_ptr<const VersionCheckResult> result) override {
    std::unique_lock lock(mu_);
    checkUpdateResult_ = std::move(result);
  }
  common::TaskGroup& BackgroundTasks() override { return tasks_; }

  void StartAutoUpdateChecker(const Ctx& ctx) override {
    const Duration interval = f_.appUpdateInterval;
    L().Infof("App update interval: %v", interval);
    // exchange sets the flag and reads its old value in one step, so of two simultaneous calls
    // just one goes on to start the checker.
    if (update_.checkerStarted.exchange(true)) return;
    Error err = jobs_.Go("update-checker", [this, ctx, interval](const Ctx& group) {
      // Ends with the caller's ctx or with the manager.
      auto [both, cancel] = WithCancel(ctx);
      // both derives from ctx and so ends with the caller already; this registration adds the end
      // of the jobs_ group.
      CancelRegistration reg = group.OnCancel(cancel);
      RunAutoUpdateChecker(*this, update_, both, interval);
      cancel();
    });
    if (err) L().Errorf("unable to start the update checker: %v", err);
  }
  void ReleaseUpdateChecker() override { update_.distSettled.Release(); }
  // The manual check works on the manager alone. StartUpdate and ApplyUpdate also get update_, the
  // state they share with the automatic checker.
  void CheckUpdate() override { CheckForUpdate(*this); }
  void StartUpdate() override { RunStartUpdate(*this, update_); }
  void ApplyUpdate() override { RunApplyUpdate(*this, update_); }

  void SetSkipConfirmFunc(std::function<void(bool)> fn) override {
    std::unique_lock lock(mu_);
    skipConfirm_ = std::move(fn);
  }
  // Returns a copy, so the caller runs the function without holding mu_.
  std::function<void(bool)> SkipConfirmFunc() const override {
    std::shared_lock lock(mu_);
    return skipConfirm_;
  }

  std::string readLogCheckpointFile() const override {
    const std::string fallback = DefaultLogCheckpoint(f_.clock->Now());
    common::Fd fd(::open(CheckpointPath().c_str(), O_RDONLY | O_CLOEXEC));
    // Only a missing file gets this message. After any other open failure fd is still negative,
    // ReadAll answers nullopt, and the next branch returns the same fallback.
    if (fd.Get() < 0 && errno == ENOENT) {
      L().Infof("log upload checkpoint file doesn't exists, use default value");
      return fallback;
    }
    auto content = ReadAll(fd.Get());
    if (!content) {
      L().Infof("error reading log upload checkpoint file, use default value");
      return fallback;
    }
    const std::string& day = *content;
    // Zero-padded YYYYMMDD days sort as text in date order. With a fallback of "20250106", a
    // stored "20250102" is raised to the fallback and "20250108" is kept. An empty file sorts
    // before any day and gives the fallback too.
    return day < fallback ? fallback : day;
  }

  // Changes the file only; the day held in the log cache stays as it is.
  Error writeLogCheckpointFile(std::string_view day) const override {
    if (Error err = utils::WriteFileAtomic(CheckpointPath(), day, 0644)) {
      return Errorf("error writing log upload checkpoint file: %w", err);
    }
    return nullptr;
  }

  void GenerateMachineInfo() override {
    // start is read on the caller's thread, so the schedule counts from this call and not from
    // when the task gets to run. The task uses this, which is sound because jobs_ is destroyed
    // before the members it reads.
    Error err = jobs_.Go("machine-info", [this, start = f_.clock->Now()](const Ctx& ctx) {
      RunPeriodically(ctx, *f_.clock, start, Duration::zero(), kMachineInfoInterval, [this] { genMachineInfo(); });
    });
    if (err) L().Errorf("unable to start the machine info job: %v", err);
  }
  void genMachineInfo() const override {
    // Works on a copy, because the screen probe is chosen anew for each run while f_.jobs is
    // shared by concurrent calls. Reading onMainLoop each time also lets a context assigned after
    // the job started take effect at the next run.
    JobEnv env = f_.jobs;
    machineconfig::MainLoopRunner onMainLoop;
    {
      std::shared_lock lock(mu_);
      onMainLoop = ctx_.onMainLoop;
    }
    // GDK belongs to the window's thread while a window runs.
    auto screens = f_.screens ? f_.screens : machineconfig::NewGdkScreenProbe();
    env.screens = onMainLoop ? machineconfig::NewMainLoopScreenProbe(std::move(screens), std::move(onMainLoop))
                             : std::move(screens);
    RunGenMachineInfo(*this, env);
  }
  void AutoUploadLog() override {
    Error err = jobs_.Go("log-upload", [this, start = f_.clock->Now()](const Ctx& ctx) {
      // Both durations were settled in New: zero became the default and a negative delay became
      // zero.
      RunPeriodically(ctx, *f_.clock, start, f_.logUploadDelay, f_.logUploadInterval, [this] { logUploaderJobAuto(); });
    });
    if (err) L().Errorf("unable to start the log upload job: %v", err);
  }
  void logUploaderJobAuto() const override { RunLogUploaderJobAuto(*this, f_.jobs); }
  void ManualUploadLog() const override { RunManualUploadLog(*this, f_.jobs); }
  Error uploadLogs(const std::string& logFilePath, const std::string& machineInfoPath,
                   const std::string& day) const override {
    return RunUploadLogs(*this, logFilePath, machineInfoPath, day);
  }

  bool migrationPending() const override { return false; }
  bool NeedsRenameMigration() const override { return false; }
  void StartRenameMigrationBlocking() override {}
  void RepairLegacyShortcuts() override {}

  // Step 4 of New: the download addresses from the unfilled templates.
  void FormAddresses() {
    // Each address is checked on its own. A refused one is logged and becomes an empty string,
    // while the other two are still formed.
    auto fill = [&](const std::string& tmpl) -> std::string {
      // Formed before the country is known: the default label.
      std::string url = utils::ReplaceCDNTemplateURL(tmpl, "", Tenant);
      if (Error err = dependencymanager::CheckDownloadURL(url)) {
        L().Errorf("download address refused: %v", err);
        return "";
      }
      return url;
    };
    // The templates are read once here, so a later SetDistURL does not reach the addresses of a
    // manager that already exists.
    scriptsURL_ = fill(ScriptsTemplateURL());
    phoneLauncherURL_ = fill(PhoneLauncherTemplateURL());
    latestPhoneLauncherURL_ = fill(LatestPhoneLauncherTemplateURL());
  }

 private:
  std::string CheckpointPath() const { return utils::JoinPath(f_.appDataDir, std::string(kLogCheckpointFile)); }
  // Falls back to the log package's logger when New found neither a given logger nor a
  // process-wide one.
  common::Logger& L() const { return f_.logger ? *f_.logger : log::Log(); }

  Fields f_;
  std::string scriptsURL_, phoneLauncherURL_, latestPhoneLauncherURL_;
  mutable std::shared_mutex mu_;  // guards ctx_, the adapter, the country, checkUpdateResult_ and skipConfirm_
  DesktopContext ctx_;
  std::string ipCountryCode_;
  std::shared_ptr<const VersionCheckResult> checkUpdateResult_;
  std::function<void(bool)> skipConfirm_;
  // Shared by the update checker, StartUpdate and ApplyUpdate. It must stay declared above jobs_,
  // whose checker task holds a reference to it.
  UpdateEnv update_;
  // Last, so their tasks end before the rest goes.
  common::TaskGroup jobs_;
  // Members are destroyed in reverse order, so this group goes first, then jobs_, then the state
  // their tasks use. A new member that a task reads belongs above both.
  common::TaskGroup tasks_{"manager"};
};

}  // namespace

void SetupDistURL() { Dist().Set(getFromScrambledString("DistURL")); }
std::string DistURL() { return Dist().Get(&DistURLs::dist); }
void SetDistURL(std::string tmpl) { Dist().Set(std::move(tmpl)); }
std::string ScriptsTemplateURL() { return Dist().Get(&DistURLs::scripts); }
std::string PhoneLauncherTemplateURL() { return Dist().Get(&DistURLs::phoneLauncher); }
std::string LatestPhoneLauncherTemplateURL() { return Dist().Get(&DistURLs::latestPhoneLauncher); }

std::shared_ptr<LogCache> NewLogCache(std::shared_ptr<Clock> clock) {
  return std::make_shared<LogCache>(common::ExpiringCacheOptions{.ttl = std::chrono::hours(12),
                                                                 .sweepEvery = std::chrono::hours(24),
                                                                 .clock = std::move(clock),
                                                                 .name = "log-cache-sweep"});
}

// Uses the local calendar day, so the result moves on at local midnight.
std::string DefaultLogCheckpoint(const Time& now) {
  using namespace std::chrono;
  const auto f = now.Local().Fields();
  const year_month_day today{year{static_cast<int>(f.year)}, month{static_cast<unsigned>(f.month)},
                             day{static_cast<unsigned>(f.day)}};
  // Going through sys_days makes the subtraction cross month and year ends: 3 January gives 30
  // December of the year before. Subtracting from the day field alone would give -1.
  const year_month_day back{sys_days(today) - days(4)};
  return Sprintf("%04d%02d%02d", static_cast<int>(back.year()), static_cast<unsigned>(back.month()),
                 static_cast<unsigned>(back.day()));
}

std::shared_ptr<Manager> New(std::shared_ptr<common::Logger> logger, std::string appRunningVersion, bool isHeadless,
                             Duration appUpdateInterval, Duration logUploadInterval, Duration logUploadDelay,
                             std::shared_ptr<LogCache> logCache,
                             std::shared_ptr<launcher::desktop::Adapter> desktopAdapter,
                             std::shared_ptr<dependencymanager::DependencyManager> dependencyManager,
                             ManagerOptions options) {
  if (!logger) logger = common::AppLogger();
  // Needed because the manager, with its own logger fallback, does not exist yet when creating the
  // folder can fail.
  common::Logger& out = logger ? *logger : log::Log();
  const std::string dataDir = options.dataDir.empty() ? common::GetDataDir() : options.dataDir;
  const std::string appDataDir = utils::JoinPath(dataDir, "desktop");
  if (Error err = utils::MakeDirs(appDataDir, 0755)) {
    out.Fatalf("can't create desktop app binary directory %s: %v", appDataDir, err);
  }
  // Only an exact zero takes the default. For the upload delay this runs before the clamp to zero:
  // -5 s passes through and becomes 0, whereas clamping first would turn it into the 30 s default.
  auto orDefault = [](Duration d, Duration def) { return d == Duration::zero() ? def : d; };
  ManagerImpl::Fields f{
      .logger = logger,
      .appRunningVersion = std::move(appRunningVersion),
      .isHeadless = isHeadless,
      .appDataDir = appDataDir,
      .appUpdateInterval = orDefault(appUpdateInterval, kDefaultAppUpdateInterval),
      .logUploadInterval = orDefault(logUploadInterval, kDefaultLogUploadInterval),
      // A negative delay means none.
      .logUploadDelay = std::max(orDefault(logUploadDelay, kDefaultLogUploadDelay), Duration::zero()),
      .logCache = logCache ? std::move(logCache) : NewLogCache(options.clock),
      .adapter = std::move(desktopAdapter),
      .dependencyManager = std::move(dependencyManager),
      .clock = options.clock ? options.clock : SystemClock(),
      .jobs = {},
      .updaterProgram = options.updaterProgram,
      .osReleasePath = std::move(options.osReleasePath),
      .executablePath = std::move(options.executablePath),
      .screens = std::move(options.screens),
  };
  // Filled in after f so that the jobs take the clock already settled there, system default
  // included, and keep the same time as the manager.
  f.jobs = JobEnv{.clock = f.clock,
                  .logsDir = options.logsDir.empty() ? common::GetLogsDir() : options.logsDir,
                  .sysInfo = std::move(options.sysInfo)};
  auto m = std::make_shared<ManagerImpl>(std::move(f));
  // Needs the finished manager, since the read uses its clock, folder and logger. It puts a day in
  // the cache even when there is no checkpoint file, because the read then answers the fallback.
  m->LogCacheClient()->Set(std::string(kLogCheckpointKey), m->readLogCheckpointFile());
  m->FormAddresses();
  return m;
}

}  // namespace tessaro::desktop::service
