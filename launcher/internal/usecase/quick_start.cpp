// The quick profile starts, versions 1 to 4: one flow, with the version's
// own defaults and conversion into the start record QuickStart takes.
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "common/format.h"
#include "common/json/record.h"
#include "common/oserror.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/cfg/app_name.h"
#include "launcher/internal/cookies/cookies.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/usecase/launcher_service_impl.h"
#include "utils/path.h"
#include "utils/validation.h"
#include "utils/workspace_log.h"

namespace tessaro::launcher::usecase {
namespace {

constexpr std::string_view kSubjectQuick = "quick profile";
constexpr std::string_view kMsgQuickStarted = "Quick profile started successfully";
constexpr std::string_view kMsgQuickCreation = "Error quick profile creation";
constexpr std::string_view kEventTypeScripts = "scripts";

// What the versions differ in, beyond their records.
struct Version {
  std::string_view failurePrefix;
  std::string_view successAction;
};
constexpr Version kV1{"script run failed in start quick profile", "script run success in start quick profile"};
constexpr Version kV2{"script run failed in start quick profile v2", "script run success in start quick profile v2"};
constexpr Version kV3{"script run failed in start quick profile v3", "script run success in start quick profile v3"};
// Version 4 reports as version 2 does.
constexpr Version kV4 = kV2;

// A new time-based UUID in its 36-character text.
Result<std::string> newQuickProfileID() {
  uuid_t u;
  uuid_generate_time(u);
  if (uuid_type(u) != UUID_TYPE_DCE_TIME) return Fail(NewError("no time-based uuid could be made"));
  char text[37];
  uuid_unparse_lower(u, text);
  return std::string(text);
}

Error removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return common::PathError("remove", path, errno);
  return {};
}

// A temporary script made from an object: removed by the run's clean-up
// once read, else when the operation ends, whatever it answered.
class TempScript {
 public:
  explicit TempScript(std::string path) : path_(std::move(path)) {}
  TempScript(const TempScript&) = delete;
  TempScript& operator=(const TempScript&) = delete;
  ~TempScript() {
    if (Error err = removeOnce(path_, *done_)) log::Log().Errorf("%s", err);
  }
  context::CleanupFunc Cleanup() const {
    return [path = path_, done = done_] { return removeOnce(path, *done); };
  }

 private:
  static Error removeOnce(const std::string& path, std::atomic<bool>& done) {
    if (done.exchange(true)) return {};
    return removeFile(path);
  }

  std::string path_;
  std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
};

// What every version's request carries for the flow.
struct QuickAsk {
  std::optional<std::string> browserType;  // absent: no allow-list check
  std::optional<bool>* isHeadless = nullptr;
  const std::optional<launcherapi::QuickProfileAutomation>* automation = nullptr;
  const std::optional<std::string>* scriptFile = nullptr;
  const std::optional<json::Uuid>* scriptObjectID = nullptr;
  std::optional<bool> scriptIsBuiltin;
  const std::optional<json::List<launcherapi::ScriptParameter>>* scriptParams = nullptr;
  const std::optional<structs::AdvancedCookies>* advancedCookies = nullptr;
  const std::optional<std::string>* cookies = nullptr;
};

template <class Q>
QuickAsk askOf(Q& q) {
  QuickAsk a;
  a.isHeadless = &q.IsHeadless;
  a.automation = &q.Automation;
  a.scriptFile = &q.ScriptFile;
  a.scriptObjectID = &q.ScriptObjectId;
  a.scriptIsBuiltin = q.ScriptIsBuiltin;
  a.scriptParams = &q.ScriptParams;
  a.advancedCookies = &q.AdvancedCookies;
  a.cookies = &q.Cookies;
  return a;
}

// The version's hooks: a check after the claims (version 3's validation)
// and the start record, built after the id.
struct QuickHooks {
  std::function<Step()> validate;
  std::function<Step(launcherapi::QuickProfile& start)> build;
};

// The outcome of the flow: the refusal, or the new id and what QuickStart
// answered.
struct QuickOutcome {
  Step refusal;
  std::string id;
  service::QuickStartResponse started;
};

// The script a quick start runs, or none.
struct QuickScript {
  bool due = false;
  std::string name;
  std::optional<TempScript> temp;
};

void logGateFailure(std::string_view workspaceID, std::span<const std::string>, const Error& err) {
  log::Log().Errorf("feature gate workspace %s: %v", workspaceID, err);
}

// One gate call for both keys; the headless key matters only for a
// headless start.
Step quickGateCheck(service::BrowserService& gates, const Ctx& ctx, std::string_view workspaceID,
                    const Headless& headless) {
  const std::vector<std::string> keys = {std::string(kGateQuick), std::string(kGateHeadless)};
  auto answer = gates.IsFeatureEnabled(ctx, std::string(workspaceID), keys);
  if (!answer) {
    logGateFailure(workspaceID, keys, answer.error());
    return Refuse(HandleError, answer.error());
  }
  auto on = [&](std::string_view key) {
    auto it = answer->find(std::string(key));
    return it != answer->end() && it->second;
  };
  if (!on(kGateQuick)) return Refuse(kCodeRestrictedByPlan, 403, kMsgFeatureNotAvailable);
  if (headless.Value && !on(kGateHeadless)) {
    return Refuse(kCodeRestrictedByPlan, 403, headless.Forced ? kMsgHeadlessRequired : kMsgFeatureNotAvailable);
  }
  return std::nullopt;
}

// Finds the script of the request; a temporary file made from an object
// is in script.temp from then on, whatever the answer.
Step scriptStep(const Fields& f, LauncherService& self, const Ctx& ctx, std::string_view authorization,
                const QuickAsk& ask, QuickScript& script) {
  const auto& objectID = *ask.scriptObjectID;
  const auto& file = *ask.scriptFile;
  if (!objectID && !file) return std::nullopt;
  if (objectID) {
    auto opened = f.openObject ? f.openObject(ctx, authorization, ask.scriptIsBuiltin, *objectID)
                               : self.OpenObjectByID(ctx, authorization, ask.scriptIsBuiltin, *objectID);
    if (opened.Status.HttpCode != 200) return Refusal{opened.Status, {}};
    const launcherapi::OpenObject object = opened.Data.value_or(launcherapi::OpenObject{});
    auto path = f.scriptRunner->CreateTempScriptFile(object.ObjectName, object.FileContent);
    if (!path) return Refuse("LOCAL_STORAGE_ACCESS_FAILED", 500, path.error().Text(), path.error());
    script.temp.emplace(*path);
    script.name = utils::BasePath(*path);
  } else if (!file->empty()) {
    auto listed = f.scriptRunner->GetScripts();
    if (!listed) {
      log::Log().Errorf("error getting scripts: %v", listed.error());
      return Refuse("LOCAL_STORAGE_ACCESS_FAILED", 500, "Error getting scripts", listed.error());
    }
    if (std::find(listed->begin(), listed->end(), *file) == listed->end()) {
      log::Log().Errorf("script file not found: %v", *file);
      return Refuse("SCRIPT_NOT_FOUND", 404, Sprintf("Script file %s not found", *file));
    }
    script.name = *file;
  } else {
    log::Log().Errorf("run scripts bad request: no script file or objectID was provided");
    return Refuse("BAD_REQUEST_VALUES", 400, "Script file must not be empty");
  }
  const auto& automation = *ask.automation;
  if (!automation) {
    return Refuse("SCRIPT_AUTOMATION_NOT_SUPPORTED", 400, "Automation type is required to run scripts");
  }
  if (*automation != launcherapi::QuickProfileAutomationSelenium) {
    return Refuse("SCRIPT_AUTOMATION_NOT_SUPPORTED", 400, "Only Selenium automation is supported for running scripts");
  }
  script.due = true;
  return std::nullopt;
}

// The custom cookies, then the pre-made ones of the website, as one JSON
// array.
Result<std::string> importCookiesForProfile(const Fields& f, const Ctx& ctx, std::string_view authorization,
                                            std::string_view customCookies, std::string_view targetWebsite) {
  if (!f.cookies) return Fail(Errorf("failed listing Vellum cookies: %w", ErrServiceUnavailable));
  auto listed = f.cookies->ListCookiesQBP(ctx, authorization, targetWebsite);
  if (!listed) {
    log::Log().Errorf("failed listing Vellum cookies: %v", listed.error());
    return Fail(Errorf("failed listing Vellum cookies: %w", listed.error()));
  }
  auto merged = cookies::AggregateCookies(cookies::ParseCustomCookies(customCookies),
                                          cookies::ParseVellumCookies(listed->Cookies));
  if (merged.IsNil()) merged = cookies::CookieList::Empty();
  auto text = json::Marshal(merged);
  if (!text) {
    log::Log().Errorf("error marshaling cookies: %v", text.error());
    return Fail(Errorf("error marshaling cookies: %w", text.error()));
  }
  return std::move(*text);
}

Refusal quickProfileCookiesErrorStatus(const Error& err) {
  if (Is(err, cookies::ErrCookiesNotFound)) {
    return Refuse("COOKIES_NOT_AVAILABLE", 404,
                  "No pre-made cookies are available for the selected website at the moment", err);
  }
  return Refuse(HandleError, err);
}

Step cookieStep(const Fields& f, const Ctx& ctx, std::string_view authorization, const QuickAsk& ask,
                launcherapi::QuickProfile& start) {
  const auto& advanced = *ask.advancedCookies;
  if (!advanced || !advanced->Import) return std::nullopt;
  auto merged = importCookiesForProfile(f, ctx, authorization, ask.cookies->value_or(""), advanced->TargetWebsite);
  if (!merged) {
    log::Log().Errorf("error importing customCookies from vellum: %v", merged.error());
    return quickProfileCookiesErrorStatus(merged.error());
  }
  start.VellumCookies = std::move(*merged);
  start.AdvancedCookies = advanced;
  return std::nullopt;
}

void sendScriptSuccessEvent(const Fields& f, const Ctx& ctx, std::string_view action, std::string_view userID,
                            std::string_view workspaceID, std::string_view scriptName) {
  Error err = utils::SendWorkspaceEventLog(ctx, userID, "", workspaceID, scriptName, action, cfg::AppName(),
                                           f.browserService->GetLogsServiceURL() + "/events/create",
                                           f.browserService->GetLogsServiceAPIKey(), kEventTypeScripts, "");
  if (err) {
    log::Log().Errorf("failed to send logs: %s", err);
  } else {
    log::Log().Infof("workspace event log sent successfully for action: %s", action);
  }
}

// Runs the script on the new profile; its outcome is only logged and
// reported.
void runQuickScript(const Fields& f, const Ctx& ctx, const Version& version, std::string_view userID,
                    std::string_view workspaceID, const gateway::TokenClaim& claims, const QuickAsk& ask,
                    const std::string& profileID, QuickScript& script) {
  context::RunParams params;
  params.WorkspaceID = std::string(workspaceID);
  params.UserID = std::string(userID);
  params.Script = script.name;
  if (*ask.scriptParams) {
    for (const auto& sp : **ask.scriptParams) params.ScriptParams[sp.Name] = sp.Value;  // a later name wins
  }
  params.Profiles.push_back({profileID, ask.isHeadless->value_or(false)});
  params.CloseOnExit = true;
  params.MachineID = f.jwtToken->GetMachineID();
  params.Email = claims.Email;
  std::vector<context::CleanupFunc> cleanups;
  if (script.temp) cleanups.push_back(script.temp->Cleanup());

  auto ran = f.scriptRunner->RunScript(ctx, params, std::move(cleanups));
  if (!ran) {
    log::Log().Errorf("error running script: %v", ran.error());
    return;
  }
  // The run happened: its events outlive a caller that leaves.
  const Ctx detached = f.Detached(ctx);
  for (const auto& r : *ran) {
    if (r.Err) {
      log::Log().Errorf("error running script: %v", r.Err);
      SendErrorLog(detached, f.browserService->GetLogsServiceURL(), f.browserService->GetLogsServiceAPIKey(),
                   FailureEvent{version.failurePrefix, kEventTypeProfiles, userID, workspaceID, script.name}, r.Err);
    } else {
      sendScriptSuccessEvent(f, detached, version.successAction, userID, workspaceID, script.name);
    }
  }
}

// The flow every version runs. A temporary script file is gone when it
// returns.
QuickOutcome quickFlow(const Fields& f, LauncherService& self, const Ctx& ctx, const Version& version,
                       std::string_view authorization, std::string_view userID, std::string_view workspaceID,
                       QuickAsk ask, const QuickHooks& hooks) {
  QuickOutcome out;
  if (ask.browserType) {
    if ((out.refusal = UnsupportedBrowserStatus(f.allowedBrowsers, *ask.browserType))) return out;
  }
  Headless headless = EffectiveHeadless(f.forceHeadless, *ask.isHeadless, kSubjectQuick);
  if (headless.Forced) *ask.isHeadless = true;
  if ((out.refusal = quickGateCheck(*f.browserService, ctx, workspaceID, headless))) return out;

  gateway::TokenClaim claims;
  if ((out.refusal = ClaimsStep(*f.jwtToken, authorization, HandleError, claims))) {
    log::Log().Errorf("jwt claims getting error: %s", out.refusal->Err);
    return out;
  }
  if (hooks.validate && (out.refusal = hooks.validate())) return out;

  auto id = newQuickProfileID();
  if (!id) {
    out.refusal = Refuse("INTERNAL_SERVER_ERROR", 500, kMsgQuickCreation, id.error());
    return out;
  }
  launcherapi::QuickProfile start;
  if ((out.refusal = hooks.build(start))) return out;

  QuickScript script;  // declared before the answer: its file goes last
  if ((out.refusal = scriptStep(f, self, ctx, authorization, ask, script))) return out;
  if ((out.refusal = cookieStep(f, ctx, authorization, ask, start))) return out;

  auto started = f.browserService->QuickStart(ctx, std::string(userID), std::string(workspaceID), *id, start);
  if (!started) {
    out.refusal = Refuse(HandleError, started.error());
    return out;
  }
  out.id = std::move(*id);
  out.started = std::move(*started);
  if (script.due) runQuickScript(f, ctx, version, userID, workspaceID, claims, ask, out.id, script);
  return out;
}

launcherapi_v2::ProfileStartResponse replyV2(const QuickOutcome& out) {
  if (out.refusal) return {std::nullopt, out.refusal->Status};
  launcherapi_v2::StartResponse d;
  d.Id = out.id;
  d.IsQuick = true;
  if (!out.started.AdapterResponse.empty()) d.Port = out.started.AdapterResponse;
  if (out.started.CoreVersion != 0) d.CoreVersion = out.started.CoreVersion;
  if (!out.started.BrowserType.empty()) d.BrowserType = out.started.BrowserType;
  if (out.started.ProxyIPRefreshed) d.ProxyIpRefreshed = true;
  return {std::move(d), Success(kMsgQuickStarted)};
}

// Versions 1 and 2 hand over the request itself.
QuickHooks requestAsStart(const launcherapi::QuickProfile& profile) {
  return {nullptr, [&profile](launcherapi::QuickProfile& start) -> Step {
            start = profile;
            return std::nullopt;
          }};
}

// The version-3 substitutes, from the request as it arrived.
utils::TextMap v3Substitutes(const launcherapi_v3::QuickProfile& q) {
  utils::TextMap subs = {{"graphics_noise", "mask"}, {"media_devices_masking", "natural"}, {"ports_masking", "mask"}};
  if (q.OsType && *q.OsType == "android") subs["media_devices_masking"] = "mask";
  if (q.Parameters && q.Parameters->Proxy) subs["proxy_masking"] = "custom";
  if (q.Parameters && q.Parameters->Flags && q.Parameters->Flags->GraphicsNoise &&
      *q.Parameters->Flags->GraphicsNoise == "natural") {
    subs["canvas_noise"] = "natural";
  }
  return subs;
}

Step validateV3(launcherapi_v3::QuickProfile& q, std::string_view strictMode) {
  utils::TextMap subs = v3Substitutes(q);
  if (!q.Parameters) q.Parameters = structs::QuickProfileMetaParamsV3{};
  if (!q.Parameters->Flags) q.Parameters->Flags = structs::ProfileMetaFlagsOptional{};
  if (!q.Parameters->Fingerprint) q.Parameters->Fingerprint = structs::FingerprintData{};
  auto mode = IsStrict(strictMode) ? utils::StrictValidation : utils::PopulateDefaults;
  auto [validated, invalid] = utils::ValidateAndPopulateJSON(q, mode, utils::WithCustomSubstituteValues(subs));
  if (invalid) {
    log::Log().Errorf("payload validation error: %s", invalid);
    if (Is(invalid, utils::ErrMissingFieldValue)) return Refuse("BAD_REQUEST_VALUES", 400, invalid.Text(), invalid);
    return Refuse(HandleError, invalid);
  }
  q = std::move(validated);
  if (!q.BrowserType || !q.OsType) {
    return Refuse("BAD_REQUEST_VALUES", 400, "Profile browser type or os type are not specified");
  }
  return std::nullopt;
}

launcherapi::QuickProfile startFromV3(const launcherapi_v3::QuickProfile& q) {
  launcherapi::QuickProfile s;
  s.BrowserType = q.BrowserType.value_or("");
  s.OsType = q.OsType.value_or("");
  s.CoreVersion = q.CoreVersion;
  s.CoreMinorVersion = q.CoreMinorVersion;
  s.Automation = q.Automation;
  s.IsHeadless = q.IsHeadless;
  s.WindowMode = q.WindowMode;
  s.Cookies = q.Cookies;
  const auto params = q.Parameters.value_or(structs::QuickProfileMetaParamsV3{});
  s.Parameters.CustomStartUrls = params.CustomStartUrls;
  s.Parameters.Fingerprint = params.Fingerprint.value_or(structs::FingerprintData{});
  s.Parameters.Flags = utils::OptionalFlagsToFlags<structs::ProfileMetaFlags>(
      params.Flags.value_or(structs::ProfileMetaFlagsOptional{}));
  s.Proxy = params.Proxy;
  return s;
}

// Each flag the request leaves out takes the version-4 default; the quic
// mode and the startup behaviour stay absent.
structs::ProfileMetaFlags v4LenientFlags(structs::ProfileMetaFlagsOptional o) {
  auto fill = [](auto& flag, std::string_view def) {
    if (!flag) flag = std::string(def);
  };
  fill(o.AudioMasking, "natural");
  fill(o.CanvasNoise, "natural");
  fill(o.FontsMasking, "mask");
  fill(o.GeolocationMasking, "mask");
  fill(o.GeolocationPopup, "prompt");
  fill(o.GraphicsMasking, "natural");
  fill(o.GraphicsNoise, "natural");
  fill(o.LocalizationMasking, "mask");
  fill(o.MediaDevicesMasking, "natural");
  fill(o.NavigatorMasking, "natural");
  fill(o.PortsMasking, "natural");
  fill(o.ProxyMasking, "disabled");
  fill(o.ScreenMasking, "mask");
  fill(o.TimezoneMasking, "mask");
  fill(o.WebrtcMasking, "mask");
  return utils::OptionalFlagsToFlags<structs::ProfileMetaFlags>(o);
}

// Strict: the given flags must read back as a complete record.
Result<structs::ProfileMetaFlags> v4StrictFlags(const std::optional<structs::QuickProfileMetaParamsV4>& params) {
  if (!params || !params->Flags) return Fail(NewError("strict mode needs parameters.flags"));
  auto text = json::MarshalJSON(*params->Flags);
  if (!text) return Fail(text.error());
  structs::ProfileMetaFlags flags;
  if (Error err = json::UnmarshalJSON(*text, flags)) return Fail(err);
  return flags;
}

Step buildV4(const launcherapi_v4::QuickProfile& q, launcherapi::QuickProfile& s) {
  structs::ProfileMetaFlags flags;
  if (q.StrictMode) {
    auto strict = v4StrictFlags(q.Parameters);
    if (!strict) {
      log::Log().Errorf("payload validation error: %s", strict.error());
      return Refuse("BAD_REQUEST_VALUES", 400, kMsgQuickCreation, strict.error());
    }
    flags = std::move(*strict);
  } else {
    flags = v4LenientFlags(q.Parameters && q.Parameters->Flags ? *q.Parameters->Flags
                                                               : structs::ProfileMetaFlagsOptional{});
  }
  s.BrowserType = q.BrowserType;
  s.OsType = q.OsType;
  s.CoreVersion = q.CoreVersion;
  s.CoreMinorVersion = q.CoreMinorVersion;
  s.Automation = q.Automation;
  s.IsHeadless = q.IsHeadless;
  s.WindowMode = q.WindowMode;
  s.Cookies = q.Cookies;
  if (q.Parameters) {
    s.Parameters.Fingerprint = q.Parameters->Fingerprint.value_or(structs::FingerprintData{});
    s.Proxy = q.Parameters->Proxy;
  }
  s.Parameters.Flags = std::move(flags);
  return std::nullopt;
}

}  // namespace

launcherapi::QuickProfileResponse LauncherServiceImpl::StartQuickBrowserProfile(const Ctx& ctx,
                                                                                std::string_view authorization,
                                                                                std::string_view userID,
                                                                                std::string_view workspaceID,
                                                                                launcherapi::QuickProfile profile) {
  QuickAsk ask = askOf(profile);
  ask.browserType = profile.BrowserType;
  auto out = quickFlow(f_, *this, ctx, kV1, authorization, userID, workspaceID, ask, requestAsStart(profile));
  if (out.refusal) return {std::nullopt, out.refusal->Status};
  return {launcherapi::QuickProfileData{out.id}, Success(out.started.AdapterResponse)};
}

launcherapi_v2::ProfileStartResponse LauncherServiceImpl::StartQuickBrowserProfileV2(
    const Ctx& ctx, std::string_view authorization, std::string_view userID, std::string_view workspaceID,
    launcherapi::QuickProfile profile) {
  QuickAsk ask = askOf(profile);
  ask.browserType = profile.BrowserType;
  return replyV2(quickFlow(f_, *this, ctx, kV2, authorization, userID, workspaceID, ask, requestAsStart(profile)));
}

launcherapi_v2::ProfileStartResponse LauncherServiceImpl::StartQuickBrowserProfileV3(
    const Ctx& ctx, std::string_view authorization, std::string_view strictMode, std::string_view userID,
    std::string_view workspaceID, launcherapi_v3::QuickProfile profile,
    const launcherapi_v3::StartQuickBrowserProfileV3Params&) {
  QuickAsk ask = askOf(profile);
  ask.browserType = profile.BrowserType;
  QuickHooks hooks{[&] { return validateV3(profile, strictMode); },
                   [&](launcherapi::QuickProfile& start) -> Step {
                     start = startFromV3(profile);
                     return std::nullopt;
                   }};
  return replyV2(quickFlow(f_, *this, ctx, kV3, authorization, userID, workspaceID, ask, hooks));
}

launcherapi_v2::ProfileStartResponse LauncherServiceImpl::StartQuickBrowserProfileV4(
    const Ctx& ctx, std::string_view authorization, std::string_view userID, std::string_view workspaceID,
    launcherapi_v4::QuickProfile profile) {
  QuickAsk ask = askOf(profile);
  ask.browserType = profile.BrowserType;
  QuickHooks hooks{nullptr, [&](launcherapi::QuickProfile& start) { return buildV4(profile, start); }};
  return replyV2(quickFlow(f_, *this, ctx, kV4, authorization, userID, workspaceID, ask, hooks));
}

}  // namespace tessaro::launcher::usecase
