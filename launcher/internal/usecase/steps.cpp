/*
 * Decides whether an operation may go on, by checking the caller, the token claims, feature gates,
 * profile rights, the role and the browser type. A failed check becomes a Refusal, built by one of
 * the two Refuse functions: one maps an error to a status, the other takes the status as given.
 * Steps that hand back a value write their out parameter only on success, so the caller must look
 * at the returned Step before using it. Reporting failures, by log line or workspace event, sits
 * beside the checks and never alters their result.
 */
#include "launcher/internal/usecase/steps.h"

#include <map>

#include "common/clock.h"
#include "common/format.h"
#include "common/time.h"
#include "launcher/internal/browser.h"
#include "launcher/internal/browser/service/browser_service.h"
#include "launcher/internal/cfg/app_name.h"
#include "launcher/internal/gateway/pm.h"
#include "launcher/internal/log/log.h"
#include "utils/validation.h"
#include "utils/workspace_log.h"

namespace tessaro::launcher::usecase {

ResponseStatus ToStatus(const ErrorReply& reply) { return ResponseStatus{reply.Code, reply.HTTPStatus, reply.Message}; }

// Keeps the original error next to the mapped status, so callers can log the cause or test it with
// Is after the reply has been chosen.
Refusal Refuse(Mapping mapping, const Error& err) { return Refusal{ToStatus(mapping(err)), err}; }

Refusal Refuse(std::string_view code, int httpStatus, std::string_view message, Error err) {
  return Refusal{ResponseStatus{std::string(code), httpStatus, std::string(message)}, std::move(err)};
}

ResponseStatus Success(std::string_view message) { return ResponseStatus{"", 200, std::string(message)}; }

Step CallerCheck(auth::Auth& auth, const Ctx& ctx, std::string_view authorization, auth::Identity& caller) {
  auto who = auth.Authenticate(ctx, authorization);
  if (!who) return Refuse(HandleAuthErrors, who.error());
  caller = std::move(*who);
  return std::nullopt;
}

Result<gateway::TokenClaim> GetClaimFromRequest(gateway::JwtToken& jwt, std::string_view authorization) {
  auto claims = jwt.GetTokenClaims(auth::TokenFromAuthorization(authorization));
  // Wraps two errors, so both ErrInvalidToken and the cause can be matched. With the cause "bad
  // token" the text ends in "metadata from token: bad token", and HandleError turns it into a 401.
  if (!claims) return Fail(Errorf("%w: error getting metadata from token: %w", ErrInvalidToken, claims.error()));
  return claims;
}

Step ClaimsStep(gateway::JwtToken& jwt, std::string_view authorization, Mapping mapping, gateway::TokenClaim& claims) {
  auto got = GetClaimFromRequest(jwt, authorization);
  if (!got) return Refuse(mapping, got.error());
  claims = std::move(*got);
  return std::nullopt;
}

void LogGateFailure(std::string_view workspaceID, std::span<const std::string> keys, const Error& err) {
  std::string joined;
  // The separator goes before every key but the first: the keys "a" and "b" give "a+b".
  for (const auto& k : keys) joined += (joined.empty() ? "" : "+") + k;
  log::Log().Errorf("feature gate %s workspace %s: %v", joined, workspaceID, err);
}

Step FeatureGateCheck(service::BrowserService& gates, const Ctx& ctx, std::string_view workspaceID,
                      std::vector<std::string> keys, GateFailureLog logFailure, std::string_view refusal) {
  auto answer = gates.IsFeatureEnabled(ctx, std::string(workspaceID), keys);
  if (!answer) {
    // The logger is optional; a null pointer skips the log line but not the refusal.
    if (logFailure) logFailure(workspaceID, keys, answer.error());
    return Refuse(HandleError, answer.error());
  }
  for (const auto& key : keys) {
    auto it = answer->find(key);
    // A key missing from the answer counts as off, so an incomplete answer refuses. The first such
    // key ends the check, and the refusal carries no error.
    if (it == answer->end() || !it->second) return Refuse(kCodeRestrictedByPlan, 403, refusal);
  }
  return std::nullopt;
}

Step ProfileTokenStep(std::string_view header, Mapping mapping, std::string& token) {
  auto got = gateway::ExtractProfileAuthHeader(header);
  if (!got) return Refuse(mapping, got.error());
  token = std::move(*got);
  return std::nullopt;
}

Step ProfileRightCheck(gateway::PM& pm, const Ctx& ctx, std::string_view profileID, std::string_view workspaceID,
                       std::string_view profileToken, std::string_view right) {
  // The error is non-empty only on refusal or failure, and both go through the same mapping.
  if (Error err = pm.CheckProfilePermission(ctx, profileID, workspaceID, profileToken, std::string(right))) {
    return Refuse(HandleError, err);
  }
  return std::nullopt;
}

Step RoleCheck(const gateway::TokenClaim& claims) {
  if (claims.WorkspaceRole == "owner") return std::nullopt;
  return Refuse("PERMISSIONS_NOT_OK", 403, ErrRestrictedPermission.Text(), ErrRestrictedPermission);
}

bool IsStrict(std::string_view strictMode) { return utils::GetModeFromString(strictMode) == utils::StrictValidation; }

Headless EffectiveHeadless(bool forceHeadless, std::optional<bool> requested, std::string_view subject) {
  bool asked = requested.value_or(false);
  // Forced is set only when the deployment overrides the request: forcing with a request for
  // headless gives {true, false}, forcing without one gives {true, true}.
  if (!forceHeadless || asked) return Headless{asked, false};
  log::Log().Infof("headless mode forced for %s", subject);
  return Headless{true, true};
}

Step HeadlessGateCheck(service::BrowserService& gates, const Ctx& ctx, std::string_view workspaceID,
                       const Headless& headless, GateFailureLog logFailure) {
  if (!headless.Value) return std::nullopt;
  // The wording depends on who chose headless: a caller who did not ask for it is told that the
  // deployment requires it.
  return FeatureGateCheck(gates, ctx, workspaceID, {std::string(kGateHeadless)}, logFailure,
                          headless.Forced ? kMsgHeadlessRequired : kMsgFeatureNotAvailable);
}

Step UnsupportedBrowserStatus(std::span<const std::string> allowedBrowsers, std::string_view browserType) {
  if (BrowserSupported(browserType, allowedBrowsers)) return std::nullopt;
  // The error takes its own copy of the allowed list, since the span only borrows the caller's.
  Error err = NewUnsupportedBrowserError(std::string(browserType),
                                         std::vector<std::string>(allowedBrowsers.begin(), allowedBrowsers.end()));
  log::Log().Warnf("%s", err.Text());
  return Refuse("BROWSER_NOT_SUPPORTED", 400, err.Text(), err);
}

void SendErrorLog(const Ctx& ctx, std::string_view logsURL, std::string_view apiKey, const FailureEvent& event,
                  const Error& err) {
  if (logsURL.empty() || apiKey.empty()) return;
  // The action is the prefix followed directly by the error text, so a prefix has to bring its own
  // separator.
  std::string action = std::string(event.ActionPrefix) + err.Text();
  Error sent =
      utils::SendWorkspaceEventLog(ctx, event.UserID, "", event.WorkspaceID, event.ProfileID, action, cfg::AppName(),
                                   std::string(logsURL) + "/events/create", std::string(apiKey), event.EventType, "");
  if (sent) log::Log().Errorf("failed to send error log: %s", sent);
}

}  // namespace tessaro::launcher::usecase
