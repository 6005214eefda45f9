// BrowserProcess: the only part of the launcher that starts and stops
// browsers. It keeps a record of every profile it was asked to run, starts
// the adapter of the profile's core, asks it to start the browser, watches
// every running browser with a liveness job, and runs the stop path when a
// browser is stopped or found gone. It also carries out the data and window
// operations on a profile, since only the core's adapter knows its files.
//
//   auto bp = New(loader, profileStatus, scripts, grace, hub);
//   bp->SetStopHandler(onStop);                      // once, by the composition root
//   bp->StartAdapter(meta, "adapter.bin");           // stores meta, starts the core's adapter
//   auto port = bp->Start({.AdapterStartRequest = req, .LastLaunchedBy = user});
//   bp->Stop(ctx, profileID);
//
// Locks: per profile, a data lock (Start, grace included; WithStoppedProfile;
// WithProfileDataLock) and a stop lock (Stop, every liveness check, the
// "StopProfile" message). A holder of the stop lock may take the data lock;
// no holder of the data lock takes the stop lock. The stop and sync handlers
// run under the stop lock, on the thread that triggered them. Adapter
// starts of one core folder run one at a time; other cores' do not wait.
//
// Every operation is safe from any thread. Records are copied in and out and
// are never removed; a new StartAdapter of the profile replaces its record.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser_adapter/pkg/adapter/records.h"
#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/json/record.h"
#include "common/sync/keyed_mutex.h"
#include "common/sync/scheduler.h"
#include "common/time.h"
#include "launcher/internal/browser/status/profile_status.h"
#include "launcher/internal/profile_meta.h"
#include "openapi/gen/launcherapi/records.h"
#include "openapi/gen/structs/proxy.h"

namespace tessaro::loader {
class AdapterLoader;
}  // namespace tessaro::loader

namespace tessaro::launcher::wsConnection {
class Hub;
}  // namespace tessaro::launcher::wsConnection

namespace tessaro::launcher::process {

// What Start receives. AdapterStartRequest goes to the adapter as it is; it
// holds proxy credentials and never reaches a log.
struct StartParam {
  adapter::StartRequest AdapterStartRequest;
  std::string LastLaunchedBy;
  std::optional<Time> LastLaunchedAt;
  std::string LastLaunchedOn;
};

// What the supervisor needs of the script executor; the same object serves
// the status registry.
class ScriptExecutor : public status::ScriptExecutor {
 public:
  // Forgets the profile's script record.
  virtual Result<void> Clean(const std::string& profileID) = 0;
  // The record's close-on-exit flag.
  virtual bool ShouldStop(const std::string& profileID) = 0;
  // A new start of the profile begins: the script that ran on its earlier
  // browser stops no browser when it ends.
  virtual void DetachBrowser(const std::string& profileID) = 0;
};

// A lock per text key.
using KeyMutex = common::KeyedMutex;

// The content of the WebSocket message "StopProfile".
struct ProfileMessage {
  std::string ProfileID;  // "profile_id"
  static const json::Table& JsonTable();
};

// Receives an adapter's log output (its standard error and the plug-in
// host's lines) and writes each chunk to the log at debug level.
struct AdapterLogger {
  std::string Prefix;  // id of the profile whose start launched the adapter
  // Always reports the whole chunk as written.
  Result<size_t> Write(std::string_view chunk) const;
};

// Installed by the composition root. The stop handler runs on every stop
// path with a copy of the record; it answers nothing, so once the browser
// is gone the stop succeeds. The sync handler runs on every liveness check
// that finds the browser running.
using StopHandler = std::function<void(const Ctx&, const ProfileMeta&)>;
using SyncHandler = std::function<void(const ProfileMeta&)>;

// Work run while a profile stays stopped.
using ProfileWork = std::function<Result<void>()>;

class BrowserProcess {
 public:
  virtual ~BrowserProcess() = default;

  // Switches the running browser's window: "restore", "maximized",
  // "minimized", "send_to_back" or "bring_to_front"; any other word is
  // refused without an adapter call. No running check.
  virtual Result<void> ActivateWindowMode(const std::string& profileID, const std::string& mode) = 0;
  // No running check.
  virtual Result<json::List<adapter::Bookmark>> ExportBookmarks(const std::string& profileID,
                                                                const std::string& profileDir) = 0;
  // Refuses a running profile. The cookie text as the adapter gives it.
  virtual Result<std::string> ExportCookies(const std::string& profileID, const std::string& profileDir) = 0;
  // GetBrowserData, GetHash and LoadBrowserData refuse a running profile
  // and take no lock: run them inside WithStoppedProfile to keep a start out.
  // GetBrowserData and GetHash only read: they give up when ctx ends.
  virtual Result<adapter::GetProfileDataResponse> GetBrowserData(const Ctx& ctx,
                                                                 const adapter::GetProfileDataRequest& req) = 0;
  virtual Result<adapter::HashResponse> GetHash(const Ctx& ctx, const adapter::HashRequest& req) = 0;
  // A copy of the record; "profile %s is unknown" without one.
  virtual Result<ProfileMeta> GetProfileMeta(const std::string& profileID) = 0;
  // Raised after every change of the records: while it stays, every
  // GetProfileMeta answers as before.
  virtual uint64_t ProfileMetaGeneration() = 0;
  // No running check.
  virtual Result<void> ImportBookmarks(const std::string& profileID, const std::string& profileDir,
                                       const json::List<adapter::BookmarksList>& lists,
                                       const adapter::BookmarkImportOperation& operation) = 0;
  // Refuses a running profile. The cookie text never reaches a log.
  virtual Result<void> ImportCookies(const std::string& profileDir, const gen::launcherapi::CookieImport& cookies) = 0;
  // Asks the adapter; false without a record, without a live adapter or
  // when the adapter cannot tell.
  virtual bool IsProfileRunning(const std::string& profileID) = 0;
  // The record's flag; "profile %s is unknown" without one.
  virtual Result<bool> IsQuickProfile(const std::string& profileID) = 0;
  // ctx ends the running check. Once the load went to the adapter, which
  // writes the folder, it is waited for whatever ctx does, until the
  // supervisor's lifetime ends; then the core's adapter is ended before the
  // call returns. So when the call returns, nothing writes the folder.
  virtual Result<void> LoadBrowserData(const Ctx& ctx, const adapter::LoadProfileDataRequest& req) = 0;
  // Only the first handler of each kind is kept.
  virtual void SetStopHandler(StopHandler handler) = 0;
  virtual void SetSyncHandler(SyncHandler handler) = 0;
  // Starts the browser of a profile whose record StartAdapter stored, waits
  // out the start grace and schedules its liveness job. Holds the profile's
  // data lock throughout.
  virtual Result<adapter::StartResponse> Start(const StartParam& param) = 0;
  // Stores the record (before anything can fail) and makes sure the
  // adapter of its core folder runs. A start of the adapter ends within the
  // limits of its handshake, of Init and of ID and Version; an adapter that
  // misses one is ended and the start fails with ErrStartingAdapter.
  virtual Result<void> StartAdapter(const ProfileMeta& meta, const std::string& executableName) = 0;
  // Stops the browser through the adapter and runs the stop path. A failed
  // adapter stop with the browser still running fails with
  // ErrProfileStopFailed and leaves the profile as it is; otherwise the
  // stop succeeds once the path has run, whatever its cloud work did.
  virtual Result<void> Stop(const Ctx& ctx, const std::string& profileID) = 0;
  // Ends every adapter process.
  virtual Result<void> StopAllAdapters() = 0;
  // Replaces a stored record; "failed to get profile meta for profile %s"
  // and nothing stored without one.
  virtual Result<void> UpdateProfileMeta(const std::string& profileID, const ProfileMeta& meta) = 0;
  // Waits until no stop path of the profile runs (its stop handler
  // included), then tells whether its browser runs, asked under the stop
  // lock: a start that sees false finds no stop of this browser under way.
  // Gives up with ctx's error when ctx ends first.
  virtual Result<bool> WaitForStop(const Ctx& ctx, const std::string& profileID) = 0;
  // Runs fn under the profile's data lock when its adapter runs and says
  // the browser does not; fn's error is returned.
  virtual Result<void> WithStoppedProfile(const std::string& profileID, const ProfileWork& fn) = 0;
  // Runs fn under the profile's data lock unless IsProfileRunning; needs no
  // record and no adapter (copies and removals of a profile folder).
  virtual Result<void> WithProfileDataLock(const std::string& profileID, const ProfileWork& fn) = 0;
};

// In the status of an adapter start whose ID or Version came too late.
extern const Error ErrAdapterCallTimeout;  // "adapter did not answer its start call in time"

inline constexpr Duration kLivenessInterval = std::chrono::seconds(5);
inline constexpr int kLivenessConcurrency = 5;

// The liveness scheduler's settings: at most 5 checks at once, time read
// from clock (the system clock when null).
common::SchedulerOptions LivenessSchedulerOptions(std::shared_ptr<Clock> clock = nullptr);

struct Options {
  // Read by the liveness scheduler and the start grace; the system clock
  // when null.
  std::shared_ptr<Clock> clock;
  // How often the start grace asks whether the browser still runs.
  Duration startPollInterval = std::chrono::milliseconds(100);
  // The liveness scheduler; one of LivenessSchedulerOptions(clock) when
  // null. The supervisor stops it when it goes.
  std::shared_ptr<common::Scheduler> scheduler;
  // How long a new adapter may take to answer Init, and then ID and
  // Version together; zero keeps the loader's Init limit.
  Duration adapterInitTimeout{};
  // The launcher's lifetime: bounds a data load that its caller left.
  Ctx lifetime = Background();
};

// Builds the supervisor and registers its "StopProfile" handler with the
// hub (the handler holds the supervisor weakly). Changes are pushed through
// the hub. startLivenessGrace 0 switches the start grace off.
std::shared_ptr<BrowserProcess> New(std::shared_ptr<loader::AdapterLoader> adapterLoader,
                                    std::shared_ptr<status::ProfileStatus> profileStatus,
                                    std::shared_ptr<ScriptExecutor> scriptExecutor, Duration startLivenessGrace,
                                    std::shared_ptr<wsConnection::Hub> hub, Options options = {});

}  // namespace tessaro::launcher::process
