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
#include "utils/workspace_log.h"

namespace tessaro::launcher::usecase {
namespace {

constexpr std::string_view kEventTypeScripts = "scripts";
// The script events' tenant is always this word, whatever the application's name.
constexpr std::string_view kScriptEventTenant = "qvx";
// A run that the runner accepts sends two events: this one, then either the failed or the success
// one below. If RunScript itself returns an error, none is sent.
constexpr std::string_view kActionRun = "script run";
constexpr std::string_view kActionRunFailed = "script run failed";
constexpr std::string_view kActionRunSuccess = "script run success";

ResponseStatus BadBody(std::string message) { return ResponseStatus{"BAD_REQUEST_BODY", 400, std::move(message)}; }

// Turns the path of a temporary script into the name the run uses: "/x/scripts/ab_job.py" gives
// "ab_job.py", and a path without a slash comes back whole.
std::string LastElement(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary script of a run from an object: removed when the run
// answers anything but 200 (the run's own clean-up removes it otherwise).
class TempScript {
 public:
  explicit TempScript(std::string path) : path_(std::move(path)) {}
  // A copy's destructor would unlink the same file a second time. There is no move either, so the
  // object has to be built in place, as ChooseScript does with emplace.
  TempScript(const TempScript&) = delete;
  TempScript& operator=(const TempScript&) = delete;
  ~TempScript() {
    // keep_ starts out false, so leaving the scope without a recorded answer also removes the
    // file. A destructor has no caller to hand the error to, so it is only logged.
    if (path_.empty() || keep_) return;
    if (Error err = Remove(path_)) log::Log().Errorf("%s", err);
  }
  void Answered(int httpStatus) { keep_ = httpStatus == 200; }

  // Static, so that the run's clean-up can call it with a path of its own and needs no live
  // TempScript. A file that is already gone counts as a failure too, since unlink then reports
  // ENOENT.
  static Error Remove(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return common::PathError("remove", path, errno);
    return {};
  }

 private:
  std::string path_;
  bool keep_ = false;
};

// Where a run's script comes from: its name, the run's clean-ups and, for
// an object, the temporary file; or the early reply.
struct ScriptSource {
  // A listed script keeps its relative path here, such as "lib/a.py"; an object gets the last
  // element of its temporary file's path. The script events carry the same name.
  std::string name;
  std::vector<context::CleanupFunc> cleanups;
  std::optional<TempScript> temp;
  // When this is set, the other three fields are still empty, because each refusing path in
  // ChooseScript returns before it fills them.
  std::optional<ResponseStatus> refusal;
};

// An object wins over a file of the scripts folder.
void ChooseScript(const Fields& f, ScriptSource& src, const Ctx& ctx, std::string_view authorization,
                  std::optional<bool> isBuiltin, const std::optional<json::Uuid>& objectID, std::string_view scriptFile,
                  LauncherService& self) {
  // The result goes into src by reference because a struct that holds a TempScript can be neither
  // copied nor moved. In this branch scriptFile is not looked at, even when the request names one.
  if (objectID) {
    auto opened = f.openObject ? f.openObject(ctx, authorization, isBuiltin, *objectID)
                               : self.OpenObjectByID(ctx, authorization, isBuiltin, *objectID);
    // The status of the failed open is passed on unchanged, so a 404 for an unknown object stays a
    // 404 for the run.
    if (opened.Status.HttpCode != 200) {
      src.refusal = opened.Status;
      return;
    }
    // A 200 that carries no data goes on with a default-constructed object instead of reading an
    // empty optional.
    const launcherapi::OpenObject object = opened.Data.value_or(launcherapi::OpenObject{});
    auto path = f.scriptRunner->CreateTempScriptFile(object.ObjectName, object.FileContent);
    if (!path) {
      src.refusal = ResponseStatus{"BAD_REQUEST_BODY", 500, path.error().Text()};
      return;
    }
    // Ownership starts as soon as the file exists, so that a failure in any later step still
    // removes it.
    src.temp.emplace(*path);
    src.name = LastElement(*path);
    // The clean-up captures its own copy of the path and so does not depend on how long src lives.
    src.cleanups.push_back([p = *path] { return TempScript::Remove(p); });
    return;
  }
  auto listed = f.scriptRunner->GetScripts();
  if (!listed) {
    log::Log().Errorf("error getting scripts: %v", listed.error());
    src.refusal = ResponseStatus{"INTERNAL_SERVER_ERROR", 500, "Error getting scripts"};
    return;
  }
  // The name must equal an entry of the list exactly, subfolder included: "a.py" is not satisfied
  // by "lib/a.py". The folder is listed anew for each request, so a file deleted since the last
  // run is refused here.
  if (std::find(listed->begin(), listed->end(), scriptFile) == listed->end()) {
    log::Log().Errorf("run scripts bad request: script file %s not found", scriptFile);
    src.refusal = BadBody(Sprintf("Script file %s not found", scriptFile));
    return;
  }
  src.name = std::string(scriptFile);
}

// The per-profile results, and whether any failed.
std::pair<json::List<launcherapi::ScriptRunResult>, bool> ToResults(const std::vector<context::RunResult>& ran) {
  auto results = json::List<launcherapi::ScriptRunResult>::Empty();
  bool anyFailed = false;
  // Results keep the order of ran, one for each entry, and a single entry with an error is enough
  // to set anyFailed.
  for (const auto& r : ran) {
    if (r.Err) {
      anyFailed = true;
      results.push_back({r.Err.Text(), r.ProfileID, std::string(launcherapi::ScriptRunResultStatusError)});
    } else {
      results.push_back({std::nullopt, r.ProfileID, std::string(launcherapi::ScriptRunResultStatusSuccess)});
    }
  }
  return {std::move(results), anyFailed};
}

}  // namespace

launcherapi::ScriptRunnerResponse LauncherServiceImpl::RunScripts(
    const Ctx& ctx, std::string_view authorization, std::string_view userID, std::string_view workspaceID,
    std::optional<bool> isBuiltin, const std::optional<json::Uuid>& objectID,
    const std::vector<launcherapi::ScriptProfile>& profiles, std::string_view scriptFile,
    const std::optional<std::vector<launcherapi::ScriptParameter>>& scriptParams, std::string_view logsServiceAPIKey) {
  using Reply = launcherapi::ScriptRunnerResponse;
  gateway::TokenClaim claims;
  // The token comes before the request's content: a caller with a bad token learns nothing about
  // missing scripts or profiles. The claims are needed later for the e-mail in runParams.
  if (auto r = ClaimsStep(*f_.jwtToken, authorization, HandleError, claims)) {
    log::Log().Errorf("jwt claims getting error: %s", r->Err);
    return Reply{std::nullopt, r->Status};
  }
  if (!objectID && scriptFile.empty()) {
    log::Log().Errorf("run scripts bad request: no script file or objectID was provided");
    return Reply{std::nullopt, BadBody("No script file provided")};
  }
  ScriptSource src;
  // The script is settled before the profiles are checked, so a request with an unknown file and
  // no profiles is told about the file. With an object, the temporary file already exists when the
  // profiles turn out to be empty.
  ChooseScript(f_, src, ctx, authorization, isBuiltin, objectID, scriptFile, *this);
  if (src.refusal) return Reply{std::nullopt, *src.refusal};
  // Each return below must go through this lambda, which tells the temporary file how the run
  // ended. A bare return with status 200 would leave keep_ false and make the destructor unlink
  // the file as well.
  auto answer = [&](Reply reply) {
    if (src.temp) src.temp->Answered(reply.Status.HttpCode);
    return reply;
  };

  if (profiles.empty()) {
    log::Log().Errorf("run scripts bad request: no profiles provided");
    return answer(Reply{std::nullopt, BadBody("No profiles provided")});
  }
  // Only the clean-ups are moved out of src; its name is used again for the events and its temp
  // for the answer.
  auto ran = f_.scriptRunner->RunScript(ctx, runParams(claims, userID, workspaceID, src.name, profiles, scriptParams),
                                        std::move(src.cleanups));
  if (!ran) {
    // A script that may not be run (its path leaves the scripts folder).
    if (Is(ran.error(), ErrBadRequest)) return answer(Reply{std::nullopt, ToStatus(HandleError(ran.error()))});
    return answer(Reply{std::nullopt,
                        ResponseStatus{"INTERNAL_SERVER_ERROR", 500, "Failed to run script: " + ran.error().Text()}});
  }
  // Sent once RunScript has returned, so by then the per-profile outcomes are already known and
  // the second event follows directly.
  sendScriptEvent(detached(ctx), kActionRun, userID, workspaceID, src.name, logsServiceAPIKey);
  auto [results, anyFailed] = ToResults(*ran);
  sendScriptEvent(detached(ctx), anyFailed ? kActionRunFailed : kActionRunSuccess, userID, workspaceID, src.name,
                  logsServiceAPIKey);
  // Code and message stay empty even for a 500, because the reasons are in the per-profile
  // results. With one of two profiles failing, the reply is 500 and still carries both entries.
  return answer(Reply{std::move(results), ResponseStatus{"", anyFailed ? 500 : 200, ""}});
}

context::RunParams LauncherServiceImpl::runParams(
    const gateway::TokenClaim& claims, std::string_view userID, std::string_view workspaceID,
    const std::string& scriptName, const std::vector<launcherapi::ScriptProfile>& profiles,
    const std::optional<std::vector<launcherapi::ScriptParameter>>& scriptParams) const {
  context::RunParams params;
  params.WorkspaceID = std::string(workspaceID);
  params.UserID = std::string(userID);
  params.Script = scriptName;
  params.CloseOnExit = false;
  params.MachineID = f_.jwtToken->GetMachineID();
  params.Email = claims.Email;
  if (scriptParams) {
    for (const auto& sp : *scriptParams) params.ScriptParams[sp.Name] = sp.Value;  // a later name wins
  }
  for (const auto& p : profiles) {
    params.Profiles.push_back({p.ProfileId, effectiveHeadless(p.IsHeadless, p.ProfileId).Value});
  }
  // A stopped profile is started only with the right a saved start without
  // a profile token needs.
  params.CanStart = [pm = f_.pmClient, ws = std::string(workspaceID)](const Ctx& c,
                                                                      const std::string& profileID) -> Error {
    auto refused = ProfileRightCheck(*pm, c, profileID, ws, "", kRightProfileStart);
    if (!refused) return {};
    // A refusal may hold a status without an error. Its message is then made into one, since an
    // empty Error would read as permission to start.
    return refused->Err ? refused->Err : NewError(refused->Status.Message);
  };
  return params;
}

void LauncherServiceImpl::sendScriptEvent(const Ctx& ctx, std::string_view action, std::string_view userID,
                                          std::string_view workspaceID, std::string_view scriptName,
                                          std::string_view apiKey) const {
  std::string gwEnv = f_.ctx->GWEnv();
  // logsURLOf, when set, replaces the standard lookup of the logs address for the gateway
  // environment.
  std::string logsURL = f_.logsURLOf ? f_.logsURLOf(gwEnv) : context::GetLogsURL(gwEnv);
  Error err = utils::SendWorkspaceEventLog(ctx, userID, "", workspaceID, scriptName, action, kScriptEventTenant,
                                           logsURL + "/events/create", std::string(apiKey), kEventTypeScripts, "");
  // A failed send ends here in the log: the function returns nothing, so the run's reply does not
  // depend on the event.
  if (err) {
    log::Log().Errorf("failed to send logs: %s", err);
  } else {
    log::Log().Infof("workspace event log sent successfully for action: %s", action);
  }
}

// A listing failure is answered through HandleError here, while RunScripts answers the same
// failure with a fixed text.
launcherapi::ScriptsResponse LauncherServiceImpl::GetScripts() {
  auto listed = f_.scriptRunner->GetScripts();
  if (!listed) {
    log::Log().Errorf("error getting scripts: %v", listed.error());
    return {std::nullopt, ToStatus(HandleError(listed.error()))};
  }
  return {json::List<std::string>(std::move(*listed)), Success()};
}

// Apart from the empty request, the reply is 200 even if some profiles could not be stopped, so
// callers have to read the status of each entry.
launcherapi::ScriptsStopResponse LauncherServiceImpl::StopScript(const Ctx& ctx,
                                                                 const std::vector<std::string>& profileIDs) {
  if (profileIDs.empty()) {
    log::Log().Errorf("stop script bad request: no profiles provided");
    return {std::nullopt, BadBody("No profiles provided")};
  }
  auto out = json::List<launcherapi::StopScriptStatus>::Empty();
  for (const auto& s : f_.scriptRunner->StopScripts(ctx, profileIDs)) {
    // An empty message is the runner's sign that the script was stopped; any other text is the
    // reason it was not, such as "profile p-idle has no running scripts".
    if (s.Message.empty()) {
      out.push_back({std::nullopt, s.ProfileID, std::string(launcherapi::StopScriptStatusStatusStopped)});
    } else {
      out.push_back({s.Message, s.ProfileID, std::string(launcherapi::StopScriptStatusStatusError)});
    }
  }
  return {std::move(out), Success()};
}

}  // namespace tessaro::launcher::usecase
