// The start of saved profiles (versions 1 and 2), the stop of one profile
// and the stop of all.
#include <utility>

#include "common/format.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/errors.h"
#include "launcher/internal/gateway/pm.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/usecase/launcher_service_impl.h"
#include "utils/validation.h"

namespace tessaro::launcher::usecase {
namespace {

// Action prefixes of the failure events.
constexpr std::string_view kV1TokenExtraction = "profile start failed on token extraction: ";
constexpr std::string_view kV1Failed = "profile start failed: ";
constexpr std::string_view kV1BrowserStart = "profile start failed on browser start: ";
constexpr std::string_view kV2Auth = "profile v2 start failed on auth: ";
constexpr std::string_view kV2TokenExtraction = "profile v2 start failed on token extraction: ";
constexpr std::string_view kV2Permission = "profile v2 start failed on profile permission: ";
constexpr std::string_view kV2Failed = "profile v2 start failed: ";

constexpr std::string_view kMsgProfileStarted = "Profile started successfully";

// At most one flag is set by automationFlags; both false means a start without automation.
struct Automation {
  bool Selenium = false;
  bool Puppeteer = false;
};

// The words are compared exactly.
Automation automationFlags(const std::optional<std::string>& type) {
  // An unset type and an unknown word end the same way, with no automation and no error:
  // "Selenium" with a capital starts a plain browser.
  if (!type) return {};
  if (*type == "selenium") return {true, false};
  // Playwright has no flag of its own and starts the browser the same way as puppeteer.
  if (*type == "puppeteer" || *type == "playwright") return {false, true};
  return {};
}

// The start request both versions build; the caller adds the launch time
// (and the machine).
service::BrowserStartParams startParams(const auth::Identity& who, const gateway::TokenClaim& claims,
                                        std::string_view folderID, std::string_view profileID, Automation automation,
                                        Headless headless, const std::optional<structs::WindowMode>& windowMode) {
  // User and workspace come from the authenticated identity and the launcher's email from the
  // token claims; only folder, profile and options come from the request.
  service::BrowserStartParams p;
  p.UserID = who.UserID;
  p.LastLaunchedBy = claims.Email;
  p.WorkspaceID = who.WorkspaceID;
  p.FolderID = std::string(folderID);
  p.ProfileID = std::string(profileID);
  p.Selenium = automation.Selenium;
  p.Puppeteer = automation.Puppeteer;
  p.Headless = headless.Value;
  p.WindowMode = windowMode;
  return p;
}

// The caller check gave ids, yet one is empty.
Error emptyIDsError() { return Errorf("%w: empty userID or workspaceID", ErrInvalidToken); }

launcherapi::Response reply(ResponseStatus status) { return launcherapi::Response{std::move(status)}; }

// Used for refusals: the data part stays empty, and the status carries the reason.
launcherapi_v2::ProfileStartResponse replyV2(ResponseStatus status) {
  return launcherapi_v2::ProfileStartResponse{std::nullopt, std::move(status)};
}

// The start result as the version-2 reply carries it.
launcherapi_v2::StartResponse startData(std::string_view profileID, const service::BrowserStartResponse& r) {
  launcherapi_v2::StartResponse d;
  d.Id = std::string(profileID);
  d.IsQuick = false;
  // Empty or zero values are left unset, so the reply omits what the browser service did not
  // report instead of showing 0 or an empty text. The refresh flag likewise is either true or
  // absent.
  if (!r.AdapterResponse.empty()) d.Port = r.AdapterResponse;
  if (r.CoreVersion != 0) d.CoreVersion = r.CoreVersion;
  if (!r.BrowserType.empty()) d.BrowserType = r.BrowserType;
  if (r.ProxyIPRefreshed) d.ProxyIpRefreshed = true;
  return d;
}

}  // namespace

// Runs the checks in a fixed order and returns at the first refusal. Failures of token extraction,
// empty ids, claims and the browser start also send an error event; refusals by the caller check,
// the right check and the headless gate are returned without one.
launcherapi::Response LauncherServiceImpl::StartBrowserProfile(const Ctx& ctx, std::string_view authorization,
                                                               std::string_view profileAuthorization,
                                                               std::string_view folderID, std::string_view profileID,
                                                               const launcherapi::StartBrowserProfileParams& params) {
  // The two ids are checked before authentication, so a request without them gets a 400 whatever
  // its token is.
  if (folderID.empty()) return reply(Refuse("BAD_REQUEST_VALUES", 400, "folder ID is required").Status);
  if (profileID.empty()) return reply(Refuse("BAD_REQUEST_VALUES", 400, "profile ID is required").Status);

  auth::Identity who;
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return reply(r->Status);
  // Splits a refusal in two: the event gets the underlying error with the ids, while the caller
  // sees just the mapped status.
  auto failed = [&](std::string_view prefix, const Refusal& r) {
    sendErrorLog(detached(ctx), prefix, r.Err, who.UserID, who.WorkspaceID, profileID);
    return reply(r.Status);
  };

  std::string profileToken;
  // Each step returns a refusal or nothing. When it returns nothing, its last argument has been
  // filled, and the right check below depends on that token.
  if (auto r = ProfileTokenStep(profileAuthorization, HandleProfileTokenExtractionError, profileToken)) {
    return failed(kV1TokenExtraction, *r);
  }
  if (auto r = ProfileRightCheck(*f_.pmClient, ctx, profileID, who.WorkspaceID, profileToken, kRightProfileStart)) {
    return reply(r->Status);
  }
  // The ids go into the start request further down, so a caller check that passed with an empty id
  // must end here, reported as an invalid token.
  if (who.UserID.empty() || who.WorkspaceID.empty())
    return failed(kV1Failed, Refuse(HandleAuthErrors, emptyIDsError()));

  log::Log().Debugf("start profileID=%s workspaceID=%s", profileID, who.WorkspaceID);
  Automation automation = automationFlags(params.AutomationType);
  // The gate check and the start request use this same value, so the mode that was checked is the
  // mode that is started.
  Headless headless = effectiveHeadless(params.HeadlessMode, profileID);
  if (auto r = HeadlessGateCheck(*f_.browserService, ctx, who.WorkspaceID, headless, LogGateFailure)) {
    return reply(r->Status);
  }

  gateway::TokenClaim claims;
  if (auto r = ClaimsStep(*f_.jwtToken, authorization, HandleAuthErrors, claims)) {
    log::Log().Errorf("jwt claims getting error: %s", r->Err);
    return failed(kV1Failed, *r);
  }

  auto start = startParams(who, claims, folderID, profileID, automation, headless, params.WindowMode);
  // Taken after the checks, so the recorded launch time does not include a refused attempt.
  start.LastLaunchedAt = f_.clock->Now();
  auto started = f_.browserService->Start(ctx, start);
  if (!started) return failed(kV1BrowserStart, Refuse(HandleError, started.error()));
  // Version 1 has no data part, so the adapter's answer travels in the status message; version 2
  // returns the same value as the port.
  return reply(Success(started->AdapterResponse));
}

// Same sequence as version 1 with some differences: empty folder and profile ids are not refused
// here, the payload is validated by strict mode, and refusals by the caller check and the right
// check send an event too. Payload and headless gate refusals still do not.
launcherapi_v2::ProfileStartResponse LauncherServiceImpl::StartBrowserProfileV2(
    const Ctx& ctx, std::string_view authorization, std::string_view profileAuthorization, std::string_view strictMode,
    std::string_view folderID, std::string_view profileID, const launcherapi_v2::StartBrowserProfileV2Params& params) {
  auth::Identity who;
  // Defined before the caller check so that a failed authentication can be reported. It holds who
  // by reference, so later events carry the ids that the check has filled in.
  auto failed = [&](std::string_view prefix, const Refusal& r) {
    sendErrorLog(detached(ctx), prefix, r.Err, who.UserID, who.WorkspaceID, profileID);
    return replyV2(r.Status);
  };
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return failed(kV2Auth, *r);

  std::string profileToken;
  if (auto r = ProfileTokenStep(profileAuthorization, HandleProfileTokenExtractionError, profileToken)) {
    return failed(kV2TokenExtraction, *r);
  }
  if (auto r = ProfileRightCheck(*f_.pmClient, ctx, profileID, who.WorkspaceID, profileToken, kRightProfileStart)) {
    return failed(kV2Permission, *r);
  }
  if (who.UserID.empty() || who.WorkspaceID.empty())
    return failed(kV2Failed, Refuse(HandleAuthErrors, emptyIDsError()));

  // From here on the options are read from validated, not from params, because validation may fill
  // in fields; reading params again would lose them.
  auto [validated, invalid] = utils::ValidateAndPopulateJSON(params, utils::GetModeFromString(strictMode));
  if (invalid) {
    log::Log().Errorf("payload validation error: %s", invalid);
    return replyV2(Refuse("BAD_REQUEST_VALUES", 400, invalid.Text()).Status);
  }

  gateway::TokenClaim claims;
  if (auto r = ClaimsStep(*f_.jwtToken, authorization, HandleAuthErrors, claims)) {
    log::Log().Errorf("jwt claims getting error: %s", r->Err);
    return failed(kV2Failed, *r);
  }
  log::Log().Debugf("start profileID=%s workspaceID=%s launcherEmail=%s", profileID, who.WorkspaceID, claims.Email);

  Automation automation = automationFlags(validated.AutomationType);
  Headless headless = effectiveHeadless(validated.HeadlessMode, profileID);
  if (auto r = HeadlessGateCheck(*f_.browserService, ctx, who.WorkspaceID, headless, LogGateFailure)) {
    return replyV2(r->Status);
  }

  auto start = startParams(who, claims, folderID, profileID, automation, headless, validated.WindowMode);
  // Set by version 2 alone; a version 1 start leaves the machine out of the request.
  start.LastLaunchedOn = f_.jwtToken->GetMachineID();
  start.LastLaunchedAt = f_.clock->Now();
  auto started = f_.browserService->Start(ctx, start);
  if (!started) return failed(kV2Failed, Refuse(HandleError, started.error()));
  return launcherapi_v2::ProfileStartResponse{startData(profileID, *started), Success(kMsgProfileStarted)};
}

// After authentication the stop goes straight to the browser service. Its errors are turned into a
// reply by ErrorResponse, and unlike a start no error event is sent.
ResponseWithData LauncherServiceImpl::StopBrowserProfile(const Ctx& ctx, std::string_view authorization,
                                                         std::string_view profileID) {
  auth::Identity who;
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return ResponseWithData{r->Status, {}};
  if (auto done = f_.browserService->Stop(ctx, std::string(profileID)); !done) return ErrorResponse(done.error());
  return ResponseWithData{Success(), {}};
}

ResponseWithData LauncherServiceImpl::StopAll(const Ctx& ctx, std::string_view authorization,
                                              std::string_view strictMode, const launcherapi::StopAllParams& params) {
  auth::Identity who;
  if (auto r = CallerCheck(*f_.auth, ctx, authorization, who)) return ResponseWithData{r->Status, {}};
  // Strict mode refuses a missing type before any browser is stopped. Otherwise the parameters go
  // on unchanged, with the type unset, and the browser service decides what that means.
  if (IsStrict(strictMode) && !params.Type) {
    return ResponseWithData{Refuse("BAD_REQUEST_BODY", 400, "In strict mode the type parameter is required").Status,
                            {}};
  }
  if (auto done = f_.browserService->StopAll(ctx, params); !done) return ErrorResponse(done.error());
  return ResponseWithData{Success(), {}};
}

}  // namespace tessaro::launcher::usecase
