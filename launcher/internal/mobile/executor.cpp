/*
 * Runs phone processes and keeps one record per phone ID. Run stores the record, starts the child,
 * blocks until it ends and then marks the record finished or failed. Stop comes from another task,
 * signals the child and removes the record. A run's later writes compare generation numbers, so a
 * run that was stopped or replaced cannot change a newer record. Stop and the waiting Run agree
 * through phoneStopRequest on whether an ending was wanted. LeaveRunning releases the children,
 * while Shutdown stops only the group that delivers exit reports.
 */
#include "launcher/internal/mobile/executor.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "common/sync/concurrent_map.h"
#include "common/sync/task_group.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/mobile/log_line_writer.h"

namespace tessaro::launcher::mobile {

namespace {

const Error ErrMobileProfileNotFound = NewError("mobile profile not found");
// Why a child is not started once the runner stops.
const Error ErrRunnerStopping = NewError("the phone runner is stopping");

// Shared by a phone's stop and its child's waiting task: the stop sets
// requested under mu, the waiting task reads it under mu once the child
// has ended, so a stop that succeeded is never taken for a failure.
struct phoneStopRequest {
  std::mutex mu;
  bool requested = false;
};

// Readers work on a copy taken from the map. The stop request and the process are shared pointers,
// so a copy still reaches the same mutex and the same child.
struct mobileProcessMeta {
  State state;
  std::string profileID;
  std::string url;
  // Stays 0 until the child has started; Stop takes that as "has not started".
  int pid = 0;
  std::string wsID;
  std::shared_ptr<phoneStopRequest> stop;
  // The run that made the record; only that run writes it again.
  uint64_t generation = 0;
  // The child, signalled only through this handle.
  std::shared_ptr<common::Process> process;
};

class ExecutorImpl final : public Executor {
 public:
  ExecutorImpl(UnexpectedExitFunc onUnexpectedExit, common::FieldLogger phoneLog)
      : onUnexpectedExit_(std::move(onUnexpectedExit)), phoneLog_(std::move(phoneLog)) {}
  ~ExecutorImpl() override { Shutdown(); }

  std::pair<State, bool> MobileProfileState(std::string_view phoneID) const override {
    auto rec = mobileProfiles_.Load(std::string(phoneID));
    if (!rec) return {State{}, false};
    return {rec->state, true};
  }

  void Run(PreparedCommand cmd, std::string_view workspaceID, std::string_view phoneID, std::string_view url,
           std::string_view sessionID) override;

  // Groups the running phones by workspace. A workspace whose phones have all finished or failed
  // has no entry.
  std::map<std::string, std::vector<std::string>> RunningProfiles() const override {
    std::map<std::string, std::vector<std::string>> out;
    mobileProfiles_.Range([&](const std::string& id, const mobileProcessMeta& rec) {
      if (rec.state == kStateRunning) out[rec.wsID].push_back(id);
      return true;
    });
    return out;
  }

  Error Stop(std::string_view phoneID) override;

  void LeaveRunning() override {
    // Set before the map is read, while Run stores its child before it reads the flag. Whichever
    // way the two interleave, at least one side sees the other and releases the child.
    leaving_ = true;
    // A Run that stores its child after this look releases it itself.
    std::vector<std::shared_ptr<common::Process>> children;
    mobileProfiles_.Range([&](const std::string&, const mobileProcessMeta& rec) {
      if (rec.process) children.push_back(rec.process);
      return true;
    });
    // Release is called after Range has returned, so it does not run inside the map's iteration.
    for (const auto& child : children) child->Release();
  }

  void Shutdown() override { callbacks_.Stop(); }

 private:
  // Writes the record through fn only while it is still the one of run gen.
  template <class F>
  bool UpdateOwn(const std::string& phoneID, uint64_t gen, F&& fn) {
    // False means that the record is gone, because Stop removed it, or belongs to a newer run; fn
    // is not called then.
    return mobileProfiles_.Compute(phoneID, [&](std::optional<mobileProcessMeta>& slot) {
      if (!slot || slot->generation != gen) return false;
      fn(*slot);
      return true;
    });
  }
  void MarkFailed(const std::string& phoneID, uint64_t gen, const std::string& wsID);
  void notifyUnexpectedExit(const std::string& wsID, const std::string& phoneID);

  const UnexpectedExitFunc onUnexpectedExit_;
  const common::FieldLogger phoneLog_;
  common::ConcurrentMap<std::string, mobileProcessMeta> mobileProfiles_;
  // Raised before use, so the first run gets 1 and the default 0 in a record matches no run.
  std::atomic<uint64_t> generations_{0};
  std::atomic<bool> leaving_{false};
  common::TaskGroup callbacks_{"phone-exit"};
};

void ExecutorImpl::Run(PreparedCommand cmd, std::string_view workspaceID, std::string_view phoneID,
                       std::string_view url, std::string_view sessionID) {
  const std::string id(phoneID);
  const std::string wsID(workspaceID);
  const std::string sid(sessionID);
  const uint64_t gen = ++generations_;
  auto stop = std::make_shared<phoneStopRequest>();
  // Stored as running before there is a child, so a Stop at this point says "has not started"
  // rather than "not found". It also replaces the record of an earlier run of the same phone,
  // whose own updates then fail.
  mobileProfiles_.Store(id, mobileProcessMeta{kStateRunning, id, std::string(url), 0, wsID, stop, gen, nullptr});

  auto writer = std::make_shared<logLineWriter>(phoneLog_, id, sid);
  // All output goes through onChunk, so a line handler left in the command is taken out.
  cmd.command.onLine = nullptr;
  cmd.command.onChunk = [writer](common::OutputStream, std::string_view chunk) { writer->Write(chunk); };

  // Once the runner stops, a phone the cloud has just started gets no child
  // and is reported, so that it is stopped again.
  Result<std::shared_ptr<common::Process>> started = Fail(ErrRunnerStopping);
  if (!leaving_ && !cmd.lifetime.Done()) started = common::Process::Start(cmd.command);
  if (!started) {
    phoneLog_.Error("process start failed",
                    {common::F("profile_id", id), common::F("session_id", sid), common::F("error", started.error())});
    MarkFailed(id, gen, wsID);
    return;
  }
  std::shared_ptr<common::Process> proc = std::move(*started);
  if (!proc) {
    phoneLog_.Error("process handle missing after start", {common::F("profile_id", id), common::F("session_id", sid)});
    MarkFailed(id, gen, wsID);
    return;
  }
  UpdateOwn(id, gen, [&](mobileProcessMeta& rec) {
    rec.pid = proc->Pid();
    rec.process = proc;
  });
  // Read only after the child is in the record; the other order could miss a LeaveRunning that
  // falls between the two steps.
  if (leaving_) proc->Release();

  auto waited = proc->Wait(cmd.lifetime);
  // A released child was not seen to end, so its record stays running and no exit is reported.
  if (!waited && Is(waited.error(), common::ErrProcessReleased)) {
    log::Log().Infof("mobileProcessMeta for profile %s left running", id);
    return;
  }
  // Done before any closing line is logged, so that output the writer still holds comes ahead of
  // it.
  writer->Flush();
  Error ending;
  // The child's own exit status, when there is one, counts for more than an error from the wait.
  if (auto st = proc->Status()) {
    ending = st->Err();
  } else if (!waited) {
    ending = waited.error();
  }

  // Stop holds this mutex from before the signal until requested is set. A child that dies at once
  // therefore cannot be judged here before the stop has been noted.
  std::lock_guard lock(stop->mu);
  if (stop->requested) {
    log::Log().Infof("mobileProcessMeta for profile %s was terminated by user.", id);
    phoneLog_.Info("process terminated by launcher", {common::F("profile_id", id), common::F("session_id", sid)});
    return;
  }
  if (ending) {
    // When a newer run owns the record, this ending is only logged: reporting it would make the
    // phone look failed while its new process runs.
    if (!UpdateOwn(id, gen, [](mobileProcessMeta& rec) { rec.state = kStateFailed; })) {
      log::Log().Infof("replaced process of mobile profile %s ended: %v", id, ending);
      return;
    }
    log::Log().Errorf("mobileProcessMeta execution failed for profile %s, error: %v", id, ending);
    phoneLog_.Error("process exited with error",
                    {common::F("profile_id", id), common::F("session_id", sid), common::F("error", ending)});
    notifyUnexpectedExit(wsID, id);
    return;
  }
  if (!UpdateOwn(id, gen, [](mobileProcessMeta& rec) { rec.state = kStateFinished; })) return;
  log::Log().Infof("mobileProcessMeta for profile %s finished successfully.", id);
  phoneLog_.Info("process finished", {common::F("profile_id", id), common::F("session_id", sid)});
}

// Reports the failure only if this run still owns the record, so a start that failed after being
// replaced stays silent.
void ExecutorImpl::MarkFailed(const std::string& phoneID, uint64_t gen, const std::string& wsID) {
  if (UpdateOwn(phoneID, gen, [](mobileProcessMeta& rec) { rec.state = kStateFailed; })) {
    notifyUnexpectedExit(wsID, phoneID);
  }
}

void ExecutorImpl::notifyUnexpectedExit(const std::string& wsID, const std::string& phoneID) {
  if (!onUnexpectedExit_) return;
  // The callback and both IDs are copied into the task, which may run after Run has returned.
  Error err = callbacks_.Go("phone-exit", [cb = onUnexpectedExit_, wsID, phoneID](const Ctx&) { cb(wsID, phoneID); });
  // After the shut-down the report still goes, on this task.
  if (err) onUnexpectedExit_(wsID, phoneID);
}

Error ExecutorImpl::Stop(std::string_view phoneID) {
  const std::string id(phoneID);
  auto rec = mobileProfiles_.Load(id);
  if (!rec) return ErrMobileProfileNotFound;
  if (rec->pid <= 0 || !rec->process) return Errorf("mobile profile %s process has not started", id);

  // Taken before the signal and kept to the end, so the waiting Run sees either no stop at all or
  // a complete one.
  std::lock_guard lock(rec->stop->mu);
  // On failure requested stays false and the record stays in place, so Run still judges the ending
  // by the child's status.
  if (Error err = rec->process->Signal(SIGTERM)) {
    Error cause = Is(err, common::ErrProcessDone) ? Errorf("failed to find the process: %w", err)
                                                  : Errorf("failed to send the signal to the process: %w", err);
    return Errorf("failed to stop the mobileProcessMeta: %w", cause);
  }
  rec->stop->requested = true;
  // Success means the signal was sent, not that the child has ended. The generation check spares
  // the record of a run that began after the Load above.
  mobileProfiles_.Compute(id, [&](std::optional<mobileProcessMeta>& slot) {
    if (slot && slot->generation == rec->generation) slot.reset();
  });
  return {};
}

}  // namespace

std::shared_ptr<Executor> NewExecutor(UnexpectedExitFunc onUnexpectedExit, common::FieldLogger phoneLog) {
  return std::make_shared<ExecutorImpl>(std::move(onUnexpectedExit), std::move(phoneLog));
}

}  // namespace tessaro::launcher::mobile
