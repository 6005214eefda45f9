// The automation script operations: run a script (from the scripts folder or
// a workspace object) on profiles, list the scripts, stop scripts.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/oserror.h"
#include "launcher/internal/context/env.h"
#include "launcher/internal/context/script_runner.h"
#include "launcher/internal/gateway/pm.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/usecase/launcher_service_impl.h"
#include "launcher/pkg/adapter/desktop/app_name.h"
#include "utils/workspace_log.h"

namespace tessaro::launcher::usecase {
namespace {

constexpr std::string_view kEventTypeScripts = "scripts";
constexpr std::string_view kActionRun = "script run";
constexpr std::string_view kActionRunFailed = "script run failed";
constexpr std::string_view kActionRunSuccess = "script run success";

ResponseStatus BadBody(std::string message) { return ResponseStatus{"BAD_REQUEST_BODY", 400, std::move(message)}; }

std::string LastElement(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary script of a run from an object: removed when the run
// answers anything but 200 (the run's own clean-up removes it otherwise).
class TempScript {
 public:
  explicit TempScript(std::string path) : path_(std::move(path)) {}
  TempScript(const TempScript&) = delete;
  TempScript& operator=(const TempScript&) = delete;
  ~TempScript() {
    if (path_.empty() || keep_) return;
    if (Error err = Remove(path_)) log::Log().Errorf("%s", err);
  }
  void Answered(int httpStatus) { keep_ = httpStatus == 200; }

  static Error Remove(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return common::PathError("remove", path, errno);
    return {};
  }

 private:
  std::string path_;
  bool keep_ = false;
};

}  // namespace

launcherapi::ScriptRunnerResponse LauncherServiceImpl::RunScripts(
    const Ctx& ctx, std::string_view authorization, std::string_view userID, std::string_view workspaceID,
    std::optional<bool> isBuiltin, const std::optional<json::Uuid>& objectID,
    const std::vector<launcherapi::ScriptProfile>& profiles, std::string_view scriptFile,
    const std::optional<std::vector<launcherapi::ScriptParameter>>& scriptParams,
    std::string_view logsServiceAPIKey) {
  using Reply = launcherapi::ScriptRunnerResponse;
  gateway::TokenClaim claims;
  if (auto r = ClaimsStep(*f_.jwtToken, authorization, HandleError, claims)) {
    log::Log().Errorf("jwt claims getting error: %s", r->Err);
    return Reply{std::nullopt, r->Status};
  }
  if (!objectID && scriptFile.empty()) {
    log::Log().Errorf("run scripts bad request: no script file or objectID was provided");
    return Reply{std::nullopt, BadBody("No script file provided")};
  }

  std::string scriptName;
  std::vector<context::CleanupFunc> cleanups;
  std::optional<TempScript> temp;
  if (objectID) {
    auto opened = f_.openObject ? f_.openObject(ctx, authorization, isBuiltin, *objectID)
                                : OpenObjectByID(ctx, authorization, isBuiltin, *objectID);
    if (opened.Status.HttpCode != 200) return Reply{std::nullopt, opened.Status};
    const launcherapi::OpenObject object = opened.Data.value_or(launcherapi::OpenObject{});
    auto path = f_.scriptRunner->CreateTempScriptFile(object.ObjectName, object.FileContent);
    if (!path) return Reply{std::nullopt, ResponseStatus{"BAD_REQUEST_BODY", 500, path.error().Text()}};
    temp.emplace(*path);
    scriptName = LastElement(*path);
    cleanups.push_back([p = *path] { return TempScript::Remove(p); });
  } else {
    auto listed = f_.scriptRunner->GetScripts();
    if (!listed) {
      log::Log().Errorf("error getting scripts: %v", listed.error());
      return Reply{std::nullopt, ResponseStatus{"INTERNAL_SERVER_ERROR", 500, "Error getting scripts"}};
    }
    if (std::find(listed->begin(), listed->end(), scriptFile) == listed->end()) {
      log::Log().Errorf("run scripts bad request: script file %s not found", scriptFile);
      return Reply{std::nullopt, BadBody(Sprintf("Script file %s not found", scriptFile))};
    }
    scriptName = std::string(scriptFile);
  }
  auto answer = [&](Reply reply) {
    if (temp) temp->Answered(reply.Status.HttpCode);
    return reply;
  };

  if (profiles.empty()) {
    log::Log().Errorf("run scripts bad request: no profiles provided");
    return answer(Reply{std::nullopt, BadBody("No profiles provided")});
  }

  context::RunParams params;
  params.WorkspaceID = std::string(workspaceID);
  params.UserID = std::string(userID);
  params.Script = scriptName;
  params.CloseOnExit = false;
  params.MachineID = f_.jwtToken->GetMachineID();
  params.Email = claims.Email;
  if (scriptParams) {
    for (const auto& sp : *scriptParams) params.ScriptParams[sp.Name] = sp.Value;
  }
  for (const auto& p : profiles) {
    params.Profiles.push_back({p.ProfileId, effectiveHeadless(p.IsHeadless, p.ProfileId).Value});
  }
  // A stopped profile is started only with the right a saved start without
  // a profile token needs.
  params.CanStart = [this, ws = std::string(workspaceID)](const Ctx& c, const std::string& profileID) -> Error {
    auto refused = ProfileRightCheck(*f_.pmClient, c, profileID, ws, "", kRightProfileStart);
    if (!refused) return {};
    return refused->Err ? refused->Err : NewError(refused->Status.Message);
  };

  auto ran = f_.scriptRunner->RunScript(ctx, params, std::move(cleanups));
  if (!ran) {
    return answer(Reply{std::nullopt, ResponseStatus{"INTERNAL_SERVER_ERROR", 500,
                                                     "Failed to run script: " + ran.error().Text()}});
  }
  sendScriptEvent(ctx, kActionRun, userID, workspaceID, scriptName, logsServiceAPIKey);

  auto results = json::List<launcherapi::ScriptRunResult>::Empty();
  bool anyFailed = false;
  for (const auto& r : *ran) {
    if (r.Err) {
      anyFailed = true;
      results.push_back({r.Err.Text(), r.ProfileID, std::string(launcherapi::ScriptRunResultStatusError)});
    } else {
      results.push_back({std::nullopt, r.ProfileID, std::string(launcherapi::ScriptRunResultStatusSuccess)});
    }
  }
  sendScriptEvent(ctx, anyFailed ? kActionRunFailed : kActionRunSuccess, userID, workspaceID, scriptName,
                  logsServiceAPIKey);
  return answer(Reply{std::move(results), ResponseStatus{"", anyFailed ? 500 : 200, ""}});
}

void LauncherServiceImpl::sendScriptEvent(const Ctx& ctx, std::string_view action, std::string_view userID,
                                          std::string_view workspaceID, std::string_view scriptName,
                                          std::string_view apiKey) const {
  std::string gwEnv = f_.ctx->GWEnv();
  std::string logsURL = f_.logsURLOf ? f_.logsURLOf(gwEnv) : context::GetLogsURL(gwEnv);
  Error err = utils::SendWorkspaceEventLog(ctx, userID, "", workspaceID, scriptName, action, desktop::AppName(),
                                           logsURL + "/events/create", std::string(apiKey), kEventTypeScripts, "");
  if (err) {
    log::Log().Errorf("failed to send logs: %s", err);
  } else {
    log::Log().Infof("workspace event log sent successfully for action: %s", action);
  }
}

launcherapi::ScriptsResponse LauncherServiceImpl::GetScripts() {
  auto listed = f_.scriptRunner->GetScripts();
  if (!listed) {
    log::Log().Errorf("error getting scripts: %v", listed.error());
    return {std::nullopt, ToStatus(HandleError(listed.error()))};
  }
  return {json::List<std::string>(std::move(*listed)), Success()};
}

launcherapi::ScriptsStopResponse LauncherServiceImpl::StopScript(const Ctx& ctx,
                                                                const std::vector<std::string>& profileIDs) {
  if (profileIDs.empty()) {
    log::Log().Errorf("stop script bad request: no profiles provided");
    return {std::nullopt, BadBody("No profiles provided")};
  }
  auto out = json::List<launcherapi::StopScriptStatus>::Empty();
  for (const auto& s : f_.scriptRunner->StopScripts(ctx, profileIDs)) {
    if (s.Message.empty()) {
      out.push_back({std::nullopt, s.ProfileID, std::string(launcherapi::StopScriptStatusStatusStopped)});
    } else {
      out.push_back({s.Message, s.ProfileID, std::string(launcherapi::StopScriptStatusStatusError)});
    }
  }
  return {std::move(out), Success()};
}

}  // namespace tessaro::launcher::usecase
