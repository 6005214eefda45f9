/*
 * Starts a phone-launcher child for each requested phone and looks after the running ones.
 * RunMobileProfiles prepares the phones in parallel; prepare builds the command line and hands it
 * to a task in children_, where the executor's Run blocks until the child ends. The executor holds
 * the phones' state, which stopping and the heartbeat read from there. Children and heartbeat both
 * hang on runnerCtx, and Shutdown takes them down in a fixed order. The callback made here for
 * unexpected exits goes to the executor, not to the runner, and stops the phone in the cloud.
 */
#include "launcher/internal/mobile/runner.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

#include "common/oserror.h"
#include "common/process/process.h"
#include "common/sync/task_group.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/gateway.h"
#include "launcher/internal/log/log.h"

namespace tessaro::launcher::mobile {

namespace {

constexpr auto kProbeDeadline = std::chrono::seconds(2);
constexpr auto kExitStopDeadline = std::chrono::seconds(30);
// Has the QVX_ prefix that DropOwnSecrets removes, so a child gets it only through the explicit
// cmd.env entry in prepare.
constexpr char kSessionVariable[] = "QVX_LAUNCH_SESSION_ID";

// Our own secrets stay with us: the logs-service key and the QVX_ settings.
void DropOwnSecrets(common::Command& cmd) {
  cmd.unsetEnv = {"LOGS_SERVICE_API_KEY"};
  cmd.unsetEnvPrefixes = {"QVX_"};
}

class gatewayPhoneCalls final : public PhoneGateway {
 public:
  explicit gatewayPhoneCalls(std::shared_ptr<gateway::Gateway> gw) : gw_(std::move(gw)) {}
  tessaro::Result<std::map<std::string, gateway::MobileProfileMeta>> GetMobileProfilesMeta(
      const Ctx& ctx, std::string_view ws, const std::vector<std::string>& ids) override {
    return gw_->GetMobileProfilesMeta(ctx, ws, ids);
  }
  tessaro::Result<std::shared_ptr<gen::structs::StartMobileProfilesData>> StartMobileProfiles(
      const Ctx& ctx, std::string_view ws, const std::vector<std::string>& ids) override {
    return gw_->StartMobileProfiles(ctx, ws, ids);
  }
  tessaro::Result<std::shared_ptr<gen::structs::StopMobileProfilesData>> StopMobileProfiles(
      const Ctx& ctx, std::string_view ws, const std::vector<std::string>& ids) override {
    return gw_->StopMobileProfiles(ctx, ws, ids);
  }
  Error HeartbeatMobileProfiles(const Ctx& ctx, std::string_view ws, const std::vector<std::string>& ids) override {
    return gw_->HeartbeatMobileProfiles(ctx, ws, ids);
  }

 private:
  const std::shared_ptr<gateway::Gateway> gw_;
};

class RunnerImpl final : public Runner {
 public:
  // runnerCtx_ is declared ahead of the two task groups, which are built from the member;
  // o.runnerCtx has been moved from by then.
  explicit RunnerImpl(RunnerOptions o)
      : gateway_(std::move(o.gateway)),
        runnerCtx_(std::move(o.runnerCtx)),
        runnerPath_(std::move(o.runnerPath)),
        executor_(std::move(o.executor)),
        clock_(o.clock ? std::move(o.clock) : SystemClock()),
        heartbeat_("phone-heartbeat", runnerCtx_),
        children_("phone-child", runnerCtx_) {}
  // After an explicit Shutdown its steps run a second time here, so each of them has to bear a
  // repeat.
  ~RunnerImpl() override { Shutdown(); }

  tessaro::Result<std::map<std::string, gateway::MobileProfileMeta>> GetMobileProfilesMeta(
      const Ctx& ctx, std::string_view ws, const std::vector<std::string>& ids) override {
    return gateway_->GetMobileProfilesMeta(ctx, ws, ids);
  }
  tessaro::Result<std::shared_ptr<gen::structs::StartMobileProfilesData>> GetProfilesStartURLs(
      const Ctx& ctx, std::string_view ws, const std::vector<std::string>& ids) override {
    return gateway_->StartMobileProfiles(ctx, ws, ids);
  }
  tessaro::Result<std::shared_ptr<gen::structs::StopMobileProfilesData>> StopAndBillProfiles(
      const Ctx& ctx, std::string_view ws, const std::vector<std::string>& ids) override {
    return gateway_->StopMobileProfiles(ctx, ws, ids);
  }

  tessaro::Result<std::vector<Result>> RunMobileProfiles(std::string_view token, std::string_view workspaceID,
                                                         const std::vector<Profile>& profiles) override;
  std::vector<StopProfileStatus> TerminateMobileProfiles(const std::vector<std::string>& phoneIDs) override;
  void StartHeartbeat(Duration period) override;

  // The order matters. LeaveRunning must come before children_.Stop, because stopping the group
  // ends the children's lifetime and a child still bound to it would get SIGKILL. The executor
  // goes last, since a Run that is just returning may still start an exit callback.
  void Shutdown() override {
    heartbeat_.Stop();
    // Without a signal the phones stay on: their launchers outlive us.
    if (!runnerCtx_.Done()) executor_->LeaveRunning();
    children_.Stop();
    executor_->Shutdown();
  }

 private:
  Result prepare(std::string_view token, std::string_view workspaceID, const Profile& p);
  bool displayFlags();
  // ctx: the heartbeat task's, which ends with runnerCtx or the shut-down.
  void sendHeartbeat(const Ctx& ctx);

  const std::shared_ptr<PhoneGateway> gateway_;
  const Ctx runnerCtx_;
  const std::string runnerPath_;
  const std::shared_ptr<Executor> executor_;
  const std::shared_ptr<Clock> clock_;
  std::atomic<bool> displayFlagSupport_{false};
  std::once_flag displayFlagProbeOnce_;
  common::TaskGroup heartbeat_;
  // The waiting task of every child; its Ctx is the children's lifetime.
  common::TaskGroup children_;
};

tessaro::Result<std::vector<Result>> RunnerImpl::RunMobileProfiles(std::string_view token, std::string_view workspaceID,
                                                                   const std::vector<Profile>& profiles) {
  struct stat st {};
  // Only a missing executable fails the whole batch; with another stat error the phones are still
  // tried one by one.
  if (::stat(runnerPath_.c_str(), &st) != 0 && errno == ENOENT) {
    return Fail(Errorf("%w: failed to locate runner executable '%s': %w", ErrPhoneLauncherNotFound, runnerPath_,
                       common::PathError("stat", runnerPath_, ENOENT)));
  }

  std::mutex mu;
  std::vector<Result> results;
  results.reserve(profiles.size());
  {
    common::TaskGroup preparing("phone-prepare");
    for (const Profile& p : profiles) {
      // p is copied into the task, while results, mu and the arguments are shared by reference,
      // which holds because Wait runs before they go out of scope. Results come in order of
      // completion, not in the order of profiles, so match them by id.
      Error err = preparing.Go([&, p](const Ctx&) {
        Result r = prepare(token, workspaceID, p);
        std::lock_guard lock(mu);
        results.push_back(std::move(r));
      });
      // A task that was refused is made up for on the calling task, so each profile still yields
      // one Result.
      if (err) {
        std::lock_guard lock(mu);
        results.push_back(prepare(token, workspaceID, p));
      }
    }
    preparing.Wait();
  }
  for (const Result& r : results) log::Log().Infof("mobile profile '%s' started", r.ProfileID);
  return results;
}

Result RunnerImpl::prepare(std::string_view token, std::string_view workspaceID, const Profile& p) {
  common::Command cmd{.path = runnerPath_, .args = {"-t", std::string(token), "-u", p.URL, "-p", p.ID}};
  if (displayFlags()) {
    if (!p.Name.empty()) cmd.args.insert(cmd.args.end(), {"-n", p.Name});
    if (!p.Serial.empty()) cmd.args.insert(cmd.args.end(), {"-s", p.Serial});
  }
  DropOwnSecrets(cmd);
  if (!p.SessionID.empty()) cmd.env.emplace_back(kSessionVariable, p.SessionID);
  cmd.output = common::OutputMode::kCombined;
  cmd.captureLimit = 0;
  cmd.cancelSignal = SIGKILL;
  cmd.killGrace = std::chrono::seconds(0);
  // A launcher left running at a quit writes into a pipe nobody reads any
  // more: that must not end it.
  cmd.ignoreSigpipe = true;

  // The group's context derives from runnerCtx, so the child gets its cancelSignal when the
  // launcher is told to end.
  PreparedCommand prepared{std::move(cmd), children_.Context()};
  std::string ws(workspaceID);
  // This task outlives the call, so the workspace id is copied to a string and the profile by
  // value. prepared is moved into the lambda even when Go refuses it, which is why the branch
  // below builds a new one.
  Error err = children_.Go("phone-child", [this, prepared = std::move(prepared), ws, p](const Ctx&) mutable {
    executor_->Run(std::move(prepared), ws, p.ID, p.URL, p.SessionID);
  });
  if (err) {
    // The runner is stopping: no child starts, and the executor reports the
    // phone the cloud has started, which stops it again.
    log::Log().Errorf("mobile profile %s not started: %v", p.ID, err);
    // With a lifetime that has already ended Run starts no child, so the empty command is never
    // executed.
    auto [ended, end] = WithCancel(Background());
    end();
    executor_->Run(PreparedCommand{{}, ended}, ws, p.ID, p.URL, p.SessionID);
  }
  // Returned without waiting for the child; a start that fails later does not show in this Result.
  return Result{p.ID, {}};
}

bool RunnerImpl::displayFlags() {
  // Parallel prepare tasks wait here for the first one's probe, then share its answer. A failed
  // probe is not repeated: the flag stays false for the runner's life.
  std::call_once(displayFlagProbeOnce_, [this] {
    common::Command probe{.path = runnerPath_, .args = {"--help"}};
    DropOwnSecrets(probe);
    probe.output = common::OutputMode::kCombined;
    probe.cancelSignal = SIGKILL;
    probe.killGrace = std::chrono::seconds(0);
    probe.outputGrace = std::chrono::milliseconds(100);
    auto [ctx, cancel] = WithTimeout(runnerCtx_, kProbeDeadline);
    auto run = common::RunProcess(ctx, probe);
    cancel();
    Error err = run ? run->status.Err() : run.error();
    if (err) {
      log::Log().Warnf("phone_launcher --help probe failed, skipping display flags (will show phone id): %v", err);
      return;
    }
    const std::string& out = run->output;
    displayFlagSupport_ =
        out.find("--phonename") != std::string::npos && out.find("--phoneserial") != std::string::npos;
  });
  return displayFlagSupport_;
}

std::vector<StopProfileStatus> RunnerImpl::TerminateMobileProfiles(const std::vector<std::string>& phoneIDs) {
  std::vector<StopProfileStatus> out;
  out.reserve(phoneIDs.size());
  for (const std::string& id : phoneIDs) {
    // An empty Message means success: Stop returned no error, or the child had already finished.
    StopProfileStatus s{id, {}};
    auto [state, found] = executor_->MobileProfileState(id);
    if (!found) {
      s.Message = Sprintf("profile %s is not running", id);
    } else if (state == kStateRunning) {
      if (Error err = executor_->Stop(id)) s.Message = Sprintf("failed to stop mobile profile %s: %v", id, err);
    } else if (state == kStateFailed) {
      s.Message = Sprintf("profile %s in failed status", id);
    } else if (state != kStateFinished) {
      s.Message = Sprintf("profile %s has unknown state", id);
    }
    out.push_back(std::move(s));
  }
  return out;
}

void RunnerImpl::StartHeartbeat(Duration period) {
  Error err = heartbeat_.Go([this, period](const Ctx& ctx) {
    Time next = clock_->Now();
    for (;;) {
      // Counts from the previous target, not from the end of the send, so the beat does not drift:
      // with 60 s and a send of 5 s the targets remain 60, 120, 180.
      next = next.Add(period);
      if (clock_->SleepUntil(ctx, next)) return;
      sendHeartbeat(ctx);
    }
  });
  if (err) log::Log().Warnf("phone heartbeat not started: %v", err);
}

void RunnerImpl::sendHeartbeat(const Ctx& ctx) {
  for (const auto& [ws, ids] : executor_->RunningProfiles()) {
    if (ids.empty()) continue;
    // A failure is only logged, so the other workspaces still get their heartbeat and this one is
    // tried again next period.
    if (Error err = gateway_->HeartbeatMobileProfiles(ctx, ws, ids)) {
      log::Log().Warnf("failed to send heartbeat for %d mobile profile(s) of workspace %s: %v", ids.size(), ws, err);
    }
  }
}

}  // namespace

std::shared_ptr<PhoneGateway> PhoneCallsOf(std::shared_ptr<gateway::Gateway> gw) {
  return std::make_shared<gatewayPhoneCalls>(std::move(gw));
}

UnexpectedExitFunc StopAndBillAfterUnexpectedExit(std::shared_ptr<PhoneGateway> gw, std::shared_ptr<Clock> clock) {
  if (!clock) clock = SystemClock();
  return [gw = std::move(gw), clock = std::move(clock)](const std::string& ws, const std::string& id) {
    // Based on Background, not on runnerCtx: the end of runnerCtx is itself what kills children
    // and brings these calls about, and a context derived from it would already be over.
    auto [ctx, cancel] = WithTimeout(Background(), kExitStopDeadline, clock);
    auto stopped = gw->StopMobileProfiles(ctx, ws, {id});
    cancel();
    if (!stopped) log::Log().Errorf("failed to stop phone profile %s after unexpected exit: %v", id, stopped.error());
  };
}

std::shared_ptr<Runner> NewRunner(RunnerOptions opts) { return std::make_shared<RunnerImpl>(std::move(opts)); }

}  // namespace tessaro::launcher::mobile
