// The cloud-phone runner: the phone calls of the cloud-phone service, one
// phone-launcher child per phone, and a heartbeat that keeps the running
// phones alive in the cloud.
//
//   auto runner = NewRunner({.gateway = phones, .runnerCtx = shutdownCtx,
//                            .runnerPath = cfg.PhoneLauncherPath, .executor = exec});
//   runner->StartHeartbeat(60s);
//   ...
//   runner->Shutdown();   // at the launcher's end
//
// Children are bound to runnerCtx: when it ends (SIGINT or SIGTERM to the
// launcher), each gets SIGKILL, and each phone is stopped in the cloud as
// an unexpected exit. A phone whose child cannot start because the runner
// stops is stopped in the cloud the same way. Every method is safe from
// any thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "common/time.h"
#include "launcher/internal/context/mobile_runner.h"
#include "launcher/internal/gateway/records.h"
#include "launcher/internal/mobile/executor.h"
#include "openapi/gen/structs/phone.h"

namespace tessaro::launcher::gateway {
class Gateway;
}  // namespace tessaro::launcher::gateway

namespace tessaro::launcher::mobile {

using context::Profile;
using context::Result;
using context::StopProfileStatus;

// The phone calls of the cloud gateway the runner makes.
class PhoneGateway {
 public:
  virtual ~PhoneGateway() = default;
  virtual tessaro::Result<std::map<std::string, gateway::MobileProfileMeta>> GetMobileProfilesMeta(
      const Ctx& ctx, std::string_view workspaceID, const std::vector<std::string>& phoneIDs) = 0;
  virtual tessaro::Result<std::shared_ptr<gen::structs::StartMobileProfilesData>> StartMobileProfiles(
      const Ctx& ctx, std::string_view workspaceID, const std::vector<std::string>& phoneIDs) = 0;
  virtual tessaro::Result<std::shared_ptr<gen::structs::StopMobileProfilesData>> StopMobileProfiles(
      const Ctx& ctx, std::string_view workspaceID, const std::vector<std::string>& phoneIDs) = 0;
  virtual Error HeartbeatMobileProfiles(const Ctx& ctx, std::string_view workspaceID,
                                        const std::vector<std::string>& phoneIDs) = 0;
};

// The phone calls of the launcher's Gateway.
std::shared_ptr<PhoneGateway> PhoneCallsOf(std::shared_ptr<gateway::Gateway> gw);

// The unexpected-exit callback of the composition root: stops and bills
// the one phone in the cloud under a deadline of 30 s of its own (clock:
// the system clock when null), logging a failure.
UnexpectedExitFunc StopAndBillAfterUnexpectedExit(std::shared_ptr<PhoneGateway> gw,
                                                  std::shared_ptr<Clock> clock = nullptr);

class Runner : public context::MobileRunner {
 public:
  // Sends the running phones' heartbeats every period, the first one period
  // after the call, until runnerCtx ends. Called once.
  virtual void StartHeartbeat(Duration period) = 0;
  // Ends the heartbeat. Children still running while runnerCtx has not
  // ended are left running, their phones on (they outlive the launcher);
  // then waits for every child's task and the unexpected-exit callbacks.
  // A phone start after this starts no child. Called once, at shut-down.
  virtual void Shutdown() = 0;
};

struct RunnerOptions {
  std::shared_ptr<PhoneGateway> gateway{};
  Ctx runnerCtx{};
  // The phone launcher executable.
  std::string runnerPath{};
  std::shared_ptr<Executor> executor{};
  // Times the heartbeat; the system clock when null.
  std::shared_ptr<Clock> clock{};
};

std::shared_ptr<Runner> NewRunner(RunnerOptions opts);

}  // namespace tessaro::launcher::mobile
