// The launcher's script runner, as the use cases and the quick starts see
// it: list the scripts folder, write a temporary script, run one script on
// a list of profiles and stop scripts. scriptrunner::New builds it.
//
//   context::RunParams p{.WorkspaceID = w, .UserID = u, .Script = "a.py", .Profiles = {{"prof-1"}}};
//   auto results = runner->RunScript(ctx, p, {removeTemp});
//
// Every operation is safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ctx.h"
#include "common/error.h"
#include "common/json/value.h"

namespace tessaro::launcher::context {

// A profile to run a script on. IsHeadless is read only when the profile
// has to be started.
struct ScriptProfile {
  std::string ID;
  bool IsHeadless = false;
};

// Asked before a stopped profile is started for a run; an error refuses
// the start and becomes that profile's result.
using StartCheck = std::function<Error(const Ctx& ctx, const std::string& profileID)>;

struct RunParams {
  std::string WorkspaceID;
  std::string UserID;
  // The script's path relative to the scripts folder.
  std::string Script;
  std::map<std::string, json::Any> ScriptParams;
  // In the caller's order.
  std::vector<ScriptProfile> Profiles;
  // Stop the profile once its script has finished (always so for a profile
  // the run starts).
  bool CloseOnExit = false;
  std::string MachineID;
  std::string Email;
  // Without one, a stopped profile is not started and fails the run on it.
  StartCheck CanStart;
};

// One per profile of a run: Err is empty when the script's child was
// launched.
struct RunResult {
  std::string ProfileID;
  Error Err;
};

// One per profile of a stop: an empty Message means stopped (or already
// finished).
struct StopScriptStatus {
  std::string ProfileID;
  std::string Message;
};

using CleanupFunc = std::function<Error()>;

class ScriptRunner {
 public:
  virtual ~ScriptRunner() = default;

  // Writes text to a new file directly in the scripts folder, named by 32
  // random hex digits, "_" and the last path element of name ("script.py"
  // when absent or empty). Never replaces an existing file. The full path.
  virtual tessaro::Result<std::string> CreateTempScriptFile(const std::optional<std::string>& name,
                                                            std::string_view text) = 0;
  // Every file below the scripts folder, relative to it, in lexical order.
  virtual tessaro::Result<std::vector<std::string>> GetScripts() = 0;
  // Launches the script on every profile, each on its own task, and returns
  // once each was launched or failed, in the order they finished. The
  // clean-ups run once the script's text is in memory.
  virtual tessaro::Result<std::vector<RunResult>> RunScript(const Ctx& ctx, const RunParams& params,
                                                            std::vector<CleanupFunc> cleanups = {}) = 0;
  // One outcome per id, in the given order, handled one after the other.
  virtual std::vector<StopScriptStatus> StopScripts(const Ctx& ctx, const std::vector<std::string>& profileIDs) = 0;
};

}  // namespace tessaro::launcher::context
