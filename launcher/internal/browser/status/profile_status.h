// ProfileStatus: the launcher's one store of runtime state of profiles and
// browser cores. One record per key (a profile id, or the core key of a core
// being downloaded) and, beside it, one pending change per key, which the
// change-set producers turn into pushes. Nothing is persisted.
//
//   auto status = NewProfileStatus(scriptExecutor);
//   status->OnStartBrowser(id, {.LaunchedBy = user});
//   status->OnBrowserRunning(id, "9222", {.LaunchedBy = user, .Port = 9222});
//   status->IsRunning(id);   // true
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "common/time.h"
#include "launcher/internal/browser/status/api_records.h"

namespace tessaro::launcher::status {

// The status words; no other word is ever stored.
inline constexpr const char* StatusStartBrowser = "start_browser";
inline constexpr const char* StatusBrowserRunning = "browser_running";  // the only word that counts as running
inline constexpr const char* StatusStopped = "stopped";
inline constexpr const char* StatusDownloadProfileMetadata = "download_browser_profile_metadata";
inline constexpr const char* StatusDownloadMetaError = "download_meta_error";
inline constexpr const char* StatusValidateProxy = "validate_proxy";
inline constexpr const char* StatusValidateProxyError = "validate_proxy_error";
inline constexpr const char* StatusDownloadProfileData = "download_browser_profile_data";
inline constexpr const char* StatusDownloadDataError = "download_data_error";
inline constexpr const char* StatusDownloadBrowserCore = "download_browser_core";
inline constexpr const char* StatusDownloadCoreError = "download_core_error";
inline constexpr const char* StatusDownloadCoreFinished = "download_core_finished";
inline constexpr const char* StatusStartBrowserError = "start_browser_error";

// The record kept per key. Only this process reads it; the local API builds
// its own record from it.
struct ProfileDynamicState {
  std::optional<api::DownloadProgress> DownloadProgress;
  std::optional<int> Port;
  std::optional<api::ScriptStatus> ScriptData;
  std::string Message;
  std::optional<Time> LastLaunchedAt;
  std::string LastLaunchedBy;
  std::string LastLaunchedOn;
  std::string InUseBy;
  std::string Status;
  int64_t Timestamp = 0;  // Unix milliseconds of the transition
  std::string ErrorCode;
  friend bool operator==(const ProfileDynamicState&, const ProfileDynamicState&) = default;
};

// Handed in with start, running, script and stop transitions.
struct AdditionalStatusData {
  std::string LaunchedBy;
  std::string LaunchedOn;
  std::optional<Time> LaunchedAt;
  std::optional<int> Port;
};

// What the registry needs of the script executor: the state word of a
// profile's script ("running", "failed", "finished"), when it knows one.
class ScriptExecutor {
 public:
  virtual ~ScriptExecutor() = default;
  virtual std::optional<std::string> ScriptState(const std::string& profileID) = 0;
};

// A terminal progress bar that counts bytes.
class ProgressBar {
 public:
  virtual ~ProgressBar() = default;
  virtual Error Add(int64_t bytes) = 0;
};

class ProfileStatus;

// The byte sink of one core download: every write reports the fraction done
// to the registry under the core key.
class DownloadProgress {
 public:
  DownloadProgress(std::shared_ptr<ProfileStatus> status, std::string browserID)
      : Status(std::move(status)), browserID_(std::move(browserID)) {}

  std::shared_ptr<status::ProgressBar> ProgressBar;  // or none
  std::shared_ptr<ProfileStatus> Status;             // or none

  // Counts the bytes and reports them; fails only when the bar does.
  Result<size_t> Write(std::string_view bytes);
  void SetTerminalProgressBar(bool on) { terminalProgressBar_ = on; }
  // The expected length; 0 or less when unknown.
  void SetTotalBytes(int64_t n) { totalBytes_ = n; }
  int64_t GetWrittenBytes() const { return writtenBytes_.load(); }

 private:
  std::string browserID_;
  std::atomic<int64_t> totalBytes_{0};
  std::atomic<int64_t> writtenBytes_{0};
  std::atomic<bool> terminalProgressBar_{false};
};

class ProfileStatus {
 public:
  virtual ~ProfileStatus() = default;

  // Drops every pending change.
  virtual void CleanupChanges() = 0;
  // A copy of the pending changes.
  virtual std::map<std::string, ProfileDynamicState> GetChanges() = 0;
  // Keys whose stored status is "browser_running", in no order.
  virtual std::vector<std::string> GetRunningProfiles() = 0;
  // The stored record (with the script's current word), or the default
  // "stopped" record of now.
  virtual ProfileDynamicState GetStatus(const std::string& key) = 0;
  // Every stored record.
  virtual std::map<std::string, ProfileDynamicState> GetStatuses() = 0;
  // The stored records themselves, shared and never changed: GetStatuses
  // without the copies and with the script status words as stored (see
  // ListScriptStatus).
  virtual std::map<std::string, std::shared_ptr<const ProfileDynamicState>> GetStatusSnapshots() = 0;
  // The script status word GetStatuses shows for a record with script data:
  // the executor's word mapped, "stopped" when the executor does not know
  // the key. It changes without a transition.
  virtual std::string ListScriptStatus(const std::string& key) = 0;
  // Raised by every change of the stored records, after the change: while
  // it stays, GetStatusSnapshots answers the same records.
  virtual uint64_t Generation() = 0;
  virtual bool IsDownloadBrowserCoreFinished(const std::string& key) = 0;
  virtual bool IsRunning(const std::string& key) = 0;
  virtual void OnBrowserRunning(const std::string& id, const std::string& message,
                                const AdditionalStatusData& data) = 0;
  // Also answers the byte sink of the download.
  virtual std::shared_ptr<DownloadProgress> OnDownloadBrowserCore(const std::string& coreKey, double fraction) = 0;
  virtual void OnDownloadBrowserCoreError(const std::string& coreKey, const std::string& errorCode) = 0;
  virtual void OnDownloadBrowserCoreFinished(const std::string& key) = 0;
  virtual void OnDownloadBrowserProfileData(const std::string& id, double fraction) = 0;
  virtual void OnDownloadBrowserProfileDataError(const std::string& id, const std::string& errorCode) = 0;
  virtual void OnDownloadBrowserProfileMetaError(const std::string& id, const std::string& errorCode) = 0;
  virtual void OnDownloadBrowserProfileMetadata(const std::string& id) = 0;
  // Queues the current record with a new timestamp and the error code; the
  // stored record stays as it is.
  virtual void OnProfileWarning(const std::string& id, const std::string& errorCode) = 0;
  virtual void OnStartBrowser(const std::string& id, const AdditionalStatusData& data) = 0;
  virtual void OnStartBrowserError(const std::string& id, const std::string& errorCode, const std::string& message) = 0;
  virtual void OnStartScript(const std::string& id, const std::string& scriptPath, int port,
                             const AdditionalStatusData& data) = 0;
  // A record with a message stays as "stopped" with it and queues nothing;
  // one without is removed and a "stopped" change is queued.
  virtual void OnStopBrowser(const std::string& id, const AdditionalStatusData& data) = 0;
  virtual void OnValidateProxy(const std::string& id) = 0;
  virtual void OnValidateProxyError(const std::string& id, const std::string& errorCode,
                                    const std::string& message) = 0;
  // Drops the change pending under the key, if any.
  virtual void RemoveChange(const std::string& key) = 0;
};

// The one registry of the launcher. scriptExecutor may be null (no scripts).
std::shared_ptr<ProfileStatus> NewProfileStatus(std::shared_ptr<ScriptExecutor> scriptExecutor,
                                                std::shared_ptr<Clock> clock = SystemClock());

}  // namespace tessaro::launcher::status
