/*
 * Supervises browser adapters, one per core folder, and the browsers they run for profiles.
 * StartAdapter stores a profile's record and brings up its adapter; Start then launches the
 * browser, may watch it through a grace period and adds a liveness job. That job, an explicit Stop
 * and a hub message can each lead to onStopBrowser, which calls the stop handler, removes the job
 * and reports the status. Two maps join these steps: profile id to record, and the record's
 * BrowserPath to the adapter. One per-profile lock covers starts and data work, another covers
 * stops and liveness checks.
 */
#include "launcher/internal/browser/process/browser_process.h"

#include <atomic>
#include <charconv>
#include <mutex>
#include <system_error>

#include "browser_adapter/pkg/adapter/adapter.h"
#include "browser_adapter_loader/pkg/loader/loader.h"
#include "common/format.h"
#include "common/sync/concurrent_map.h"
#include "launcher/internal/browser/status/changes.h"
#include "launcher/internal/browser/status/hub_pusher.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/rest/wsConnection/hub.h"

namespace tessaro::launcher::process {

// Reaches the log and the status text only; the caller of StartAdapter gets ErrStartingAdapter, as
// for any other failed adapter start.
const Error ErrAdapterCallTimeout = NewError("adapter did not answer its start call in time");

const json::Table& ProfileMessage::JsonTable() {
  using R = ProfileMessage;
  // A function-local static: built on the first call, once even if several threads arrive
  // together.
  static const json::Table t = json::Table::Of<R>("ProfileMessage", {{"profile_id", &R::ProfileID, json::Optional}},
                                                  {.policy = json::Policy::Plain});
  return t;
}

// Reports the whole chunk as written, so a writer that checks the count sees no short write.
Result<size_t> AdapterLogger::Write(std::string_view chunk) const {
  log::Log().Debugf("adapter=%s log entry:\n\t%s", Prefix, chunk);
  return chunk.size();
}

// Used when Options brings no scheduler. The clock is the supervisor's own, so liveness runs and
// the polling of the start grace follow the same time.
common::SchedulerOptions LivenessSchedulerOptions(std::shared_ptr<Clock> clock) {
  return {.name = "liveness", .maxConcurrent = kLivenessConcurrency, .clock = std::move(clock)};
}

namespace {

constexpr const char* kTenantID = "qvx";
constexpr const char* kStopProfileMessage = "StopProfile";
constexpr const char* kScriptFinished = "finished";

// The supervisor's entry for a running adapter.
struct state {
  std::shared_ptr<adapter::BrowserAdapterV1> adapter;
  std::string adapterPath;  // the core folder it was started for
};

// A record and the adapter state of its core folder.
struct located {
  // A copy taken at lookup: a later UpdateProfileMeta does not show in it.
  ProfileMeta meta;
  // A share of the adapter, which keeps the object alive for the call even if its map entry is
  // replaced or dropped meanwhile.
  std::shared_ptr<adapter::BrowserAdapterV1> adapter;
};

// The whole text must be a number that fits an int. "8080" gives 8080; "8080x" fails because
// parsing ends before the x, and an empty text fails because no digit was read.
Result<int> parsePort(std::string_view text) {
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size()) return Fail(Errorf("parsing %q: invalid port", text));
  return port;
}

// Port stays empty here; Start fills it in once the adapter has named one.
status::AdditionalStatusData launchData(const std::string& by, const std::string& on, const std::optional<Time>& at) {
  return {.LaunchedBy = by, .LaunchedOn = on, .LaunchedAt = at, .Port = std::nullopt};
}

// Must be owned by a shared_ptr, because the hub callback and the liveness job take weak
// references through weak_from_this. When both per-profile locks are involved, note that Start
// holds only the data lock while it polls and schedules, and the job takes only the stop lock.
class browserProcessImpl final : public BrowserProcess, public std::enable_shared_from_this<browserProcessImpl> {
 public:
  // Members are initialised in the order of their declaration, not of this list. The default
  // scheduler reads clock_, so clock_ must stay declared before scheduler_.
  browserProcessImpl(std::shared_ptr<loader::AdapterLoader> adapterLoader,
                     std::shared_ptr<status::ProfileStatus> profileStatus,
                     std::shared_ptr<ScriptExecutor> scriptExecutor, Duration startLivenessGrace,
                     std::shared_ptr<status::Pusher> pusher, Options options)
      : profileStatus_(std::move(profileStatus)),
        adapterLoader_(std::move(adapterLoader)),
        clock_(options.clock ? options.clock : SystemClock()),
        scheduler_(options.scheduler ? options.scheduler
                                     : std::make_shared<common::Scheduler>(LivenessSchedulerOptions(clock_))),
        scriptExecutor_(std::move(scriptExecutor)),
        startLivenessGrace_(startLivenessGrace),
        startPollInterval_(options.startPollInterval),
        pusher_(std::move(pusher)),
        adapterInitTimeout_(options.adapterInitTimeout),
        lifetime_(std::move(options.lifetime)) {}

  // A liveness run holds the supervisor while it runs, so none runs here
  // unless this is that run dropping the last reference, which the
  // scheduler allows.
  ~browserProcessImpl() override { scheduler_->Stop(); }

  // Cannot be done in the constructor: weak_from_this is empty until a shared_ptr owns the object.
  // The weak reference lets the supervisor be destroyed while the hub still has the callback.
  void RegisterWith(wsConnection::Hub& hub) {
    std::weak_ptr<browserProcessImpl> weak = weak_from_this();
    hub.RegisterCallback(kStopProfileMessage,
                         [weak](const wsConnection::Message& m) -> std::optional<wsConnection::Message> {
                           // The locked reference keeps the supervisor alive until the callback
                           // returns; after its destruction a message does nothing.
                           if (auto self = weak.lock()) self->stopProfileCallback(m.Content);
                           return std::nullopt;
                         });
  }

  Result<void> ActivateWindowMode(const std::string& profileID, const std::string& mode) override;
  Result<json::List<adapter::Bookmark>> ExportBookmarks(const std::string& profileID,
                                                        const std::string& profileDir) override;
  Result<std::string> ExportCookies(const std::string& profileID, const std::string& profileDir) override;
  Result<adapter::GetProfileDataResponse> GetBrowserData(const Ctx& ctx,
                                                         const adapter::GetProfileDataRequest& req) override;
  Result<adapter::HashResponse> GetHash(const Ctx& ctx, const adapter::HashRequest& req) override;
  Result<ProfileMeta> GetProfileMeta(const std::string& profileID) override;
  // The acquire pairs with the release of the increments: a caller that sees a new number also
  // sees the record stored before it.
  uint64_t ProfileMetaGeneration() override { return metaGeneration_.load(std::memory_order_acquire); }
  Result<void> ImportBookmarks(const std::string& profileID, const std::string& profileDir,
                               const json::List<adapter::BookmarksList>& lists,
                               const adapter::BookmarkImportOperation& operation) override;
  Result<void> ImportCookies(const std::string& profileDir, const gen::launcherapi::CookieImport& cookies) override;
  bool IsProfileRunning(const std::string& profileID) override;
  Result<bool> IsQuickProfile(const std::string& profileID) override;
  Result<void> LoadBrowserData(const Ctx& ctx, const adapter::LoadProfileDataRequest& req) override;
  void SetStopHandler(StopHandler handler) override {
    std::lock_guard lock(handlersMu_);
    // The first handler stays; later calls are ignored without an error. SetSyncHandler follows
    // the same rule.
    if (!stopHandler_) stopHandler_ = std::move(handler);
  }
  void SetSyncHandler(SyncHandler handler) override {
    std::lock_guard lock(handlersMu_);
    if (!updateLocalVersionHandler_) updateLocalVersionHandler_ = std::move(handler);
  }
  Result<adapter::StartResponse> Start(const StartParam& param) override;
  Result<void> StartAdapter(const ProfileMeta& meta, const std::string& executableName) override;
  Result<void> Stop(const Ctx& ctx, const std::string& profileID) override {
    // The lock lives here and not in stop, because checkProfileIsActive calls stop while it
    // already holds the lock for this profile.
    auto guard = stopProfileKeyMutex_.Lock(profileID);
    return stop(ctx, profileID);
  }
  Result<bool> WaitForStop(const Ctx& ctx, const std::string& profileID) override;
  Result<void> StopAllAdapters() override {
    // The result is kept until the map has been cleaned, so a failed StopAll still releases the
    // adapters that did end.
    auto stopped = adapterLoader_->StopAll();
    // Ended adapters are let go, so that their connections close now.
    for (const auto& [folder, st] : statesMap_.Snapshot()) {
      // The activity is asked again inside Compute instead of relying on the snapshot, so an entry
      // whose adapter is alive at that moment is kept.
      statesMap_.Compute(folder, [&](std::optional<state>& slot) {
        if (slot && !adapterLoader_->IsAdapterActive(folder)) slot.reset();
      });
    }
    return stopped;
  }
  Result<void> UpdateProfileMeta(const std::string& profileID, const ProfileMeta& meta) override {
    // Replaces a record but does not create one, so an unknown profile is an error here. New
    // records enter through StartAdapter.
    bool stored = profileMap_.Compute(profileID, [&](std::optional<ProfileMeta>& slot) {
      if (!slot) return false;
      slot = meta;
      return true;
    });
    if (!stored) return Fail(Errorf("failed to get profile meta for profile %s", profileID));
    // Raised after the store: raised before it, a reader could note the new number and still load
    // the old record.
    metaGeneration_.fetch_add(1, std::memory_order_release);
    return {};
  }
  Result<void> WithStoppedProfile(const std::string& profileID, const ProfileWork& fn) override {
    // The lock is held while fn runs, so Start for this profile waits until fn is done. For the
    // same reason fn must not call Start or either of these two wrappers for the same profile.
    auto guard = profileDataKeyMutex_.Lock(profileID);
    if (auto adapter = checkBrowserIsNotActive(Background(), profileID); !adapter) return Fail(adapter.error());
    return fn();
  }
  Result<void> WithProfileDataLock(const std::string& profileID, const ProfileWork& fn) override {
    auto guard = profileDataKeyMutex_.Lock(profileID);
    // Weaker than WithStoppedProfile, which needs a live adapter to confirm that the browser is
    // inactive. Here an unknown profile, a dead adapter or a failed query counts as not running,
    // and fn is run.
    if (IsProfileRunning(profileID)) return Fail(ErrProfileAlreadyRunning);
    return fn();
  }

 private:
  void push() {
    pusher_->Send([this] {
      return status::ProfileChangeSet(*profileStatus_, [this](const std::string& id) { return IsQuickProfile(id); });
    });
  }

  // The adapter of a core folder when one is stored and its process lives.
  std::shared_ptr<adapter::BrowserAdapterV1> checkAdapterRunning(const std::string& folder) {
    auto st = statesMap_.Load(folder);
    if (!st) {
      log::Log().Warnf("browser adapter is not stored in statesMap");
      return nullptr;
    }
    // The entry of a dead adapter stays in statesMap_; a new start overwrites it, and
    // StopAllAdapters can remove it.
    if (!adapterLoader_->IsAdapterActive(folder)) return nullptr;
    return st->adapter;
  }

  // The record and the adapter stored for its core folder, alive or not.
  std::optional<located> lookup(const std::string& profileID) {
    auto meta = profileMap_.Load(profileID);
    if (!meta) return std::nullopt;
    // BrowserPath is the link between the two maps, so profiles with the same core folder share
    // one adapter.
    auto st = statesMap_.Load(meta->BrowserPath);
    if (!st) return std::nullopt;
    return located{std::move(*meta), st->adapter};
  }

  Result<std::shared_ptr<adapter::BrowserAdapterV1>> checkBrowserIsNotActive(const Ctx& ctx,
                                                                             const std::string& profileID);
  Result<void> startAdapterBinary(const ProfileMeta& meta, const std::string& executableName);
  bool confirmBrowserRunning(const std::string& profileID);
  Result<void> scheduleLiveness(const std::string& profileID, adapter::BrowserAdapterV1& adapter);
  void rememberLaunch(const StartParam& param, int port);
  void checkProfileIsActive(const Ctx& ctx, const std::string& profileID);
  Result<void> stop(const Ctx& ctx, const std::string& profileID);
  void onStopBrowser(const Ctx& ctx, const ProfileMeta& meta);
  void stopProfileCallback(const std::string& content);

  std::shared_ptr<status::ProfileStatus> profileStatus_;
  common::ConcurrentMap<std::string, state> statesMap_;         // core folder -> adapter
  common::ConcurrentMap<std::string, ProfileMeta> profileMap_;  // profile id -> record
  std::atomic<uint64_t> metaGeneration_{0};                     // raised after each change of profileMap_
  std::shared_ptr<loader::AdapterLoader> adapterLoader_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<common::Scheduler> scheduler_;
  std::mutex handlersMu_;
  // Both handlers are set and read under handlersMu_ but called from a copy after it is released,
  // so a slow handler does not block the setters.
  StopHandler stopHandler_;
  SyncHandler updateLocalVersionHandler_;
  std::mutex mu_;  // serialises adapter starts; the start limits bound each
  std::shared_ptr<ScriptExecutor> scriptExecutor_;
  // Held by Stop, by the liveness check and by WaitForStop, for the one profile concerned.
  KeyMutex stopProfileKeyMutex_;
  // Held by Start, WithStoppedProfile and WithProfileDataLock. Calls such as GetHash,
  // LoadBrowserData and ImportCookies do not take it themselves.
  KeyMutex profileDataKeyMutex_;
  // Zero or less skips the check after a browser start.
  const Duration startLivenessGrace_;
  const Duration startPollInterval_;
  std::shared_ptr<status::Pusher> pusher_;
  const Duration adapterInitTimeout_;  // zero keeps the loader's
  // Ends the wait of a data load that the caller's own cancellation no longer reaches; see
  // LoadBrowserData.
  const Ctx lifetime_;
};

// ---- records ----

Result<ProfileMeta> browserProcessImpl::GetProfileMeta(const std::string& profileID) {
  auto meta = profileMap_.Load(profileID);
  if (!meta) {
    log::Log().Debugf("browser profile info %s not found", profileID);
    return Fail(Errorf("profile %s is unknown", profileID));
  }
  // A copy: changes to it take effect only through UpdateProfileMeta.
  return *meta;
}

Result<bool> browserProcessImpl::IsQuickProfile(const std::string& profileID) {
  auto meta = GetProfileMeta(profileID);
  if (!meta) return Fail(meta.error());
  return meta->IsQuick;
}

// False covers more than a stopped browser: an unknown profile, a dead adapter and a failed
// IsActive call give it too. Code that must tell these cases apart uses checkBrowserIsNotActive,
// which returns an error for each.
bool browserProcessImpl::IsProfileRunning(const std::string& profileID) {
  auto meta = profileMap_.Load(profileID);
  if (!meta) return false;
  auto adapter = checkAdapterRunning(meta->BrowserPath);
  if (!adapter) return false;
  auto active = adapter->IsActive(Background(), profileID);
  if (!active) {
    log::Log().Debugf("browser profile %s running check failed: %v", profileID, active.error());
    return false;
  }
  return *active;
}

// ---- adapter start ----

Result<void> browserProcessImpl::StartAdapter(const ProfileMeta& meta, const std::string& executableName) {
  // Stored before the start, because the pushes during the start look the record up through
  // IsQuickProfile. It overwrites an earlier record of the profile and remains if the adapter
  // start fails.
  profileMap_.Store(meta.ProfileID, meta);
  metaGeneration_.fetch_add(1, std::memory_order_release);
  // One adapter start at a time; the limits of the handshake, of Init and
  // of ID and Version bound how long a hung adapter holds the others.
  std::lock_guard lock(mu_);
  // Checked under the lock: of two profiles that ask for the same core folder at once, the second
  // waits and then finds the adapter of the first instead of starting another.
  if (checkAdapterRunning(meta.BrowserPath)) return {};
  return startAdapterBinary(meta, executableName);
}

Result<void> browserProcessImpl::startAdapterBinary(const ProfileMeta& meta, const std::string& executableName) {
  // Copied into the log callback, since the adapter goes on logging after this function has
  // returned. The prefix is the profile that caused the start, also when further profiles use the
  // adapter later.
  AdapterLogger logger{meta.ProfileID};
  auto config =
      loader::NewAdapterConfig(meta.BrowserPath, executableName, kTenantID, true,
                               {loader::WithLogOutput([logger](std::string_view chunk) { (void)logger.Write(chunk); }),
                                loader::WithInitTimeout(adapterInitTimeout_)});
  // One way out for each failure: the log and the profile's status get the full cause, the caller
  // gets only ErrStartingAdapter.
  auto failed = [&](const Error& err) -> Result<void> {
    log::Log().Errorf("unable to start browser adapter: %v", err);
    profileStatus_->OnStartBrowserError(meta.ProfileID, "STARTING_ADAPTER_ERROR", err.Text());
    push();
    return Fail(ErrStartingAdapter);
  };
  auto started = adapterLoader_->Start(Background(), config);
  if (!started) return failed(started.error());
  const std::shared_ptr<adapter::BrowserAdapterV1>& adapter = *started;
  // ID and Version end the start under the limit Init had; an adapter that
  // misses it is ended and its start fails.
  const Duration limit = adapterInitTimeout_ > Duration::zero() ? adapterInitTimeout_ : loader::kInitTimeout;
  auto [callCtx, cancel] = WithTimeout(Background(), limit);
  std::string id = adapter->ID(callCtx);
  // ID and Version return plain strings, so a timeout shows only in the context. Once ID is late,
  // Version is not called, and the error names the call that missed the limit.
  const char* late = callCtx.Done() ? "ID" : nullptr;
  std::string version = late ? "" : adapter->Version(callCtx);
  if (!late && callCtx.Done()) late = "Version";
  // Comes after the last look at Done, because cancelling ends the context too and would make a
  // punctual adapter appear late.
  cancel();
  if (late) {
    // The adapter is not in statesMap_ yet, so there is no entry to remove. If the abort fails
    // too, that is only logged and the start still fails.
    if (auto ended = adapterLoader_->Abort(meta.BrowserPath); !ended) {
      log::Log().Errorf("can't end browser adapter %s: %v", meta.BrowserPath, ended.error());
    }
    return failed(Errorf("%s: %w: %s (waited %v)", meta.BrowserPath, ErrAdapterCallTimeout, late, limit));
  }
  log::Log().Debugf("adapter=%s started, browser:'%s', version: '%s' \n\n", meta.BrowserPath, id, version);
  // Stored only after ID and Version have answered, so lookup does not find an adapter that is
  // still starting. An entry left by a dead adapter of this folder is replaced.
  statesMap_.Store(meta.BrowserPath, state{adapter, meta.BrowserPath});
  profileStatus_->OnStartBrowser(meta.ProfileID, launchData(meta.LastLaunchedBy, "", meta.LastLaunchedAt));
  push();
  return {};
}

// ---- browser start ----

Result<adapter::StartResponse> browserProcessImpl::Start(const StartParam& param) {
  const std::string& profileID = param.AdapterStartRequest.ProfileID;
  const std::string& profileDir = param.AdapterStartRequest.ProfileDirPath;
  // Held to the end of the start, so two starts of one profile cannot both pass the check below,
  // and data work under this lock does not overlap the launch.
  auto guard = profileDataKeyMutex_.Lock(profileID);

  if (IsProfileRunning(profileID)) return Fail(ErrProfileAlreadyRunning);
  auto found = lookup(profileID);
  if (!found) return Fail(ErrAdapterNotRunning);
  // The reference stays valid for the whole call because found holds a share of the adapter.
  adapter::BrowserAdapterV1& adapter = *found->adapter;
  // The close-on-exit of a script belongs to the browser it ran on: one of
  // an earlier browser of the profile closes nothing of this one.
  if (scriptExecutor_) scriptExecutor_->DetachBrowser(profileID);

  profileStatus_->OnStartBrowser(profileID,
                                 launchData(param.LastLaunchedBy, param.LastLaunchedOn, param.LastLaunchedAt));
  push();

  auto resp = adapter.Start(Background(), param.AdapterStartRequest);
  if (!resp) {
    profileStatus_->OnStartBrowserError(profileID, "STARTING_PROFILE_ERROR", resp.error().Text());
    log::Log().Errorf("error starting browser start %s, %s: %v", profileID, profileDir, resp.error());
    push();
    return Fail(ErrStartingProfile);
  }

  if (startLivenessGrace_ > Duration::zero() && !confirmBrowserRunning(profileID)) {
    // Sent although the browser seems gone: confirmBrowserRunning also gives false when the
    // adapter could not be asked, and then a browser may still be there.
    if (auto r = adapter.Stop(Background(), profileID); !r) {
      log::Log().Errorf("can't stop browser %s after failed start check: %v", profileID, r.error());
    }
    profileStatus_->OnStartBrowserError(profileID, "BROWSER_EXITED_AFTER_START", ErrBrowserExitedAfterStart.Text());
    log::Log().Errorf("browser %s, %s exited right after start", profileID, profileDir);
    push();
    return Fail(ErrBrowserExitedAfterStart);
  }

  // An unreadable port does not fail the start. "9222" sets the port in status and record; "abc"
  // leaves it out of the status and stores 0 in the record; an empty value is passed on as it is
  // and the record is not touched.
  auto port = parsePort(resp->Value);
  if (!port) log::Log().Errorf("error converting port %s: %v", resp->Value, port.error());

  // On failure scheduleLiveness has already stopped the browser and reported the error, so there
  // is nothing left to undo here.
  if (auto watched = scheduleLiveness(profileID, adapter); !watched) return Fail(watched.error());

  auto running = launchData(param.LastLaunchedBy, param.LastLaunchedOn, param.LastLaunchedAt);
  if (port) running.Port = *port;
  profileStatus_->OnBrowserRunning(profileID, resp->Value, running);
  push();
  if (!resp->Value.empty()) rememberLaunch(param, port.value_or(0));
  return *resp;
}

// The liveness job: first run at once, then every 5 seconds. A browser that
// cannot be watched is stopped and the start fails.
Result<void> browserProcessImpl::scheduleLiveness(const std::string& profileID, adapter::BrowserAdapterV1& adapter) {
  // The supervisor owns a share of the scheduler, so a job with a strong reference back would keep
  // both alive in a cycle.
  std::weak_ptr<browserProcessImpl> weak = weak_from_this();
  // The profile id is the tag under which checkProfileIsActive looks for the job and onStopBrowser
  // removes it.
  auto job = scheduler_->Add({.tag = profileID,
                              .interval = kLivenessInterval,
                              .firstDelay = Duration::zero(),
                              .run = [weak, profileID](const Ctx&) {
                                if (auto self = weak.lock()) self->checkProfileIsActive(Background(), profileID);
                              }});
  if (job) return {};
  log::Log().Errorf("scheduler starting error %s", job.error().Text());
  // Wraps both errors: callers can match ErrProfileSyncScheduler while the text still carries the
  // scheduler's cause.
  Error failed = Errorf("%w: %w", ErrProfileSyncScheduler, job.error());
  if (auto r = adapter.Stop(Background(), profileID); !r) {
    log::Log().Errorf("can't stop browser %s after failed scheduling: %v", profileID, r.error());
  }
  profileStatus_->OnStartBrowserError(profileID, ErrorCode(ErrProfileSyncScheduler), failed.Text());
  push();
  return Fail(failed);
}

// The record keeps the port and who launched it when.
void browserProcessImpl::rememberLaunch(const StartParam& param, int port) {
  const std::string& profileID = param.AdapterStartRequest.ProfileID;
  auto meta = profileMap_.Load(profileID);
  if (!meta) return;
  // LastLaunchedOn is not copied, and the status reports built from a record accordingly pass an
  // empty text for it.
  meta->Port = port;
  meta->LastLaunchedAt = param.LastLaunchedAt;
  meta->LastLaunchedBy = param.LastLaunchedBy;
  if (auto r = UpdateProfileMeta(profileID, *meta); !r) {
    log::Log().Errorf("error updating profile meta %s: %v", profileID, r.error());
  }
}

// Polls the browser for the length of the grace; false as soon as it is gone.
bool browserProcessImpl::confirmBrowserRunning(const std::string& profileID) {
  // The running check comes before the clock, so the browser must be seen running once after the
  // deadline has passed. With a grace of 2 s and an interval of 500 ms, ignoring the time of the
  // calls, the checks at 0 to 2 s go on waiting and the one at 2.5 s returns true.
  const Time deadline = clock_->Now().Add(startLivenessGrace_);
  while (IsProfileRunning(profileID)) {
    if (clock_->Now() > deadline) return true;
    (void)clock_->Sleep(Background(), startPollInterval_);
  }
  return false;
}

// ---- liveness and stop ----

void browserProcessImpl::checkProfileIsActive(const Ctx& ctx, const std::string& profileID) {
  // Held from the look at the job to the end of the stop path. The next check for this profile
  // therefore sees the job either still there with no stop done, or already removed.
  auto guard = stopProfileKeyMutex_.Lock(profileID);
  auto meta = profileMap_.Load(profileID);
  // No return yet: a finished script is cleaned up even when the profile has no record.
  if (!meta) log::Log().Debugf("browser profile info %s not found", profileID);
  std::optional<std::string> script;
  // Without an executor script stays empty, so the branch below, which uses scriptExecutor_
  // unchecked, is entered only when there is one.
  if (scriptExecutor_) script = scriptExecutor_->ScriptState(profileID);
  if (!script) log::Log().Debugf("script with profileID %s not found", profileID);

  // A check that waited for the lock while a stop ran, or a message about a
  // profile already stopped, finds no job: its browser was stopped and its
  // stop path ran, so it must not run a second time.
  const bool watched = scheduler_->HasTag(profileID);

  if (script && *script == kScriptFinished) {
    if (watched && scriptExecutor_->ShouldStop(profileID)) {
      // A failed stop is logged and does not keep the script from being cleaned. The job remains
      // in that case, as stop leaves it alone while the browser is active.
      if (auto r = stop(ctx, profileID); !r) {
        log::Log().Errorf("error stopping profile on script finish %s: %s", profileID, r.error().Text());
      }
    }
    if (auto r = scriptExecutor_->Clean(profileID); !r) {
      log::Log().Errorf("error cleaning profile on script finish %s: %s", profileID, r.error().Text());
    }
    // A round that handles a finished script ends here, without the running check and without a
    // sync.
    return;
  }
  if (!meta) return;

  if (IsProfileRunning(profileID)) {
    SyncHandler sync;
    {
      std::lock_guard lock(handlersMu_);
      sync = updateLocalVersionHandler_;
    }
    // Called for each check that finds the browser running, outside handlersMu_ but with the
    // profile's stop lock held. The handler must not call Stop or WaitForStop for this profile, as
    // both want that lock.
    if (sync) sync(*meta);
    return;
  }
  if (!watched) {
    log::Log().Debugf("browser profile %s is not watched", profileID);
    return;
  }
  // The browser is gone without a stop request, so only the bookkeeping runs and the adapter is
  // not asked to stop anything.
  onStopBrowser(ctx, *meta);
}

// The caller must hold the profile's stop lock. ctx goes only to the stop handler; the adapter
// calls run on Background, so a caller that gives up does not cut them short.
Result<void> browserProcessImpl::stop(const Ctx& ctx, const std::string& profileID) {
  auto found = lookup(profileID);
  if (!found) return Fail(ErrAdapterNotRunning);
  if (auto r = found->adapter->Stop(Background(), profileID); !r) {
    log::Log().Errorf("can't kill browser %s process: %v", found->meta.BrowserPath, r.error());
    // A browser that is still there keeps its job and its state; one that is
    // gone (or that the adapter cannot tell about) is stopped for good.
    auto active = found->adapter->IsActive(Background(), profileID);
    // Only a browser that the adapter confirms as active makes the stop fail. If IsActive says no
    // or fails itself, as it may with a dead adapter process, the stop path still runs.
    if (active && *active) return Fail(Errorf("%w: %w", ErrProfileStopFailed, r.error()));
  }
  onStopBrowser(ctx, found->meta);
  return {};
}

void browserProcessImpl::onStopBrowser(const Ctx& ctx, const ProfileMeta& meta) {
  StopHandler handler;
  {
    std::lock_guard lock(handlersMu_);
    handler = stopHandler_;
  }
  // The handler runs first, while the job still exists and the stop lock is held, so no other
  // check of this profile can enter the stop path meanwhile. The job goes before the status is
  // reported and pushed.
  if (handler) handler(ctx, meta);
  scheduler_->RemoveByTag(meta.ProfileID);
  profileStatus_->OnStopBrowser(meta.ProfileID, launchData(meta.LastLaunchedBy, "", meta.LastLaunchedAt));
  push();
}

Result<bool> browserProcessImpl::WaitForStop(const Ctx& ctx, const std::string& profileID) {
  // Getting the lock means that a stop in progress has finished, including its handler and status
  // report. If the lock cannot be had under ctx, that error is returned; otherwise true means the
  // browser is still running.
  auto guard = stopProfileKeyMutex_.Lock(ctx, profileID);
  if (!guard) return Fail(guard.error());
  return IsProfileRunning(profileID);
}

void browserProcessImpl::stopProfileCallback(const std::string& content) {
  // Neither an empty body nor a JSON null names a profile, so both are dropped without a log
  // entry.
  if (content.empty() || content == "null") return;
  ProfileMessage msg;
  if (Error err = json::Unmarshal(content, msg)) {
    log::Log().Errorf("failed to unmarshal websocket profile message: %v", err);
    return;
  }
  // The message prompts a check and does not force a stop: a browser that is still running stays
  // up and only gets its sync, unless a finished script asks for its end.
  checkProfileIsActive(Background(), msg.ProfileID);
}

// ---- data and window operations ----

Result<std::shared_ptr<adapter::BrowserAdapterV1>> browserProcessImpl::checkBrowserIsNotActive(
    const Ctx& ctx, const std::string& profileID) {
  // Returns the adapter whose process was just found alive, so the caller need not look it up
  // again. No record or no live adapter gives ErrAdapterNotRunning, a failed query
  // ErrValidateRunningProfile, and an active browser ErrProfileAlreadyRunning.
  auto meta = profileMap_.Load(profileID);
  std::shared_ptr<adapter::BrowserAdapterV1> adapter;
  if (meta) adapter = checkAdapterRunning(meta->BrowserPath);
  if (!adapter) {
    log::Log().Errorf("browser adapter loader is not running");
    return Fail(ErrAdapterNotRunning);
  }
  auto active = adapter->IsActive(ctx, profileID);
  if (!active) {
    log::Log().Errorf("error on checking browser adapter active: %v", active.error());
    return Fail(ErrValidateRunningProfile);
  }
  if (*active) return Fail(ErrProfileAlreadyRunning);
  return adapter;
}

Result<adapter::HashResponse> browserProcessImpl::GetHash(const Ctx& ctx, const adapter::HashRequest& req) {
  auto adapter = checkBrowserIsNotActive(ctx, req.ProfileID);
  if (!adapter) {
    log::Log().Errorf("error on checkBrowserIsNotActive: %v", adapter.error());
    return Fail(adapter.error());
  }
  return (*adapter)->GetHash(ctx, req);
}

Result<adapter::GetProfileDataResponse> browserProcessImpl::GetBrowserData(const Ctx& ctx,
                                                                           const adapter::GetProfileDataRequest& req) {
  auto adapter = checkBrowserIsNotActive(ctx, req.ProfileID);
  if (!adapter) return Fail(adapter.error());
  return (*adapter)->GetBrowserData(ctx, req);
}

Result<void> browserProcessImpl::LoadBrowserData(const Ctx& ctx, const adapter::LoadProfileDataRequest& req) {
  auto adapter = checkBrowserIsNotActive(ctx, req.ProfileID);
  if (!adapter) return Fail(adapter.error());
  // The last point at which the caller's cancellation counts; from here on nothing would take back
  // what the adapter writes.
  if (Error err = ctx.Err()) return Fail(err);

  // Once sent, the adapter writes the folder whatever the caller does: the
  // load is waited for on the caller's values without its cancellation,
  // until the launcher ends.
  const Ctx load = Detached(ctx, lifetime_);
  auto loaded = (*adapter)->LoadBrowserData(load, req);
  // A load that succeeded, or failed while its context was still open, is simply returned. Only a
  // failure with the context ended leads on to ending the adapter.
  if (loaded || !load.Done()) return loaded;

  // The launcher ends first: the adapter is ended, so that none of its
  // writes outlasts the call.
  auto meta = profileMap_.Load(req.ProfileID);
  if (!meta) return loaded;
  log::Log().Warnf("ending the adapter of %s: the launcher ends during a data load of profile %s", meta->BrowserPath,
                   req.ProfileID);
  // This ends the adapter of the whole core folder, including for other profiles that use it.
  // ErrAdapterNotLoaded is no problem here, as the adapter is already gone then.
  if (auto stopped = adapterLoader_->Stop(meta->BrowserPath);
      !stopped && !Is(stopped.error(), loader::ErrAdapterNotLoaded)) {
    log::Log().Errorf("can't end the adapter of %s: %v", meta->BrowserPath, stopped.error());
  }
  // Checked again within Compute, so the entry is dropped only if the folder has no live adapter;
  // if the stop failed, it stays.
  statesMap_.Compute(meta->BrowserPath, [&](std::optional<state>& slot) {
    if (slot && !adapterLoader_->IsAdapterActive(meta->BrowserPath)) slot.reset();
  });
  return loaded;
}

Result<void> browserProcessImpl::ImportCookies(const std::string& profileDir,
                                               const gen::launcherapi::CookieImport& cookies) {
  const std::string& profileID = cookies.ProfileId;
  // An unknown profile passes this check as not running and is then refused by lookup with
  // ErrAdapterNotRunning.
  if (IsProfileRunning(profileID)) return Fail(ErrProfileAlreadyRunning);
  auto found = lookup(profileID);
  if (!found) return Fail(ErrAdapterNotRunning);
  adapter::ImportCookiesRequest req{.ProfileID = profileID, .Cookies = cookies.Cookies, .ProfileDirPath = profileDir};
  if (auto r = found->adapter->ImportCookies(Background(), req); !r) {
    log::Log().Errorf("can't import cookies of profile %s into %s: %v", profileID, profileDir, r.error());
    // The caller gets the fixed error; the adapter's cause is found in the log only.
    return Fail(ErrImportCookies);
  }
  return {};
}

Result<std::string> browserProcessImpl::ExportCookies(const std::string& profileID, const std::string& profileDir) {
  if (IsProfileRunning(profileID)) return Fail(ErrProfileAlreadyRunning);
  auto found = lookup(profileID);
  if (!found) return Fail(ErrAdapterNotRunning);
  auto resp = found->adapter->ExportCookies(Background(),
                                            {.ProfileID = profileID, .ProfileDirPath = profileDir, .Format = "json"});
  if (!resp) return Fail(ErrExportCookies);
  return std::move(resp->Cookies);
}

Result<json::List<adapter::Bookmark>> browserProcessImpl::ExportBookmarks(const std::string& profileID,
                                                                          const std::string& profileDir) {
  // Unlike the cookie calls, the bookmark calls do not ask whether the browser runs; that is left
  // to the adapter.
  auto found = lookup(profileID);
  if (!found) return Fail(ErrAdapterNotRunning);
  adapter::ExportBookmarksRequest req;
  req.ProfileID = profileID;
  req.ProfileDirPath = profileDir;
  auto resp = found->adapter->ExportBookmarks(Background(), req);
  if (!resp) return Fail(Errorf("%w: %w", ErrExportBookmarks, resp.error()));
  return std::move(resp->Bookmarks);
}

Result<void> browserProcessImpl::ImportBookmarks(const std::string& profileID, const std::string& profileDir,
                                                 const json::List<adapter::BookmarksList>& lists,
                                                 const adapter::BookmarkImportOperation& operation) {
  auto found = lookup(profileID);
  if (!found) return Fail(ErrAdapterNotRunning);
  adapter::ImportBookmarksRequest req{
      .ProfileID = profileID, .ProfileDirPath = profileDir, .Operation = operation, .Bookmarks = lists};
  auto resp = found->adapter->ImportBookmarks(Background(), req);
  if (!resp) return Fail(Errorf("%w: %w", ErrImportBookmarks, resp.error()));
  // The call can succeed while single lists fail. With "Work" and "Home" sent and an error for
  // "Home", the result is an error that names Home alone.
  if (!resp->Errors.empty()) {
    std::vector<std::string> failed;
    for (const auto& list : resp->Errors) failed.push_back(list.Name);
    return Fail(Errorf("%w: %v", ErrImportBookmarks, failed));
  }
  return {};
}

Result<void> browserProcessImpl::ActivateWindowMode(const std::string& profileID, const std::string& mode) {
  auto found = lookup(profileID);
  if (!found) return Fail(ErrAdapterNotRunning);
  adapter::BrowserAdapterV1& a = *found->adapter;
  Result<adapter::WindowActionResponse> resp;
  if (mode == "restore") {
    resp = a.RestoreWindow(Background(), {{profileID}});
  } else if (mode == "maximized") {
    resp = a.MaximizeWindow(Background(), {{profileID}});
  } else if (mode == "minimized") {
    resp = a.MinimizeWindow(Background(), {{profileID}});
  } else if (mode == "send_to_back") {
    resp = a.SendToBackWindow(Background(), {{profileID}});
  } else if (mode == "bring_to_front") {
    resp = a.BringToFrontWindow(Background(), {{profileID}});
  } else {
    // An unknown mode fails before the adapter is called, so resp has been assigned by the time it
    // is read below.
    return Fail(ErrUnknownWindowMode);
  }
  // Failure has two layers: the call itself, and an error text inside an answer that did arrive.
  // Both become ErrChangeWindowMode.
  if (!resp) return Fail(Errorf("%w: %w", ErrChangeWindowMode, resp.error()));
  if (!resp->Error.empty()) return Fail(Errorf("%w: %v", ErrChangeWindowMode, resp->Error));
  return {};
}

}  // namespace

std::shared_ptr<BrowserProcess> New(std::shared_ptr<loader::AdapterLoader> adapterLoader,
                                    std::shared_ptr<status::ProfileStatus> profileStatus,
                                    std::shared_ptr<ScriptExecutor> scriptExecutor, Duration startLivenessGrace,
                                    std::shared_ptr<wsConnection::Hub> hub, Options options) {
  auto bp = std::make_shared<browserProcessImpl>(std::move(adapterLoader), std::move(profileStatus),
                                                 std::move(scriptExecutor), startLivenessGrace,
                                                 status::NewHubPusher(hub), std::move(options));
  // Must follow make_shared, since RegisterWith needs the owning pointer to exist. The hub is
  // dereferenced here and must not be null.
  bp->RegisterWith(*hub);
  return bp;
}

}  // namespace tessaro::launcher::process
