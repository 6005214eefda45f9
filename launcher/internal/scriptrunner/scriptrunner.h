// The script runner: the scripts folder, temporary scripts, and runs of one
// script on a list of profiles through the script executor, each run a
// child of the script-runner executable with the script on its standard
// input and the running browser's port, type and major version on its
// command line.
//
//   auto runner = scriptrunner::New({.runnerPath = cfg.ScriptRunnerPath, .scriptsDirPath = cfg.ScriptsDirPath,
//                                    .browserService = svc, .browserProcess = scriptrunner::ViewOf(bp),
//                                    .executor = ex, .profileStatus = status});
//
// The runner keeps no state of its own; every operation is safe from any
// thread. The children outlive a run: their waiting tasks belong to the
// executor.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/ctx.h"
#include "common/error.h"
#include "launcher/internal/browser/process/browser_process.h"
#include "launcher/internal/context/script_runner.h"
#include "launcher/internal/scriptrunner/executor/executor.h"

namespace tessaro::launcher::service {
class ScriptBrowserService;
}  // namespace tessaro::launcher::service
namespace tessaro::launcher::status {
class ProfileStatus;
}  // namespace tessaro::launcher::status

namespace tessaro::launcher::scriptrunner {

// What the runner needs of the browser supervisor.
class BrowserProcessView {
 public:
  virtual ~BrowserProcessView() = default;
  virtual bool IsProfileRunning(const std::string& profileID) = 0;
  virtual Result<process::ProfileMeta> GetProfileMeta(const std::string& profileID) = 0;
  virtual Result<void> Stop(const Ctx& ctx, const std::string& profileID) = 0;
};

// The supervisor seen through that view.
std::shared_ptr<BrowserProcessView> ViewOf(std::shared_ptr<process::BrowserProcess> bp);

// 32 lower-case hex digits; utils::SecureRandomHex(16) by default.
using RandomName = std::function<Result<std::string>()>;

struct Options {
  std::string runnerPath{};
  std::string scriptsDirPath{};
  std::shared_ptr<service::ScriptBrowserService> browserService{};
  std::shared_ptr<BrowserProcessView> browserProcess{};
  std::shared_ptr<executor::Executor> executor{};
  std::shared_ptr<status::ProfileStatus> profileStatus{};
  // Null: the defaults.
  RandomName randomName{};
  std::shared_ptr<Clock> clock{};
};

std::shared_ptr<context::ScriptRunner> New(Options o);

}  // namespace tessaro::launcher::scriptrunner
