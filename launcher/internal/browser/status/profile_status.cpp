/*
 * Holds the latest status by key in one map and the changes still to be pushed in another, as
 * immutable records shared by pointer. The usual event builds a fresh record and puts it into
 * both; a warning touches only the pending changes, and a stop treats the two maps differently.
 * Queries copy a record and lay the script executor's present state over it. A generation counter
 * rises after each write to the status map, so that a reader can tell whether its copy is out of
 * date.
 */
#include "launcher/internal/browser/status/profile_status.h"

#include "common/sync/concurrent_map.h"

namespace tessaro::launcher::status {
namespace {

// The script executor's word as a status query shows it.
std::string ScriptWord(const std::string& state) {
  if (state == "failed") return "error";
  if (state == "running") return "running";
  if (state == "finished") return "finished";
  // Any other state, an empty one included, reads as stopped.
  return "stopped";
}

// OnDownloadBrowserCore calls shared_from_this, so an instance must be owned by a shared_ptr, as
// NewProfileStatus makes it; otherwise that call throws.
class ProfileStatusImpl final : public ProfileStatus, public std::enable_shared_from_this<ProfileStatusImpl> {
 public:
  // Stored once, shared by both maps and every reader.
  using Record = std::shared_ptr<const ProfileDynamicState>;

  ProfileStatusImpl(std::shared_ptr<ScriptExecutor> scripts, std::shared_ptr<Clock> clock)
      : scriptExecutor_(std::move(scripts)), clock_(std::move(clock)) {}

  void CleanupChanges() override { changes_.Clear(); }

  std::map<std::string, ProfileDynamicState> GetChanges() override {
    std::map<std::string, ProfileDynamicState> out;
    for (auto& [k, s] : changes_.Snapshot()) out.emplace(std::move(k), *s);
    return out;
  }

  std::vector<std::string> GetRunningProfiles() override {
    std::vector<std::string> out;
    statuses_.Range([&](const std::string& k, const Record& v) {
      if (v->Status == StatusBrowserRunning) out.push_back(k);
      // True keeps Range going to the next entry.
      return true;
    });
    return out;
  }

  ProfileDynamicState GetStatus(const std::string& key) override {
    std::optional<std::string> script = ScriptState(key);
    if (auto stored = statuses_.Load(key)) {
      ProfileDynamicState copy = **stored;
      // Without a state from the executor the stored word stays, such as the "running" set by
      // OnStartScript. GetStatuses differs here: it shows "stopped" in that case.
      if (copy.ScriptData && script) copy.ScriptData->ScriptStatusValue = ScriptWord(*script);
      return copy;
    }
    // A key with no record is answered as stopped as of now, and nothing is stored for it.
    ProfileDynamicState def;
    def.Status = StatusStopped;
    def.Timestamp = Now();
    if (script) def.ScriptData = api::ScriptStatus{std::nullopt, ScriptWord(*script)};
    return def;
  }

  std::map<std::string, ProfileDynamicState> GetStatuses() override {
    std::map<std::string, ProfileDynamicState> out;
    for (const auto& [key, rec] : GetStatusSnapshots()) {
      ProfileDynamicState& copy = out.emplace(key, *rec).first->second;
      if (copy.ScriptData) copy.ScriptData->ScriptStatusValue = ListScriptStatus(key);
    }
    return out;
  }

  // Shares the records instead of copying them, so the script word is the one stored at the time
  // of the event; ListScriptStatus gives the present one.
  std::map<std::string, Record> GetStatusSnapshots() override {
    std::map<std::string, Record> out;
    for (auto& [k, s] : statuses_.Snapshot()) out.emplace(std::move(k), std::move(s));
    return out;
  }

  std::string ListScriptStatus(const std::string& key) override {
    std::optional<std::string> script = ScriptState(key);
    return script ? ScriptWord(*script) : std::string(StatusStopped);
  }

  // Pairs with the release increments: who sees a new number also sees the map write before it. A
  // caller that keeps a copy should read this before the snapshot; read afterwards, the number
  // could cover a write that the snapshot missed.
  uint64_t Generation() override { return generation_.load(std::memory_order_acquire); }

  bool IsDownloadBrowserCoreFinished(const std::string& key) override {
    return GetStatus(key).Status == StatusDownloadCoreFinished;
  }

  bool IsRunning(const std::string& key) override { return GetStatus(key).Status == StatusBrowserRunning; }

  void OnBrowserRunning(const std::string& id, const std::string& message, const AdditionalStatusData& data) override {
    auto s = Fresh(StatusBrowserRunning);
    s.Message = message;
    s.Port = data.Port;
    // Of the events here only this one sets InUseBy, so the next fresh record, such as that of a
    // stop, drops it.
    s.InUseBy = data.LaunchedBy;
    s.LastLaunchedBy = data.LaunchedBy;
    s.LastLaunchedOn = data.LaunchedOn;
    s.LastLaunchedAt = data.LaunchedAt;
    Put(id, std::move(s));
  }

  std::shared_ptr<DownloadProgress> OnDownloadBrowserCore(const std::string& coreKey, double fraction) override {
    auto s = Fresh(StatusDownloadBrowserCore);
    // The first number is the core's fraction and the second the profile data's: a core a quarter
    // loaded gives {0.25, 0}, profile data at the same point {0, 0.25}.
    s.DownloadProgress = api::DownloadProgress{fraction, 0};
    Put(coreKey, std::move(s));
    return std::make_shared<DownloadProgress>(shared_from_this(), coreKey);
  }

  void OnDownloadBrowserCoreError(const std::string& coreKey, const std::string& errorCode) override {
    PutWithCode(coreKey, StatusDownloadCoreError, errorCode);
  }

  void OnDownloadBrowserCoreFinished(const std::string& key) override { Put(key, Fresh(StatusDownloadCoreFinished)); }

  void OnDownloadBrowserProfileData(const std::string& id, double fraction) override {
    auto s = Fresh(StatusDownloadProfileData);
    s.DownloadProgress = api::DownloadProgress{0, fraction};
    Put(id, std::move(s));
  }

  void OnDownloadBrowserProfileDataError(const std::string& id, const std::string& errorCode) override {
    PutWithCode(id, StatusDownloadDataError, errorCode);
  }

  void OnDownloadBrowserProfileMetaError(const std::string& id, const std::string& errorCode) override {
    PutWithCode(id, StatusDownloadMetaError, errorCode);
  }

  void OnDownloadBrowserProfileMetadata(const std::string& id) override {
    Put(id, Fresh(StatusDownloadProfileMetadata));
  }

  // Queues the present status with the code added, but leaves the status map and the generation as
  // they are, so a status query does not show the code.
  void OnProfileWarning(const std::string& id, const std::string& errorCode) override {
    auto s = GetStatus(id);
    s.Timestamp = Now();
    s.ErrorCode = errorCode;
    changes_.Store(id, std::make_shared<const ProfileDynamicState>(std::move(s)));
  }

  void OnStartBrowser(const std::string& id, const AdditionalStatusData& data) override {
    auto s = Fresh(StatusStartBrowser);
    s.LastLaunchedBy = data.LaunchedBy;
    s.LastLaunchedOn = data.LaunchedOn;
    s.LastLaunchedAt = data.LaunchedAt;
    Put(id, std::move(s));
  }

  void OnStartBrowserError(const std::string& id, const std::string& errorCode, const std::string& message) override {
    auto s = Fresh(StatusStartBrowserError);
    s.ErrorCode = errorCode;
    s.Message = message;
    Put(id, std::move(s));
  }

  void OnStartScript(const std::string& id, const std::string& scriptPath, int port,
                     const AdditionalStatusData& data) override {
    // A script run counts as a running browser, so GetRunningProfiles lists it too.
    auto s = Fresh(StatusBrowserRunning);
    s.Port = port;
    s.ScriptData = api::ScriptStatus{scriptPath, std::string("running")};
    s.LastLaunchedBy = data.LaunchedBy;
    s.LastLaunchedAt = data.LaunchedAt;
    Put(id, std::move(s));
  }

  void OnStopBrowser(const std::string& id, const AdditionalStatusData& data) override {
    auto found = statuses_.Load(id);
    // Stays valid for the whole call because found keeps the record alive, even when the map's
    // entry is replaced.
    const ProfileDynamicState* stored = found ? found->get() : nullptr;
    if (stored && !stored->Message.empty()) {
      // The message stays visible (the port after a start, the error after
      // a failed one). A failed start's error change stays pending as it
      // was; a running browser's stop is queued, so that watchers learn it.
      const bool wasRunning = stored->Status == StatusBrowserRunning;
      auto s = Fresh(StatusStopped);
      s.Message = stored->Message;
      s.LastLaunchedBy = data.LaunchedBy;
      s.LastLaunchedOn = data.LaunchedOn;
      s.LastLaunchedAt = data.LaunchedAt;
      StoreStatus(id, std::make_shared<const ProfileDynamicState>(std::move(s)));
      // The queued record needs no message, as ProfileChangeSet reads the message from the status
      // map. After a failed start this line is skipped: the status becomes stopped with the
      // error's message, while the pending change keeps its error code.
      if (wasRunning) changes_.Store(id, std::make_shared<const ProfileDynamicState>(Fresh(StatusStopped)));
      return;
    }
    auto pending = changes_.Load(id);
    // With no message to keep, the record goes altogether, and GetStatus then answers its default,
    // which is stopped too.
    statuses_.Delete(id);
    // The delete does not pass through StoreStatus, so the generation is raised here.
    generation_.fetch_add(1, std::memory_order_release);
    auto s = Fresh(StatusStopped);
    // Carries over a code that has not been pushed yet: a warning with code X followed by a stop
    // leaves one pending change, stopped with code X.
    if (pending) s.ErrorCode = (*pending)->ErrorCode;
    changes_.Store(id, std::make_shared<const ProfileDynamicState>(std::move(s)));
  }

  void OnValidateProxy(const std::string& id) override { Put(id, Fresh(StatusValidateProxy)); }

  void OnValidateProxyError(const std::string& id, const std::string& errorCode, const std::string& message) override {
    auto s = Fresh(StatusValidateProxyError);
    s.ErrorCode = errorCode;
    s.Message = message;
    Put(id, std::move(s));
  }

  void RemoveChange(const std::string& key) override { changes_.Delete(key); }

 private:
  using Map = common::ConcurrentMap<std::string, Record>;

  int64_t Now() const { return clock_->Now().UnixMilli(); }

  ProfileDynamicState Fresh(const char* word) const {
    ProfileDynamicState s;
    s.Status = word;
    s.Timestamp = Now();
    return s;
  }

  void StoreStatus(const std::string& key, Record r) {
    statuses_.Store(key, std::move(r));
    // Raised only after the store; the other way round, a reader could take the new number
    // together with the old record.
    generation_.fetch_add(1, std::memory_order_release);
  }

  // Stores the record, then queues the same record as the pending change.
  void Put(const std::string& key, ProfileDynamicState s) {
    auto shared = std::make_shared<const ProfileDynamicState>(std::move(s));
    // The status goes in before the change, so a producer that finds this change reads a status at
    // least as new.
    StoreStatus(key, shared);
    changes_.Store(key, std::move(shared));
  }

  void PutWithCode(const std::string& key, const char* word, const std::string& errorCode) {
    auto s = Fresh(word);
    s.ErrorCode = errorCode;
    Put(key, std::move(s));
  }

  std::optional<std::string> ScriptState(const std::string& key) const {
    // The executor may be null, and then no key has a script state.
    if (!scriptExecutor_) return std::nullopt;
    return scriptExecutor_->ScriptState(key);
  }

  Map statuses_;
  Map changes_;
  std::atomic<uint64_t> generation_{0};
  std::shared_ptr<ScriptExecutor> scriptExecutor_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace

// Counts the bytes, reports the new fraction as the core's status and moves the terminal bar if
// there is one. With 100 of 200 bytes written, a block of 50 gives 150 / 200 = 0.75; a total of
// zero or less reports 0.
Result<size_t> DownloadProgress::Write(std::string_view bytes) {
  const int64_t n = static_cast<int64_t>(bytes.size());
  // fetch_add returns the count before the addition, so n is added again to get the count that
  // includes this block.
  const int64_t written = writtenBytes_.fetch_add(n) + n;
  if (Status) {
    const int64_t total = totalBytes_.load();
    (void)Status->OnDownloadBrowserCore(browserID_, total > 0 ? double(written) / double(total) : 0);
  }
  if (terminalProgressBar_ && ProgressBar) {
    // A failing bar fails the write, although the bytes are already counted and the status is
    // reported.
    if (Error err = ProgressBar->Add(n)) return Fail(err);
  }
  return bytes.size();
}

// scriptExecutor may be null; clock must not be, as each new record takes its timestamp from it.
std::shared_ptr<ProfileStatus> NewProfileStatus(std::shared_ptr<ScriptExecutor> scriptExecutor,
                                                std::shared_ptr<Clock> clock) {
  return std::make_shared<ProfileStatusImpl>(std::move(scriptExecutor), std::move(clock));
}

}  // namespace tessaro::launcher::status
